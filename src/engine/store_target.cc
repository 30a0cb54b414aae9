/*
 * Turns a volume or share into the path of its store, and reads usage straight from the filesystem
 * when no store is there. LocateStore has to fill the StoreLocation first. For a share it also
 * records the governing volume, which ReadUsageWithoutStore then uses to pick the device's quota
 * over the share directory's.
 */
#include "engine/store_target.h"

#include <errno.h>
#include <unistd.h>

#include "btrfs/share_user_quota_common.h"
#include "common/frame.h"
#include "orvaquota_db.h"
#include "store/store_files.h"

namespace orva {
namespace engine {

bool LocateStore(ORVAVOLInfo *vol, StoreLocation *loc) {
    return ORVAQuotaDB::PathGet(vol, loc->path);
}

bool LocateStore(ORVASHARE *share, StoreLocation *loc) {
    ShareStorePlace place;
    if (!GoverningStore(*share, ORVAQuotaDB::SupportExtQuota, ORVAQuotaDB::SupportBtrfsQuota,
                        &place)) {
        ORVA_LOG("%s:%d Failed to get volume info of %s [0x%04X %s:%d]", share->path,
                 ORVA_ERR_TRIPLE);
        return false;
    }
    // Where the volume carries the store, the share has none of its own, and
    // looking for one in its "@eaDir" would never find what the setters wrote.
    if (place.byVolume) {
        if (!ORVAQuotaDB::PathGet(&place.volume, loc->path)) return false;
        // The flag and the volume are set together, since ReadUsageWithoutStore takes devPath from
        // the volume whenever the flag is true.
        loc->volumeOfShare = true;
        loc->volume = place.volume;
        return true;
    }
    return ORVAQuotaDB::PathGet(share, loc->path);
}

bool StoreExists(const StoreLocation &loc) {
    errno = 0;
    // A parent directory that denies search gives EACCES and so true; only ENOENT gives false.
    return ::access(loc.path.c_str(), F_OK) == 0 || errno != ENOENT;
}

int ReadUsageWithoutStore(ORVAVOLInfo *vol, const StoreLocation &, unsigned int uid,
                          ORVA_QUOTA *record) {
    return ORVAQuotaGetByUID(uid, vol->devPath, record);
}

int ReadUsageWithoutStore(ORVASHARE *share, const StoreLocation &loc, unsigned int uid,
                          ORVA_QUOTA *record) {
    if (loc.volumeOfShare) return ORVAQuotaGetByUID(uid, loc.volume.devPath, record);
    btrfs::ShareDir dir;
    if (!btrfs::ResolveShareUserDir(*share, &dir)) return -1;
    return ORVAQuotaShareUserQuotaGetByUID(dir.path, uid, record);
}

}  // namespace engine
}  // namespace orva
