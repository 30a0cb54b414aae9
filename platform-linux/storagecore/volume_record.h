// Filling the platform's fixed-size volume records from a volume definition.
#ifndef ORVAPLAT_STORAGECORE_VOLUME_RECORD_H
#define ORVAPLAT_STORAGECORE_VOLUME_RECORD_H

#include "internal/copy_out.h"
#include "internal/volume_table.h"
#include "orvastoragecore.h"

namespace orvaplat {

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
