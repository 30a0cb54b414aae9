/*
 * Turns a share into the directory its btrfs requests run on. ResolveBtrfsShareDir stops at a
 * failed look-up, so the filesystem type test never gets a path that was not filled in.
 */
#include "btrfs/share_dir.h"

#include "common/frame.h"
#include "orvastoragecore.h"

namespace orva {
namespace btrfs {

bool ResolveShareDir(const ORVASHARE &share, ShareDir *dir,
                     EncPathFailureLogger logEncPathFailure) {
    switch (FindShareDir(share, dir)) {
    case ShareDirFailure::kNone:
        return true;
    case ShareDirFailure::kEncryptionStatus:
        ORVA_LOG("%s:%d Failed to get encryption status of share [%s] [0x%04X %s:%d]",
                 ShareNameForLog(share), ORVA_ERR_TRIPLE);
        return false;
    case ShareDirFailure::kPlainDir:
        logEncPathFailure(share);
        return false;
    }
    // Reached only for a result outside the cases above, which counts as a failure without a log
    // line.
    return false;
}

bool ShareDirIsBtrfs(const ORVASHARE &share, const ShareDir &dir, FsTypeRefusal refusal) {
    // A failed type look-up gives a negative code, which is not btrfs and so is refused like any
    // other filesystem.
    const int fsType = ORVAGetFSType(dir.path, 0);
    if (fsType == ORVA_FSTYPE_BTRFS) return true;
    // The code goes first so that the line's triple shows it.
    ORVA_ERR_SET(kErrNotSupported);
    // kSilent matches neither branch, leaving just the code.
    if (refusal == FsTypeRefusal::kSetLine) {
        ORVA_LOG("%s:%d Share %s fstype:%d set quota failed.[0x%04X %s:%d]",
                 ShareNameForLog(share), fsType, ORVA_ERR_TRIPLE);
    } else if (refusal == FsTypeRefusal::kGetLine) {
        ORVA_LOG("%s:%d Share %s fstype:%d get quota failed.[0x%04X %s:%d]",
                 ShareNameForLog(share), fsType, ORVA_ERR_TRIPLE);
    }
    return false;
}

bool ResolveBtrfsShareDir(const ORVASHARE &share, EncPathFailureLogger logEncPathFailure,
                          FsTypeRefusal refusal, ShareDir *dir) {
    return ResolveShareDir(share, dir, logEncPathFailure) && ShareDirIsBtrfs(share, *dir, refusal);
}

}  // namespace btrfs
}  // namespace orva
