#include "btrfs/share_dir.h"

#include <cstring>

#include "common/frame.h"

namespace orva {
namespace btrfs {

bool ResolveShareDir(const ORVASHARE &share, ShareDir *dir,
                     EncPathFailureLogger logEncPathFailure) {
    std::memset(dir->path, 0, sizeof(dir->path));
    int encrypted = 0;

    if (OLIBShareIsEncryptionGet(&share, &encrypted) < 0) {
        ORVA_LOG("%s:%d Failed to get encryption status of share [%s] [0x%04X %s:%d]",
                 ShareNameForLog(share), ORVA_ERR_TRIPLE);
        return false;
    }

    if (encrypted == 0) {
        const size_t len = strnlen(share.path, sizeof(dir->path) - 1);
        std::memcpy(dir->path, share.path, len);
        return true;
    }

    if (OLIBShareEncryptPathGet(share.path, dir->path, sizeof(dir->path)) < 0) {
        logEncPathFailure(share);
        return false;
    }
    // The platform writes at most the buffer's size; keep it a string whatever
    // it wrote.
    dir->path[sizeof(dir->path) - 1] = '\0';
    return true;
}

}  // namespace btrfs
}  // namespace orva
