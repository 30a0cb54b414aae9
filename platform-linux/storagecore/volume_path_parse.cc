// VolumePathParseEx: the volume that holds a path, with its device kind.
#include "internal/api.h"
#include "internal/test_hooks.h"
#include "internal/copy_out.h"
#include "internal/guard.h"
#include "internal/plat_errors.h"
#include "orvastoragecore.h"
#include "storagecore/volume_record.h"

using namespace orvaplat;

// Finds the volume that holds a path and hands its mount point, device and device kind to the
// caller's record, working on its own copy of the definition.
ORVAPLAT_API int VolumePathParseEx(const char *szPath, ORVAVOLPATHINFO *pInfo) {
    ORVAPLAT_FAULT_POINT(-1);
    if (szPath == nullptr || *szPath == '\0' || pInfo == nullptr) {
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    return Guarded(-1, [&] {
        VolumeDef v;
        if (!VolumeOfPathOrFail(szPath, v)) return -1;
        // Checking both lengths first keeps *pInfo untouched on failure, so the results of CopyOut
        // below need no check.
        if (!FitsIn(v.mountPath, sizeof pInfo->szVolPath) ||
            !FitsIn(v.devPath, sizeof pInfo->szDevPath)) {
            PLAT_ERR(kErrBufferTooSmall);
            return -1;
        }
        CopyOut(v.mountPath, pInfo->szVolPath, sizeof pInfo->szVolPath);
        CopyOut(v.devPath, pInfo->szDevPath, sizeof pInfo->szDevPath);
        pInfo->devKind = v.devKind;
        return 0;
    });
}
