// Setting one user's limit inside a btrfs share.
#include <dirent.h>
#include <sys/ioctl.h>

#include <cstring>

#include "btrfs/btrfs_ioctl.h"
#include "btrfs/share_dir.h"
#include "btrfs/share_user_quota_common.h"
#include "common/frame.h"
#include "orva_holders.h"
#include "orvaquota.h"
#include "orvasdk.h"
#include "orvastoragecore.h"

using orva::DirStream;
using orva::btrfs::BTRFS_IOC_USRQUOTA_LIMIT;
using orva::btrfs::ShareDir;
using orva::btrfs::UsrquotaLimitRecord;

// The steps before the final ioctl only check and look up, so a -1 from one of them leaves the
// user's limit as it was. The share has to pass two tests, btrfs first and then subvolume.
extern "C" ORVA_EXPORT int ORVAQuotaShareUserQuotaSet(struct _tag_ORVASHARE *pShare,
                                                      const char *szUserName,
                                                      unsigned long long sizeMB) {
    ORVA_CHECK_ARG_SILENT(pShare != nullptr, -1);
    ORVA_CHECK_ARG_SILENT(pShare->path != nullptr, -1);
    ORVA_CHECK_ARG_SILENT(szUserName != nullptr, -1);

    ShareDir dir;
    if (!orva::btrfs::ResolveBtrfsShareUserDir(*pShare, orva::btrfs::FsTypeRefusal::kSetLine,
                                               &dir)) {
        return -1;
    }

    // User limits live in a subvolume; a plain directory on btrfs has none.
    if (ORVABtrfsIsSubVol(dir.path) != 1) {
        // A result other than 1 ends here with kErrBadArgument, while the by-share functions set
        // kErrNotSupported after the same test.
        ORVA_ERR_SET(orva::kErrBadArgument);
        return -1;
    }

    DirStream stream;
    if (!orva::btrfs::OpenShareDirFd(dir.path, szUserName, &stream)) return -1;

    unsigned int uid = 0;
    if (!orva::btrfs::LookUpUserUid(szUserName, &uid)) {
        // A missing user and a failed look-up both come here; err=%m tells them apart, ENOENT
        // meaning that there is no such user.
        ORVA_LOG("%s:%d User %s does not exist, err=%m.", szUserName);
        ORVA_ERR_SET(orva::kErrNoSuchUser);
        return -1;
    }

    UsrquotaLimitRecord rec;
    std::memset(&rec, 0, sizeof(rec));
    rec.uid = uid;  // zero-extended: uid 4294967295 is not -1 to the kernel
    rec.zero = 0;
    // The caller counts in MB and the record in bytes, so the size is converted here; the failure
    // line below prints sizeMB as it was passed.
    rec.limit_bytes = orva::btrfs::MBToLimitBytes(sizeMB);
    if (ioctl(dirfd(stream.get()), BTRFS_IOC_USRQUOTA_LIMIT, &rec) != 0) {
        ORVA_LOG("%s:%d Failed to share usrquota path=%s, user=%s, size=%lluM, err=%m\n",
                 dir.path, szUserName, sizeMB);
        ORVA_ERR_SET(orva::kErrOperationFailed);
        return -1;
    }
    return 0;
}
