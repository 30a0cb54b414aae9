// The volume a path lies on, and filling the platform's fixed-size volume
// records from a volume definition.
#ifndef ORVAPLAT_STORAGECORE_VOLUME_RECORD_H
#define ORVAPLAT_STORAGECORE_VOLUME_RECORD_H

#include <vector>

#include "internal/copy_out.h"
#include "internal/path_match.h"
#include "internal/plat_errors.h"
#include "internal/volume_table.h"
#include "orvastoragecore.h"

namespace orvaplat {

// The platform's volume that holds szPath (the kernel's name for it), into out. False (out untouched)
// with 0x0900 when the volumes cannot be read or 0xBE00 when none holds the
// path, recorded at the caller's unit and line, which the defaults of file
// and line supply.
inline bool VolumeOfPathOrFail(const char *szPath, VolumeDef &out,
                               const char *file = __builtin_FILE(),
                               int line = __builtin_LINE()) {
    std::shared_ptr<const std::vector<VolumeDef>> vols;
    if (!LoadedOrFail(SharedVolumes(vols, nullptr), file, line)) return false;
    const VolumeDef *v = FindVolumeOfPath(*vols, ResolvedPath(szPath));
    if (v == nullptr) {
        OLIBCErrSetEx(kErrVolumeUnknown, UnitName(file), line);
        return false;
    }
    out = *v;
    return true;
}

// False (record untouched) when a text does not fit its field.
inline bool FillVolInfo(const VolumeDef &v, ORVAVOLInfo *info) {
    if (!FitsIn(v.devPath, sizeof info->devPath) || !FitsIn(v.mountPath, sizeof info->mountPath)) {
        return false;
    }
    *info = ORVAVOLInfo{};
    info->fsType = v.fsType;
    CopyOut(v.devPath, info->devPath, sizeof info->devPath);
    info->mountReady = v.mounted ? 1 : 0;
    CopyOut(v.mountPath, info->mountPath, sizeof info->mountPath);
    info->volumeReady = v.ready ? 1 : 0;
    info->next = nullptr;
    return true;
}

}  // namespace orvaplat

#endif
