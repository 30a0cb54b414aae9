// Where the per-share and per-volume functions find a target's store without
// creating it, and what the getters read when there is none.
#ifndef ORVA_ENGINE_STORE_TARGET_H
#define ORVA_ENGINE_STORE_TARGET_H

#include <string>

#include "orvaquota.h"
#include "orvaquota_db.h"
#include "orvasdk.h"
#include "orvastoragecore.h"
#include "store/store_files.h"

namespace orva {
namespace engine {

// A target the functions can work with: a volume record, or a share record
// with a name and a path. Anything else is refused with 0x0D00.
inline bool IsUsableTarget(const ORVAVOLInfo *vol) { return vol != nullptr; }
inline bool IsUsableTarget(const ORVASHARE *share) { return IsUsableShare(share); }

// The store file of a target, as Open of the same target would use it.
struct StoreLocation {
    std::string path;
    // A share on an ext-family volume: it has no store of its own, its
    // volume's store governs it, and the volume below is that volume.
    bool volumeOfShare = false;
    ORVAVOLInfo volume{};
};

// The volume store of vol (PathGet of the volume). The target is usable.
bool LocateStore(ORVAVOLInfo *vol, StoreLocation *loc);
// For a share: the volume's store when the share lies on a volume whose store
// governs its shares (the rule that Open follows), else the share's own store
// file. The volume of the share that cannot be determined is logged; false.
bool LocateStore(ORVASHARE *share, StoreLocation *loc);

// True when the store file is there. Only a file that is certainly absent
// counts as no store; when existence cannot be told the caller goes on to open
// it, so that the failure is reported rather than read as nothing configured.
bool StoreExists(const StoreLocation &loc);

// The usage of uid in the target's filesystem when there is no store: for a
// volume (or a share governed by its volume) the classic quota of the volume's
// device, for a btrfs share its user quota in the share directory. 0 on
// success; the reader's failure otherwise.
int ReadUsageWithoutStore(ORVAVOLInfo *vol, const StoreLocation &loc, unsigned int uid,
                          ORVA_QUOTA *record);
int ReadUsageWithoutStore(ORVASHARE *share, const StoreLocation &loc, unsigned int uid,
                          ORVA_QUOTA *record);

// What a reader finds of a target's store.
enum class StoreLookup {
    kFailed,   // the store's place or the store itself could not be had
    kNoStore,  // there is none; nothing was created
    kOpen,     // the store is open in the handle
};

// Opens the target's store in store if there is one, never creating it. loc
// tells where it is (or would be).
template <typename Target>
StoreLookup OpenExistingStore(Target *target, StoreLocation *loc, ORVAQuotaDB &store) {
    if (!LocateStore(target, loc)) return StoreLookup::kFailed;
    if (!StoreExists(*loc)) return StoreLookup::kNoStore;
    return store.Open(target) ? StoreLookup::kOpen : StoreLookup::kFailed;
}

}  // namespace engine
}  // namespace orva

#endif
