// Which kind of store a volume carries, and which store governs a share: the
// rule that opening a store follows, and that the library's getters and the
// administrator's tool follow to find the same store without creating it.
#ifndef ORVA_RULES_STORE_PLACE_RULE_H
#define ORVA_RULES_STORE_PLACE_RULE_H

#include "orvasdk.h"
#include "orvastoragecore.h"

namespace orva {

enum class StoreKind {
    kNone,    // no store here: another filesystem, or the kind is switched off
    kVolume,  // the volume's own store (ext family, classic quotas supported)
    kShare,   // a store per share (btrfs, share user quotas supported)
};

inline bool IsExtFamily(int fsType) {
    return fsType == ORVA_FSTYPE_EXT3 || fsType == ORVA_FSTYPE_EXT4;
}

// The kind of store that a volume of fsType carries, with volume stores
// (extStores) and share stores (btrfsStores) on or off as the library found
// them when it was loaded (ORVAQuotaDB::SupportExtQuota, SupportBtrfsQuota).
inline StoreKind StoreKindOf(int fsType, bool extStores, bool btrfsStores) {
    if (IsExtFamily(fsType)) return extStores ? StoreKind::kVolume : StoreKind::kNone;
    if (fsType == ORVA_FSTYPE_BTRFS) return btrfsStores ? StoreKind::kShare : StoreKind::kNone;
    return StoreKind::kNone;
}

// Where the store that governs a share lies.
struct ShareStorePlace {
    ORVAVOLInfo volume{};   // the volume of the share's path
    bool byVolume = false;  // the volume's store governs the share; else its own
};

// The volume of the share's path (ORVAMountVolInfoGet) and whether that
// volume's store governs the share: where the volume carries a volume store
// (StoreKindOf gives kVolume) the share has none of its own. False, with the
// platform's code in the error state and nothing logged, when the volume
// cannot be had; *place is written on success only.
bool GoverningStore(const ORVASHARE &share, bool extStores, bool btrfsStores,
                    ShareStorePlace *place);

}  // namespace orva

#endif
