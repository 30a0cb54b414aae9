// String lists. The header and its slots are one allocation, so a list that
// grows moves: callers pass the address of their list pointer to every call
// that may grow it. Texts are separate copies owned by the list.
#include <stdlib.h>
#include <string.h>

#include "internal/api.h"
#include "internal/test_hooks.h"
#include "internal/plat_errors.h"
#include "orvacore.h"

namespace {

// Growable lists of owned C strings, handed out as bare pointers. A list comes from
// OLIBCSzListAlloc, is filled through OLIBCSzListPush and ends in OLIBCSzListFree, which releases
// the texts too. A push may replace the block, so other copies of the list pointer go stale, while
// texts got from OLIBCSzListGet stay valid until the list is freed.
constexpr int kMinSlots = 8;

POLIBCSZLIST NewList(int slots) {
    size_t bytes = sizeof(OLIBCSZLIST) + sizeof(char *) * static_cast<size_t>(slots);
    auto *list = static_cast<POLIBCSZLIST>(malloc(bytes));
    if (list == nullptr) return nullptr;
    list->nAlloc = slots;
    list->nItem = 0;
    // The slots start right behind the header, so one free releases both. They are uninitialised:
    // only those below nItem may be read.
    list->pszItem = reinterpret_cast<char **>(list + 1);
    return list;
}

}  // namespace

using namespace orvaplat;

ORVAPLAT_API POLIBCSZLIST OLIBCSzListAlloc(int size) {
    ORVAPLAT_FAULT_POINT(nullptr);
    if (size < 0) {
        PLAT_ERR(kErrBadArgument);
        return nullptr;
    }
    // Raising 0 to 8 slots also keeps the doubling in OLIBCSzListPush from sticking at zero.
    POLIBCSZLIST list = NewList(size < kMinSlots ? kMinSlots : size);
    if (list == nullptr) {
        PLAT_ERR(kErrOutOfMemory);
    } else {
        RecordOut();
    }
    return list;
}

ORVAPLAT_API int OLIBCSzListPush(POLIBCSZLIST *ppList, const char *szText) {
    ORVAPLAT_FAULT_POINT(-1);
    if (ppList == nullptr || *ppList == nullptr || szText == nullptr) {
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    POLIBCSZLIST list = *ppList;
    // Copied before the list is touched, so a failure below frees just the copy and leaves the
    // caller's list unchanged.
    char *copy = strdup(szText);
    if (copy == nullptr) {
        PLAT_ERR(kErrOutOfMemory);
        return -1;
    }
    if (list->nItem >= list->nAlloc) {
        if (list->nAlloc > (0x7fffffff / 2)) {
            free(copy);
            PLAT_ERR(kErrOutOfMemory);
            return -1;
        }
        // The ninth push onto 8 slots moves the list to 16.
        POLIBCSZLIST grown = NewList(list->nAlloc * 2);
        if (grown == nullptr) {
            free(copy);
            PLAT_ERR(kErrOutOfMemory);
            return -1;
        }
        // Only the pointers move, so the old block is freed without its texts.
        memcpy(grown->pszItem, list->pszItem, sizeof(char *) * static_cast<size_t>(list->nItem));
        grown->nItem = list->nItem;
        free(list);
        list = grown;
        *ppList = grown;
    }
    list->pszItem[list->nItem++] = copy;
    return 0;
}

ORVAPLAT_API const char *OLIBCSzListGet(POLIBCSZLIST pList, int index) {
    if (pList == nullptr || index < 0 || index >= pList->nItem) {
        PLAT_ERR(kErrBadArgument);
        return nullptr;
    }
    return pList->pszItem[index];
}

ORVAPLAT_API void OLIBCSzListFree(POLIBCSZLIST pList) {
    if (pList == nullptr) return;
    for (int i = 0; i < pList->nItem; ++i) free(pList->pszItem[i]);
    free(pList);
    RecordBack();
}
