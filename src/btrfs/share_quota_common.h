// What the share quota functions share: the share directory resolution with
// their wording, and the qgroup query of the printing readers.
#ifndef ORVA_BTRFS_SHARE_QUOTA_COMMON_H
#define ORVA_BTRFS_SHARE_QUOTA_COMMON_H

#include "btrfs/btrfs_ioctl.h"
#include "btrfs/share_dir.h"
#include "orvasdk.h"

namespace orva {
namespace btrfs {

// ResolveBtrfsShareDir, logging a failed plain-contents look-up as
// "Get EncPath failed." (without an error triple).
bool ResolveBtrfsShareQuotaDir(const ORVASHARE &share, FsTypeRefusal refusal, ShareDir *dir);

// Sends BTRFS_IOC_QGROUP_QUERY on the directory szDir, opened with opendir and
// closed again before the return. True with *rec filled by the kernel; on
// failure logs the open, descriptor or query line, sets 0x0900 or 0x2A00 and
// returns false.
bool QueryShareDirQgroup(const char *szDir, QgroupQueryRecord *rec);

}  // namespace btrfs
}  // namespace orva

#endif
