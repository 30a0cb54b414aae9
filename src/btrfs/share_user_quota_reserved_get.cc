// Reporting one user's reservation, usage and limit inside a btrfs share on
// standard output.
#include <dirent.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <cstring>

#include "btrfs/btrfs_ioctl.h"
#include "btrfs/share_dir.h"
#include "btrfs/share_user_quota_common.h"
#include "common/frame.h"
#include "orva_holders.h"
#include "orvaquota.h"
#include "orvasdk.h"

using orva::DirStream;
using orva::btrfs::BTRFS_IOC_USRQUOTA_QUERY;
using orva::btrfs::ShareDir;
using orva::btrfs::UsrquotaQueryRecord;

// Prints three lines on success and none on failure; the return value is only 0 or -1 and carries
// no numbers. The directory is opened before the user is looked up, so when both would fail the
// open error is the one reported.
extern "C" ORVA_EXPORT int ORVAQuotaShareUserQuotaReservedGet(struct _tag_ORVASHARE *pShare,
                                                              const char *szUserName) {
    ORVA_CHECK_ARG_SILENT(pShare != nullptr, -1);
    ORVA_CHECK_ARG_SILENT(pShare->path != nullptr, -1);
    ORVA_CHECK_ARG_SILENT(szUserName != nullptr, -1);

    ShareDir dir;
    if (!orva::btrfs::ResolveBtrfsShareUserDir(*pShare, orva::btrfs::FsTypeRefusal::kGetLine,
                                               &dir)) {
        return -1;
    }

    // Zeroed whole, so that the fields not set below reach the kernel as 0.
    UsrquotaQueryRecord rec;
    std::memset(&rec, 0, sizeof(rec));

    // Holds the directory open until the function returns, since the ioctl borrows its descriptor.
    DirStream stream;
    if (!orva::btrfs::OpenShareDirFd(dir.path, szUserName, &stream)) return -1;

    unsigned int uid = 0;
    if (!orva::btrfs::LookUpUserUid(szUserName, &uid)) {
        ORVA_LOG("%s:%d User %s does not exist.\n", szUserName);
        ORVA_ERR_SET(orva::kErrNoSuchUser);
        return -1;
    }

    rec.uid = uid;
    // One record serves both ways: the uid goes in, and the reserved, used and limit byte counts
    // come back in it.
    if (ioctl(dirfd(stream.get()), BTRFS_IOC_USRQUOTA_QUERY, &rec) != 0) {
        ORVA_LOG("%s:%d Failed to query usrquota path=%s, user=%s, err=%m\n", dir.path,
                 szUserName);
        ORVA_ERR_SET(orva::kErrOperationFailed);
        return -1;
    }

    // The casts make each argument match %llu whatever integer type the record uses. The limit is
    // printed in bytes as the kernel gave it, not converted to MB as
    // ORVAQuotaShareUserQuotaGetByUID does.
    printf("Path [%s] User name [%s] user quota reserved : %llu Bytes\n", dir.path, szUserName,
           static_cast<unsigned long long>(rec.reserved_bytes));
    printf("Path [%s] User name [%s] user quota used : %llu Bytes\n", dir.path, szUserName,
           static_cast<unsigned long long>(rec.used_bytes));
    printf("Path [%s] User name [%s] user quota limit : %llu Bytes\n", dir.path, szUserName,
           static_cast<unsigned long long>(rec.limit_bytes));
    // The caller may be a tool whose output is a pipe; the report must be out
    // before the call returns.
    fflush(stdout);
    return 0;
}
