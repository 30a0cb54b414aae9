// The space check before a write: free space first, then the quotas of the
// filesystem that holds the path. It sits on the write path of the platform's
// services, so it allocates nothing of its own and makes only the system calls
// its answer needs.
#include <errno.h>
#include <limits.h>
#include <linux/quota.h>
#include <mntent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include "common/frame.h"
#include "orva_holders.h"
#include "orvaquota.h"
#include "orvastoragecore.h"
#include "volume/quota_kernel.h"

namespace {

// Path texts of the classic check, terminator included.
constexpr size_t kPathSize = 4096;

// statfs magic of eCryptfs, a stacked filesystem: quotas live on the
// filesystem that holds its lower directory.
constexpr long kEcryptfsMagic = 0xF15F;

// How many stacked mounts the classic check passes through before it takes the
// chain for a cycle.
constexpr int kMaxStackedMounts = 16;

using MountTable = orva::UniqueMntFile;
using FsInfo = orva::Owned<ORVAFSINFO, FSInfoFree>;

// A limit in MB as bytes: single precision, truncated toward zero. A limit
// beyond the signed 64-bit range is the largest byte count rather than an
// undefined conversion.
long long LimitBytes(float quotaMB) {
    const float bytes = quotaMB * 1024.0f * 1024.0f;
    if (!(bytes < 9223372036854775808.0f)) return LLONG_MAX;
    return static_cast<long long>(bytes);
}

// Whether used plus size passes limit. Computed wide, so that no sum wraps.
bool Exceeds(unsigned long long used, long long size, long long limit) {
    return static_cast<__int128>(used) + size > limit;
}

// The two closing lines of a failed mount-point search: the path being
// searched, then the caller's.
void LogSearchFailed(const char *search, const char *szPath) {
    ORVA_LOG("%s:%d Failed to find mount point of path [%s]. [0x%04X %s:%d]", search,
             ORVA_ERR_TRIPLE);
    ORVA_LOG("%s:%d Failed to find mount point of path [%s]. [0x%04X %s:%d]", szPath,
             ORVA_ERR_TRIPLE);
}

void LogStatFailed(const char *path, int err) {
    ORVA_LOG("%s:%d Failed to stat('%s'): %s (%d)[0x%04X %s:%d]", path, strerror(err), err,
             ORVA_ERR_TRIPLE);
}

// Length of the parent of the canonical absolute path held in path[0, len):
// the position of its last slash, 1 for a child of "/", and len itself for "/".
size_t ParentLength(const char *path, size_t len) {
    size_t i = len;
    while (i > 0 && path[i - 1] != '/') --i;
    // i - 1 is the last slash; the root keeps its slash.
    return i <= 1 ? 1 : i - 1;
}

// Finds the mount point of search into mount, with *dev the device it and
// search are on. Logs and returns false on failure.
bool FindMountPoint(const char *search, const char *szPath, char (&mount)[kPathSize],
                    dev_t *dev) {
    struct stat st;
    if (stat(search, &st) != 0) {
        LogStatFailed(search, errno);
        LogSearchFailed(search, szPath);
        return false;
    }
    if (realpath(search, mount) == nullptr) {
        ORVA_LOG("%s:%d Failed to realpath of path [%s]. [0x%04X %s:%d]", search,
                 ORVA_ERR_TRIPLE);
        ORVA_LOG("%s:%d Failed to find parent path of path [%s]. [0x%04X %s:%d]", search,
                 ORVA_ERR_TRIPLE);
        LogSearchFailed(search, szPath);
        return false;
    }
    *dev = st.st_dev;
    // Climb while the parent is on the same device. The resolved text has no
    // symbolic links, ".", ".." or doubled slashes, so every parent is itself
    // resolved: it is cut off in place instead of being resolved again, which
    // keeps the climb linear in the depth of the path.
    size_t len = strlen(mount);
    for (;;) {
        const size_t parentLen = ParentLength(mount, len);
        if (parentLen == len) break;  // the root is its own parent
        const char cut = mount[parentLen];
        mount[parentLen] = '\0';
        struct stat parent;
        if (stat(mount, &parent) != 0) {
            LogStatFailed(mount, errno);
            LogSearchFailed(search, szPath);
            return false;
        }
        if (parent.st_dev != st.st_dev) {
            mount[parentLen] = cut;
            break;
        }
        len = parentLen;
    }
    return true;
}

// The lower directory of the stacked mount at mount, from the system's mount
// table, into lower. Logs and returns false when there is none.
bool FindLowerDirectory(const char *mount, const char *szPath, char (&lower)[kPathSize]) {
    MountTable table(setmntent("/proc/mounts", "re"));
    if (!table) {
        ORVA_LOG("%s:%d Failed to open /proc/mounts, errno=%m");
        ORVA_LOG("%s:%d Failed to find mount point of path [%s]. [0x%04X %s:%d]", szPath,
                 ORVA_ERR_TRIPLE);
        return false;
    }
    struct mntent entry;
    char buf[kPathSize];
    while (getmntent_r(table.get(), &entry, buf, sizeof buf) != nullptr) {
        if (entry.mnt_dir == nullptr || entry.mnt_type == nullptr) continue;
        if (strcmp(entry.mnt_dir, mount) != 0) continue;
        snprintf(lower, sizeof lower, "%s", entry.mnt_fsname != nullptr ? entry.mnt_fsname : "");
        return true;
    }
    ORVA_LOG("%s:%d Could not find mnt type [%s]", mount);
    ORVA_LOG("%s:%d Failed to find mount point of path [%s]. [0x%04X %s:%d]", szPath,
             ORVA_ERR_TRIPLE);
    return false;
}

// The classic quota of uid on the volume that holds szPath.
int ClassicCheck(unsigned int uid, const char *szPath, long long size) {
    char mount[kPathSize];
    char lower[kPathSize];
    const char *search = szPath;
    // Devices of the stacked mounts passed so far: a lower directory that
    // leads back to one of them would restart the search for ever.
    dev_t stacked[kMaxStackedMounts];
    int stackedCount = 0;
    for (;;) {
        dev_t dev;
        if (!FindMountPoint(search, szPath, mount, &dev)) return 0;
        struct statfs sfs;
        if (statfs(mount, &sfs) != 0) {
            const int err = errno;
            ORVA_LOG("%s:%d Failed to stat path [%s], errno=[0x%X]. [0x%04X %s:%d]", mount, err,
                     ORVA_ERR_TRIPLE);
            ORVA_LOG("%s:%d Failed to find mount point of path [%s]. [0x%04X %s:%d]", szPath,
                     ORVA_ERR_TRIPLE);
            return 0;
        }
        if (sfs.f_type != kEcryptfsMagic) break;
        bool seen = stackedCount == kMaxStackedMounts;
        for (int i = 0; i < stackedCount && !seen; ++i) seen = stacked[i] == dev;
        if (seen) {
            // A cycle: reported as a stacked mount without a usable entry.
            ORVA_LOG("%s:%d Could not find mnt type [%s]", mount);
            ORVA_LOG("%s:%d Failed to find mount point of path [%s]. [0x%04X %s:%d]", szPath,
                     ORVA_ERR_TRIPLE);
            return 0;
        }
        stacked[stackedCount++] = dev;
        if (!FindLowerDirectory(mount, szPath, lower)) return 0;
        search = lower;
    }

    FsInfo info;
    if (FSInfoGet(mount, info.out()) != 1) {
        ORVA_LOG("%s:%d Failed to get mount volume info of path [%s]. [0x%04X %s:%d]", mount,
                 ORVA_ERR_TRIPLE);
        return 0;
    }
    struct if_dqblk dq = {};
    // Without quota information, or without a hard limit, the write is allowed.
    if (orva::QuotaCtl(orva::kQuotaCmdGetQuota, info->szDevPath, uid, &dq) != 0 ||
        dq.dqb_bhardlimit == 0)
        return 1;
    // Block limits count KB, usage bytes.
    if (static_cast<unsigned long long>(size) + dq.dqb_curspace <= dq.dqb_bhardlimit * 1024)
        return 1;
    ORVA_ERR_SET(orva::kErrQuotaExceeded);
    return 0;
}

// The share's quota, then the user's quota inside the share.
int BtrfsCheck(unsigned int uid, const char *szPath, long long size) {
    ORVA_QUOTA q = {0.0f, 0, 0};
    if (ORVAQuotaSubvolumeQuotaGet(szPath, &q) != 0) {
        ORVA_LOG("%s:%d Failed to BTRFSQoutaGet of path [%s]. [0x%04X %s:%d]", szPath,
                 ORVA_ERR_TRIPLE);
        return 0;
    }
    // A limit of 0 is no limit. The test is whether used plus size passes the
    // limit, so a share already over it refuses even an empty write.
    if (q.quota > 0 && Exceeds(q.used, size, LimitBytes(q.quota))) {
        ORVA_ERR_SET(orva::kErrShareQuotaExceeded);
        return 0;
    }
    q = {0.0f, 0, 0};
    if (ORVAQuotaShareUserQuotaGetByUID(szPath, uid, &q) != 0) {
        ORVA_LOG("%s:%d Failed to BTRFSQoutaGet of path [%s]. [0x%04X %s:%d]", szPath,
                 ORVA_ERR_TRIPLE);
        return 0;
    }
    if (q.quota > 0 && Exceeds(q.used, size, LimitBytes(q.quota))) {
        ORVA_ERR_SET(orva::kErrQuotaExceeded);
        return 0;
    }
    return 1;
}

}  // namespace

