// Reporting a btrfs share's reservation, usage and limit on standard output.
#include <cstdio>

#include "btrfs/btrfs_ioctl.h"
#include "btrfs/share_dir.h"
#include "btrfs/share_quota_common.h"
#include "common/frame.h"
#include "orvaquota.h"
#include "orvasdk.h"

extern "C" ORVA_EXPORT int ORVAQuotaShareQuotaReservedGet(struct _tag_ORVASHARE *pShare) {
    orva::btrfs::ShareDir dir;
    orva::btrfs::QgroupQueryRecord rec;
    if (!orva::btrfs::QueryShareQgroupForReport(pShare, &dir, &rec)) return -1;

    printf("Path [%s] quota reserved : %llu Bytes\n", dir.path,
           static_cast<unsigned long long>(rec.reserved_bytes));
    printf("Path [%s] quota used : %llu Bytes\n", dir.path,
           static_cast<unsigned long long>(rec.used_bytes));
    printf("Path [%s] quota limit : %llu Bytes\n", dir.path,
           static_cast<unsigned long long>(rec.limit_bytes));
    // The caller may be a tool whose output is a pipe; the report must be out
    // before the call returns.
    fflush(stdout);
    return 0;
}
