// The btrfs shares of a volume, as share records that release themselves.
#include <list>
#include <tr1/memory>

#include "common/frame.h"
#include "orva_holders.h"
#include "orvacore.h"
#include "orvaquota.h"
#include "orvasdk.h"

namespace {

using NameList = orva::Owned<OLIBCSZLIST, OLIBCSzListFree>;
using ShareHolder = orva::Owned<ORVASHARE, ORVAShareFree>;

// The platform's enumeration type of the shares that live on a volume.
constexpr int kShareEnumType = 0x2307;

// The deleter of every element: the records are the platform's, so they go
// back through its Free function.
void FreeShareRecord(void *pShare) { ORVAShareFree(static_cast<ORVASHARE *>(pShare)); }

}  // namespace

ORVA_EXPORT bool ORVABtrfsShareEnum(const char *szMntPath,
                                    std::list<std::tr1::shared_ptr<void> > &shares) {
    ORVA_CHECK_ARG_SILENT(szMntPath != nullptr, false);

    NameList names(OLIBCSzListAlloc(1024));
    if (!names) {
        ORVA_LOG("%s:%d Failed to alloc list [0x%04X %s:%d]", ORVA_ERR_TRIPLE);
        return false;
    }
    // By address, kept: the names are pushed into it, and it moves when it
    // grows.
    if (ORVAShareEnumByMntPathAndEnumType(names.inout(), szMntPath, kShareEnumType) < 0) {
        ORVA_LOG("%s:%d Failed to enum shares under %s [0x%04X %s:%d]", szMntPath,
                 ORVA_ERR_TRIPLE);
        return false;
    }

    // Only now, so that a failed enumeration leaves the caller's list as it was.
    shares.clear();
    for (int i = 0; i < names->nItem; ++i) {
        const char *name = names->pszItem[i];
        ShareHolder record;
        if (ORVAShareGet(name, record.out()) < 0) {
            ORVA_LOG("%s:%d Failed to get %s [0x%04X %s:%d]", name, ORVA_ERR_TRIPLE);
            continue;
        }
        // The pointer takes the record over before anything can throw: if its
        // own count cannot be allocated it calls the deleter itself, and if the
        // list cannot take it, its last copy goes with the unwinding. Either
        // way the record is released once and std::bad_alloc reaches the
        // caller with the elements appended so far.
        std::tr1::shared_ptr<void> element(record.release(), FreeShareRecord);
        shares.push_back(element);
    }
    return true;
}
