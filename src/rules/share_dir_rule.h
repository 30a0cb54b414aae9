// The share directory of a share: the directory on which the filesystem of a
// share is asked. For a plain share it is the share's path; for an encrypted
// share it is the directory that holds the share's plain contents. The
// library's share-level functions and the administrator's tool find it here.
#ifndef ORVA_RULES_SHARE_DIR_RULE_H
#define ORVA_RULES_SHARE_DIR_RULE_H

#include <cstddef>

#include "orvasdk.h"

namespace orva {

constexpr size_t kShareDirSize = 4096;

struct ShareDir {
    char path[kShareDirSize];
};

// The step that failed when a share directory could not be had.
enum class ShareDirFailure {
    kNone,              // found
    kEncryptionStatus,  // OLIBShareIsEncryptionGet failed
    kPlainDir,          // OLIBShareEncryptPathGet failed for an encrypted share
};

// Fills *dir with the share directory of share (whose path is not null).
// Logs nothing and sets no code of the library's own: on failure the platform's
// code stays in the error state and the result names the step. *dir is
// zero-filled first, and holds a terminated path (cut to 4095 characters) on
// success.
ShareDirFailure FindShareDir(const ORVASHARE &share, ShareDir *dir);

}  // namespace orva

#endif
