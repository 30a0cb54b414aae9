// Where stores live: the store file of a share, of a volume, and of any path.

#include <string.h>

#include <string>

#include "common/alloc_guard.h"
#include "common/frame.h"
#include "orva_holders.h"
#include "orvacore.h"
#include "orvafileop.h"
#include "orvaquota.h"
#include "orvaquota_db.h"
#include "orvasdk.h"
#include "orvastoragecore.h"
#include "store/store_files.h"

using orva::kDirBufSize;
using orva::kShareNameBufSize;
using orva::ShareHolder;
using orva::StoreKind;

namespace orva {

bool ShareOfPath(const char *path, ORVASHARE **share, ShareGetFailureLogger logShareGetFailure) {
    // Only the name is used; the platform also writes the share's directory.
    char name[kShareNameBufSize] = {};
    char dir[kDirBufSize] = {};
    if (ORVAShareNamePathGet(path, name, sizeof(name), dir, sizeof(dir)) < 0) {
        ORVA_LOG("%s:%d Failed to get share name from %s [0x%04X %s:%d]", path, ORVA_ERR_TRIPLE);
        return false;
    }
    if (ORVAShareGet(name, share) < 0) {
        logShareGetFailure(name);
        return false;
    }
    return true;
}

}  // namespace orva

bool ORVAQuotaDB::PathGet(_tag_ORVASHARE *share, std::string &path) {
    if (!orva::IsUsableShare(share)) {
        ORVA_ERR_SET(orva::kErrBadArgument);
        return false;
    }
    char dir[kDirBufSize] = {};
    if (ORVAEADirPath(0, share->path, dir, sizeof(dir)) < 0) {
        ORVA_LOG("%s:%d Failed to get @eaDir for %s [0x%04X %s:%d]", share->name, ORVA_ERR_TRIPLE);
        return false;
    }
    if (ORVAEAMKDir(1, dir) < 0) {
        ORVA_LOG("%s:%d Failed to create %s [0x%04X %s:%d]", dir, ORVA_ERR_TRIPLE);
        return false;
    }
    // Built aside and swapped in, so the caller's string changes only on success.
    return orva::GuardAlloc(false, [&] {
        std::string full(dir);
        full += '/';
        full += orva::kShareStoreFileName;
        path.swap(full);
        return true;
    });
}

bool ORVAQuotaDB::PathGet(ORVAVOLInfo *vol, std::string &path) {
    if (vol == nullptr || vol->mountPath[0] == '\0') {
        ORVA_ERR_SET(orva::kErrBadArgument);
        return false;
    }
    return orva::GuardAlloc(false, [&] {
        // mountPath is a fixed array; a record without a terminator in it is
        // read no further than the array.
        std::string full(vol->mountPath, strnlen(vol->mountPath, sizeof(vol->mountPath)));
        full += '/';
        full += orva::kVolumeStoreFileName;
        path.swap(full);
        return true;
    });
}

int ORVAQuotaDbPathGet(const char *szPath, char *szDbPath, unsigned long long cbDbPath) {
    ORVA_CHECK_ARG(nullptr != szPath, "__null != szPath", -1);
    ORVA_CHECK_ARG(nullptr != szDbPath, "__null != szDbPath", -1);
    ORVA_CHECK_ARG(0 < cbDbPath, "0 < cbDbPath", -1);

    ORVAVOLInfo vol;
    memset(&vol, 0, sizeof(vol));
    if (ORVAMountVolInfoGet(szPath, &vol) < 0) {
        ORVA_LOG("%s:%d Failed to get volume info from %s [0x%04X %s:%d]", szPath, ORVA_ERR_TRIPLE);
        return -1;
    }

    std::string path;
    ShareHolder share;
    const StoreKind kind = orva::StoreKindOf(vol.fsType);
    if (kind == StoreKind::kVolume) {
        if (!ORVAQuotaDB::PathGet(&vol, path)) return -1;
    } else if (kind == StoreKind::kShare) {
        const bool found = orva::ShareOfPath(szPath, share.out(), [](const char *name) {
            ORVA_LOG("%s:%d Failed to get share %s [0x%04X %s:%d]", name, ORVA_ERR_TRIPLE);
        });
        if (!found || !ORVAQuotaDB::PathGet(share.get(), path)) return -1;
    } else {
        ORVA_ERR_SET(orva::kErrNotSupported);
        return -1;
    }

    // The path and its terminator must fit; otherwise the buffer stays as it was.
    if (cbDbPath <= path.size()) {
        ORVA_ERR_SET(orva::kErrBufferTooSmall);
        return -1;
    }
    memcpy(szDbPath, path.c_str(), path.size() + 1);
    return 0;
}