int ORVAQuotaIsEnoughEx(unsigned int uid, const char *szPath, long long size) {
    ORVA_CHECK_ARG_SILENT(szPath != nullptr, 0);
    ORVA_CHECK_ARG_SILENT(size >= 0, 0);

    struct statfs sfs;
    if (statfs(szPath, &sfs) != 0) {
        ORVA_LOG("%s:%d Failed to statfs %s, errno=%m", szPath);
        return 0;
    }
    // Blocks available to unprivileged users.
    const unsigned long long freeBytes = static_cast<unsigned long long>(sfs.f_bavail) *
                                         static_cast<unsigned long long>(sfs.f_bsize);
    if (static_cast<unsigned long long>(size) > freeBytes) {
        ORVA_ERR_SET(orva::kErrNoSpace);
        return 0;
    }

    ORVAVOLPATHINFO vol;
    memset(&vol, 0, sizeof vol);
    if (VolumePathParseEx(szPath, &vol) < 0) {
        ORVA_ERR_SET(orva::kErrVolumeUnknown);
        ORVA_LOG("%s:%d Fail to parse volume path from [%s]", szPath);
        return 0;
    }
    if ((vol.devKind & (ORVA_DEVKIND_USB | ORVA_DEVKIND_ESATA)) != 0) {
        ORVA_LOG_AT(LOG_DEBUG, "%s:%d Skip quota check for external devices");
        return 1;
    }

    const int fsType = ORVAGetFSType(szPath, 0);
    if (fsType < 0) {
        ORVA_ERR_SET(errno == ENOENT ? orva::kErrPathNotFound : orva::kErrFsTypeFailed);
        return 0;
    }
    switch (fsType) {
    case ORVA_FSTYPE_BTRFS:
        return BtrfsCheck(uid, szPath, size);
    case ORVA_FSTYPE_EXT3:
    case ORVA_FSTYPE_EXT4:
        return ClassicCheck(uid, szPath, size);
    default:
        // No quota that the library knows.
        return 1;
    }
}

int ORVAQuotaIsEnough(unsigned int uid, const char *szPath, long long size) {
    const int result = ORVAQuotaIsEnoughEx(uid, szPath, size);
    if (result == 0 && OLIBCErrGet() == orva::kErrShareQuotaExceeded) {
        ORVA_ERR_SET(orva::kErrQuotaExceeded);
    }
    return result;
}
