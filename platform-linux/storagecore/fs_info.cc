// FSInfoGet and FSInfoFree: what is mounted at a mount point. A mounted volume
// of volumes.conf answers first; otherwise the system's mount table does, with
// any kind of filesystem.
#include <stdlib.h>

#include <vector>

#include "internal/api.h"
#include "internal/test_hooks.h"
#include "internal/copy_out.h"
#include "internal/guard.h"
#include "internal/path_match.h"
#include "internal/plat_errors.h"
#include "internal/volume_table.h"
#include "orvastoragecore.h"

using namespace orvaplat;

namespace {

constexpr const char kProcMounts[] = "/proc/mounts";

int HandOut(const std::string &dev, const std::string &mount, int fsType, ORVAFSINFO **ppInfo) {
    auto *info = static_cast<ORVAFSINFO *>(calloc(1, sizeof(ORVAFSINFO)));
    if (info == nullptr) {
        PLAT_ERR(kErrOutOfMemory);
        return -1;
    }
    if (!CopyOut(dev, info->szDevPath, sizeof info->szDevPath) ||
        !CopyOut(mount, info->szMountPath, sizeof info->szMountPath)) {
        free(info);
        PLAT_ERR(kErrBufferTooSmall);
        return -1;
    }
    info->fsType = fsType;
    *ppInfo = info;
    RecordOut();
    return 1;
}

}  // namespace

ORVAPLAT_API int FSInfoGet(const char *szMountPoint, ORVAFSINFO **ppInfo) {
    ORVAPLAT_FAULT_POINT(-1);
    if (szMountPoint == nullptr || *szMountPoint == '\0' || ppInfo == nullptr) {
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    return Guarded(-1, [&] {
        std::string mountPoint = NormalPath(szMountPoint);
        std::shared_ptr<const std::vector<VolumeDef>> defined;
        if (!LoadedOrFail(SharedDefinedVolumes(defined))) return -1;
        for (const VolumeDef &v : *defined) {
            if (v.mounted && v.mountPath == mountPoint) {
                return HandOut(v.devPath, v.mountPath, v.fsType, ppInfo);
            }
        }
        std::vector<MountEntry> mounts;
        if (!LoadedOrFail(ReadMounts(kProcMounts, mounts))) return -1;
        // The last entry for a mount point is the one on top.
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
            if (it->mountPath == mountPoint) {
                return HandOut(it->devPath, it->mountPath, FsTypeOfName(it->fsName), ppInfo);
            }
        }
        // Not a failure of the look-up, but callers that need a mount report
        // the code with their own line.
        PLAT_ERR(kErrVolumeUnknown);
        return 0;
    });
}

ORVAPLAT_API void FSInfoFree(ORVAFSINFO *pInfo) {
    if (pInfo == nullptr) return;
    free(pInfo);
    RecordBack();
}
