// Setting a btrfs share's quota (its qgroup limit) with the btrfs tool.
#include <cstdio>
#include <cstring>

#include "btrfs/btrfs_tool.h"
#include "btrfs/share_dir.h"
#include "btrfs/share_quota_common.h"
#include "common/frame.h"
#include "orvacore.h"
#include "orvaquota.h"
#include "orvasdk.h"

using orva::btrfs::kBtrfsTool;

extern "C" ORVA_EXPORT int ORVAQuotaShareQuotaSet(struct _tag_ORVASHARE *pShare,
                                                  unsigned long long sizeMB) {
    ORVA_CHECK_ARG_SILENT(pShare != nullptr, -1);
    ORVA_CHECK_ARG_SILENT(pShare->path != nullptr, -1);
    // The share's path names the directory that is the tool's last word: one
    // that is not absolute would be read as an option.
    ORVA_CHECK_ARG_SILENT(pShare->path[0] == '/', -1);

    orva::btrfs::ShareDir dir;
    if (!orva::btrfs::ResolveBtrfsShareQuotaDir(*pShare, orva::btrfs::FsTypeRefusal::kSetLine,
                                                &dir)) {
        return -1;
    }

    // What reaches the tool is the share directory; for an encrypted share the
    // platform names it, and it is held to the same rule.
    ORVA_CHECK_ARG_SILENT(dir.path[0] == '/', -1);

    // Every size, 0 included, goes to the tool as a number of MB.
    char size[64];
    std::memset(size, 0, sizeof(size));
    snprintf(size, sizeof(size), "%lluM", sizeMB);

    // Each word reaches the tool as one argument, whatever the directory holds.
    char qgroup[] = "qgroup";
    char limit[] = "limit";
    char *argv[] = {const_cast<char *>(kBtrfsTool), qgroup, limit, size, dir.path, nullptr};
    if (OLIBCExecv(kBtrfsTool, argv, 1) != 0) {
        ORVA_LOG("%s:%d [0x%04X %s:%d]Failed to %s %s %s %s %s. %m", ORVA_ERR_TRIPLE, argv[0],
                 argv[1], argv[2], argv[3], argv[4]);
        ORVA_ERR_SET(orva::kErrOperationFailed);
        return -1;
    }
    return 0;
}
