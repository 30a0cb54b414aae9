#include "share_dir_rule.h"

#include <cstring>


namespace orva {

ShareDirFailure FindShareDir(const ORVASHARE &share, ShareDir *dir) {
    std::memset(dir->path, 0, sizeof(dir->path));
    int encrypted = 0;
    if (OLIBShareIsEncryptionGet(&share, &encrypted) < 0) return ShareDirFailure::kEncryptionStatus;

    if (encrypted == 0) {
        const size_t len = strnlen(share.path, sizeof(dir->path) - 1);
        std::memcpy(dir->path, share.path, len);
        return ShareDirFailure::kNone;
    }

    if (OLIBShareEncryptPathGet(share.path, dir->path, sizeof(dir->path)) < 0) {
        return ShareDirFailure::kPlainDir;
    }
    // The platform writes at most the buffer's size; keep it a string whatever
    // it wrote.
    dir->path[sizeof(dir->path) - 1] = '\0';
    return ShareDirFailure::kNone;
}

}  // namespace orva
