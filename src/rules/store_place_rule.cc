/*
 * Looks up a share's volume and judges by its filesystem type whose store applies.
 */
#include "store_place_rule.h"

namespace orva {

bool GoverningStore(const ORVASHARE &share, bool extStores, bool btrfsStores,
                    ShareStorePlace *place) {
    ShareStorePlace found;
    if (ORVAMountVolInfoGet(share.path, &found.volume) < 0) return false;
    // False for kNone as well as kShare, so false alone does not prove a share store is supported.
    found.byVolume = StoreKindOf(found.volume.fsType, extStores, btrfsStores) == StoreKind::kVolume;
    *place = found;
    return true;
}

}  // namespace orva
