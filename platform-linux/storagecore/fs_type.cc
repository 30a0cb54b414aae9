// ORVAGetFSType: the type code of the filesystem that holds a path. The path
// is the caller's own (not looked up under the platform root). A mounted volume
// of volumes.conf decides by its definition, which lets a plain directory stand
// for an ext or btrfs volume; otherwise the statfs magic does.
#include <errno.h>
#include <sys/statfs.h>

#include <vector>

#include "internal/api.h"
#include "internal/test_hooks.h"
#include "internal/guard.h"
#include "internal/path_match.h"
#include "internal/plat_errors.h"
#include "internal/volume_table.h"
#include "orvastoragecore.h"

using namespace orvaplat;

ORVAPLAT_API int ORVAGetFSType(const char *szPath, int flags) {
    ORVAPLAT_FAULT_POINT(-1);
    (void)flags;
    if (szPath == nullptr || *szPath == '\0') {
        errno = EINVAL;
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    return Guarded(-1, [&] {
        // statfs first: a path that does not exist fails with ENOENT even when
        // a definition covers it.
        struct statfs sfs;
        if (statfs(szPath, &sfs) != 0) {
            PLAT_ERR(errno == ENOENT ? kErrPathNotFound : kErrFsTypeFailed);
            return -1;
        }
        std::shared_ptr<const std::vector<VolumeDef>> defined;
        if (!LoadedOrFail(SharedDefinedVolumes(defined))) return -1;
        std::vector<VolumeDef> mounted;
        for (const VolumeDef &v : *defined) {
            if (v.mounted) mounted.push_back(v);
        }
        const VolumeDef *v = FindVolumeOfPath(mounted, ResolvedPath(szPath));
        if (v != nullptr) return v->fsType;
        return FsTypeOfMagic(static_cast<unsigned long>(sfs.f_type));
    });
}
