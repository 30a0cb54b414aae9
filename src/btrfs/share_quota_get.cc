// Reading a btrfs share's quota (its qgroup limit) and usage: by path, and by
// share.
#include <fcntl.h>
#include <sys/ioctl.h>

#include <cstring>

#include "btrfs/btrfs_ioctl.h"
#include "btrfs/share_dir.h"
#include "btrfs/share_quota_common.h"
#include "common/frame.h"
#include "orva_holders.h"
#include "orvaquota.h"
#include "orvasdk.h"

using orva::UniqueFd;
using orva::btrfs::BTRFS_IOC_QGROUP_QUERY;
using orva::btrfs::QgroupQueryRecord;
using orva::btrfs::ShareDir;

extern "C" ORVA_EXPORT int ORVAQuotaSubvolumeQuotaGet(const char *szPath, ORVA_QUOTA *pQuota) {
    ORVA_CHECK_ARG_SILENT(szPath != nullptr, -1);
    ORVA_CHECK_ARG_SILENT(pQuota != nullptr, -1);

    // Cleared before anything can fail, so a failed read never leaves the
    // caller's old values looking current.
    pQuota->quota = 0;
    pQuota->used = 0;
    pQuota->usedLogical = 0;

    QgroupQueryRecord rec;
    std::memset(&rec, 0, sizeof(rec));

    UniqueFd fd(open(szPath, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        ORVA_LOG("%s:%d Failed to get fd %s, err=%m\n", szPath);
        ORVA_ERR_SET(orva::kErrOpenFailed);
        return -1;
    }
    if (ioctl(fd.get(), BTRFS_IOC_QGROUP_QUERY, &rec) != 0) {
        ORVA_LOG("%s:%d Failed to query qgroup %s, err=%m\n", szPath);
        ORVA_ERR_SET(orva::kErrOperationFailed);
        return -1;
    }

    pQuota->used = rec.used_bytes;
    pQuota->usedLogical = rec.used_logical_bytes;
    pQuota->quota = orva::btrfs::LimitBytesToMB(rec.limit_bytes);
    return 0;
}

extern "C" ORVA_EXPORT int ORVAQuotaShareQuotaGet(struct _tag_ORVASHARE *pShare,
                                                  ORVA_QUOTA *pQuota) {
    ORVA_CHECK_ARG_SILENT(pShare != nullptr, -1);
    ORVA_CHECK_ARG_SILENT(pShare->path != nullptr, -1);
    ORVA_CHECK_ARG_SILENT(pQuota != nullptr, -1);

    // Unlike the printing readers and the setter, this reader refuses a share
    // off btrfs with the code alone, no line.
    ShareDir dir;
    if (!orva::btrfs::ResolveBtrfsShareQuotaDir(*pShare, orva::btrfs::FsTypeRefusal::kSilent,
                                                &dir)) {
        return -1;
    }
    return ORVAQuotaSubvolumeQuotaGet(dir.path, pQuota) == 0 ? 0 : -1;
}
