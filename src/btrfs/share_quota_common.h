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

// What the two printing readers print from: checks pShare and its path
// (silently, 0x0D00), resolves its share directory into *dir (a share off
// btrfs is refused with the readers' line), and sends BTRFS_IOC_QGROUP_QUERY
// on that directory, opened with opendir and closed again before the return.
// True with *rec filled by the kernel; on failure the failing step's line and
// code (0x0900 for the directory, 0x2A00 for the request) and false.
bool QueryShareQgroupForReport(const ORVASHARE *pShare, ShareDir *dir, QgroupQueryRecord *rec);

}  // namespace btrfs
}  // namespace orva

#endif
