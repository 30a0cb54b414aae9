// Removing the quotas of a list of users on every volume of the system: the
// classic clean on each volume that is not btrfs, the platform's user quota
// clean request on each btrfs volume.
#include <fcntl.h>
#include <sys/ioctl.h>

#include <cstring>

#include "btrfs/btrfs_ioctl.h"
#include "common/frame.h"
#include "orva_holders.h"
#include "orvaquota.h"
#include "orvastoragecore.h"

using orva::UniqueFd;
using orva::btrfs::BTRFS_IOC_USRQUOTA_CLEAN;
using orva::btrfs::UsrquotaCleanRecord;

namespace {

using VolumeList = orva::Owned<ORVAVOLInfo, ORVAMountVolInfoFree>;

// Sends the clean request for every uid on the btrfs volume mounted at
// vol.mountPath. Returns false when a request failed; a mount path that cannot
// be opened is logged and counts as no failure.
bool CleanBtrfsVolume(const ORVAVOLInfo &vol, const unsigned int *uid,
                      unsigned long long count) {
    UniqueFd fd(open(vol.mountPath, O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        ORVA_ERR_SET(orva::kErrOpenFailed);
        ORVA_LOG("%s:%d Failed to open [%s][0x%04X %s:%d]", vol.mountPath, ORVA_ERR_TRIPLE);
        return true;
    }
    bool ok = true;
    for (unsigned long long i = 0; i < count; ++i) {
        UsrquotaCleanRecord rec;
        std::memset(&rec, 0, sizeof(rec));
        rec.uid = uid[i];  // zero-extended
        if (ioctl(fd.get(), BTRFS_IOC_USRQUOTA_CLEAN, &rec) != 0) {
            ORVA_ERR_SET(orva::kErrOperationFailed);
            ORVA_LOG("%s:%d ioctl failed, path=[%s], uid=[%llu][0x%04X %s:%d]", vol.mountPath,
                     static_cast<unsigned long long>(rec.uid), ORVA_ERR_TRIPLE);
            ok = false;
        }
    }
    return ok;
}

}  // namespace

int ORVAQuotaCleanAllVols(const unsigned int *uid, unsigned long long count) {
    ORVA_CHECK_ARG(uid != nullptr, "((void *)0) != uid", -1);

    VolumeList volumes(ORVAMountVolInfoEnum(0, 2));
    if (!volumes) return 0;  // no volumes, or none could be listed

    int result = 0;
    for (const ORVAVOLInfo *vol = volumes.get(); vol != nullptr; vol = vol->next) {
        if (vol->volumeReady == 0) continue;
        if (vol->fsType != ORVA_FSTYPE_BTRFS) {
            if (ORVAQuotaClean(uid, count, vol->devPath) == -1) {
                ORVA_LOG("%s:%d Failed to clean quota on %s, errno=0x%X", vol->devPath,
                         OLIBCErrGet());
                result = -1;
            }
            continue;
        }
        if (vol->mountReady == 0) continue;
        if (!CleanBtrfsVolume(*vol, uid, count)) result = -1;
    }
    return result;
}
