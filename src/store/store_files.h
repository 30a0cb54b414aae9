// What the store units share inside the library: the names of the two kinds of
// store file, made once when the library is loaded, which kind of store a
// volume carries, and the buffers of the share look-ups.
#ifndef ORVA_STORE_STORE_FILES_H
#define ORVA_STORE_STORE_FILES_H

#include <stddef.h>

#include <string>

#include "common/holders.h"
#include "orvaquota_db.h"
#include "orvasdk.h"

namespace orva {

constexpr size_t kDirBufSize = 4096;        // a share's directory
constexpr size_t kShareNameBufSize = 493;   // a share's name

using ShareHolder = Owned<ORVASHARE, ORVAShareFree>;

enum class StoreKind {
    kNone,    // no store here: another filesystem, or the kind is switched off
    kVolume,  // the volume's own store (ext family, classic quotas supported)
    kShare,   // a store per share (btrfs, share user quotas supported)
};

inline bool IsExtFamily(int fsType) {
    return fsType == ORVA_FSTYPE_EXT3 || fsType == ORVA_FSTYPE_EXT4;
}

// The kind of store that a volume of fsType carries on this system.
inline StoreKind StoreKindOf(int fsType) {
    if (IsExtFamily(fsType)) return ORVAQuotaDB::SupportExtQuota ? StoreKind::kVolume : StoreKind::kNone;
    if (fsType == ORVA_FSTYPE_BTRFS) {
        return ORVAQuotaDB::SupportBtrfsQuota ? StoreKind::kShare : StoreKind::kNone;
    }
    return StoreKind::kNone;
}

// A share record the store layer can work with: one with a name and a path. A
// record without either is refused as a bad argument, never read.
inline bool IsUsableShare(const ORVASHARE *share) {
    return share != nullptr && share->name != nullptr && share->path != nullptr;
}

extern const std::string kShareStoreFileName;   // "ORVA@.quota", in a share's "@eaDir"
extern const std::string kVolumeStoreFileName;  // "orvaquota.db", at a volume's mount point

}  // namespace orva

#endif
