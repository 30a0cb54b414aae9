/*
 * Resolves share directories with the share quota functions' log wording, and runs the qgroup
 * query for the printing readers. The query stops at its first failed step.
 */
#include "btrfs/share_quota_common.h"

#include <dirent.h>
#include <sys/ioctl.h>

#include <cstring>

#include "common/frame.h"
#include "orva_holders.h"

namespace orva {
namespace btrfs {

namespace {

void LogShareQuotaEncPathFailure(const ORVASHARE &) { ORVA_LOG("%s:%d Get EncPath failed."); }

}  // namespace

bool ResolveBtrfsShareQuotaDir(const ORVASHARE &share, FsTypeRefusal refusal, ShareDir *dir) {
    return ResolveBtrfsShareDir(share, LogShareQuotaEncPathFailure, refusal, dir);
}

bool QueryShareQgroupForReport(const ORVASHARE *pShare, ShareDir *dir, QgroupQueryRecord *rec) {
    ORVA_CHECK_ARG_SILENT(pShare != nullptr, false);
    ORVA_CHECK_ARG_SILENT(pShare->path != nullptr, false);
    if (!ResolveBtrfsShareQuotaDir(*pShare, FsTypeRefusal::kGetLine, dir)) return false;

    // Cleared only after the directory resolves, so an earlier failure leaves *rec as the caller
    // had it.
    std::memset(rec, 0, sizeof(*rec));
    DirStream stream(opendir(dir->path));
    if (!stream) {
        // %m prints errno, so the line is written before another call can change it.
        ORVA_LOG("%s:%d Failed to open dir %s, err=%m\n", dir->path);
        ORVA_ERR_SET(kErrOpenFailed);
        return false;
    }
    if (dirfd(stream.get()) < 0) {
        ORVA_LOG("%s:%d Failed to get fd %s, err=%m\n", dir->path);
        ORVA_ERR_SET(kErrOpenFailed);
        return false;
    }
    // The descriptor belongs to the stream, which closes it on return; closing it here as well
    // would close it twice.
    if (ioctl(dirfd(stream.get()), BTRFS_IOC_QGROUP_QUERY, rec) != 0) {
        ORVA_LOG("%s:%d Failed to query qgroup %s, err=%m\n", dir->path);
        ORVA_ERR_SET(kErrOperationFailed);
        return false;
    }
    return true;
}

}  // namespace btrfs
}  // namespace orva
