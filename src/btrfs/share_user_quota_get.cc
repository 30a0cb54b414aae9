// Reading one user's quota inside a btrfs share: by directory path and uid, and
// by share and user name.
#include <fcntl.h>
#include <sys/ioctl.h>

#include <cstring>

#include "btrfs/btrfs_ioctl.h"
#include "btrfs/share_dir.h"
#include "btrfs/share_user_quota_common.h"
#include "common/frame.h"
#include "orva_holders.h"
#include "orvaquota.h"
#include "orvasdk.h"

using orva::UniqueFd;
using orva::btrfs::BTRFS_IOC_USRQUOTA_QUERY;
using orva::btrfs::ShareDir;
using orva::btrfs::UsrquotaQueryRecord;

extern "C" ORVA_EXPORT int ORVAQuotaShareUserQuotaGetByUID(const char *szPath, unsigned int uid,
                                                           ORVA_QUOTA *pQuota) {
    ORVA_CHECK_ARG_SILENT(szPath != nullptr, -1);
    ORVA_CHECK_ARG_SILENT(pQuota != nullptr, -1);

    // Cleared before anything can fail, so a failed read never leaves the
    // caller's old values looking current. usedLogical belongs to the share
    // quota reader and stays as the caller set it.
    pQuota->quota = 0;
    pQuota->used = 0;

    UsrquotaQueryRecord rec;
    std::memset(&rec, 0, sizeof(rec));

    UniqueFd fd(open(szPath, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        ORVA_LOG("%s:%d Failed to get fd path=%s, uid=%u, err=%m\n", szPath, uid);
        ORVA_ERR_SET(orva::kErrOpenFailed);
        return -1;
    }

    rec.uid = uid;  // zero-extended: uid 4294967295 is not -1 to the kernel
    if (ioctl(fd.get(), BTRFS_IOC_USRQUOTA_QUERY, &rec) != 0) {
        ORVA_LOG("%s:%d Failed to query usrquota path=%s, uid=%u, err=%m\n", szPath, uid);
        ORVA_ERR_SET(orva::kErrOperationFailed);
        return -1;
    }

    pQuota->used = rec.used_bytes;
    pQuota->quota = orva::btrfs::LimitBytesToMB(rec.limit_bytes);
    return 0;
}

extern "C" ORVA_EXPORT int ORVAQuotaShareUserQuotaGet(struct _tag_ORVASHARE *pShare,
                                                      const char *szUserName,
                                                      ORVA_QUOTA *pQuota) {
    ORVA_CHECK_ARG_SILENT(pShare != nullptr, -1);
    ORVA_CHECK_ARG_SILENT(pShare->path != nullptr, -1);
    ORVA_CHECK_ARG_SILENT(pQuota != nullptr, -1);

    ShareDir dir;
    if (!orva::btrfs::ResolveBtrfsShareUserDir(*pShare, orva::btrfs::FsTypeRefusal::kGetLine,
                                               &dir)) {
        return -1;
    }

    ORVA_CHECK_ARG_SILENT(szUserName != nullptr, -1);

    unsigned int uid = 0;
    if (!orva::btrfs::LookUpUserUid(szUserName, &uid)) {
        ORVA_LOG("%s:%d User %s does not exist.\n", szUserName);
        ORVA_ERR_SET(orva::kErrNoSuchUser);
        return -1;
    }

    return ORVAQuotaShareUserQuotaGetByUID(dir.path, uid, pQuota) == 0 ? 0 : -1;
}
