/*
 * Test code picks how group lists are answered through a mode and its data, kept in globals that
 * the exported lookup reads on each call. The lookup then forwards, fails or builds a new list. A
 * setting lasts until another replaces it or ResetGroupLists runs.
 */
#include "group_list_seam.h"

#include <dlfcn.h>

#include "orvacore.h"
#include "orvasdk.h"

namespace storetest {

namespace {

enum class Mode { kPlatform, kEntries, kFail };

Mode g_mode = Mode::kPlatform;
std::vector<std::string> g_entries;
// Read only in kFail, which is set together with it, so ResetGroupLists can leave it stale.
int g_code = 0;

using ListGetFn = POLIBCSZLIST (*)(const char *, int);

}  // namespace

void SetGroupEntries(const std::vector<std::string> &entries) {
    g_entries = entries;
    g_mode = Mode::kEntries;
}

void FailGroupLists(int code) {
    g_code = code;
    g_mode = Mode::kFail;
}

void ResetGroupLists() {
    g_entries.clear();
    g_mode = Mode::kPlatform;
}

}  // namespace storetest

// The test binary exports this definition, so the library's call binds here
// first; the platform's own comes next in the lookup order.
extern "C" POLIBCSZLIST OLIBGroupInfoListGet(const char *szUser, int flags) {
    using namespace storetest;
    switch (g_mode) {
    case Mode::kPlatform: {
        // RTLD_NEXT skips this definition; a plain lookup could find it again and recurse.
        static const auto next = reinterpret_cast<ListGetFn>(dlsym(RTLD_NEXT, "OLIBGroupInfoListGet"));
        return next != nullptr ? next(szUser, flags) : nullptr;
    }
    case Mode::kFail:
        OLIBCErrSetEx(g_code, "group_list_seam.cc", 1);
        return nullptr;
    case Mode::kEntries:
        break;
    }
    // With no entries this still asks for room for 1, not 0.
    POLIBCSZLIST list = OLIBCSzListAlloc(static_cast<int>(g_entries.size()) + 1);
    for (const std::string &e : g_entries) {
        if (list == nullptr || OLIBCSzListPush(&list, e.c_str()) < 0) {
            OLIBCSzListFree(list);
            return nullptr;
        }
    }
    return list;
}
