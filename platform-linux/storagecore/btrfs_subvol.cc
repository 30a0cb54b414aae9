// ORVABtrfsIsSubVol: the root of a btrfs subvolume is a directory of a btrfs
// filesystem with inode number 256, the first object id of every subvolume
// tree. statfs and stat are called by those names: the test kernel simulator
// answers them for simulated btrfs trees.
#include <errno.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include "internal/api.h"
#include "internal/test_hooks.h"
#include "internal/plat_errors.h"
#include "internal/volume_table.h"
#include "orvastoragecore.h"

using namespace orvaplat;

namespace {
constexpr ino_t kSubvolRootIno = 256;
}

ORVAPLAT_API int ORVABtrfsIsSubVol(const char *szPath) {
    ORVAPLAT_FAULT_POINT(-1);
    if (szPath == nullptr || *szPath == '\0') {
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    struct statfs sfs;
    if (statfs(szPath, &sfs) != 0) {
        PLAT_ERR(errno == ENOENT ? kErrPathNotFound : kErrOperationFailed);
        return -1;
    }
    if (static_cast<unsigned long>(sfs.f_type) != kBtrfsMagic) return 0;
    struct stat st;
    if (stat(szPath, &st) != 0) {
        PLAT_ERR(errno == ENOENT ? kErrPathNotFound : kErrOperationFailed);
        return -1;
    }
    return (S_ISDIR(st.st_mode) && st.st_ino == kSubvolRootIno) ? 1 : 0;
}
