// Visiting every ext-family volume and every btrfs share of the system, or the
// store of each, one at a time.

#include <list>
#include <tr1/memory>

#include "common/alloc_guard.h"
#include "common/frame.h"
#include "orva_holders.h"
#include "orvaquota.h"
#include "orvaquota_db.h"
#include "orvastoragecore.h"
#include "store/store_files.h"

namespace {

using VolumeList = orva::Owned<ORVAVOLInfo, ORVAMountVolInfoFree>;
using ShareList = std::list<std::tr1::shared_ptr<void> >;

bool IsReady(const ORVAVOLInfo &vol) {
    return vol.mountReady != 0 && vol.volumeReady != 0 && vol.fsType >= 1;
}

// The shares of one btrfs volume. Only this volume's list is held, and it goes
// before the walk moves on, so the walk's memory does not grow with the number
// of volumes. False (logged) when the shares cannot be listed.
bool WalkShares(WalkerIface &walker, const ORVAVOLInfo &vol, bool openStores) {
    ShareList shares;
    // The listing lets std::bad_alloc out: then the records wrapped so far are
    // released with the list, and the walk goes on with the next volume as
    // after any other listing failure.
    const bool listed =
        orva::GuardAlloc(false, [&] { return ORVABtrfsShareEnum(vol.mountPath, shares); });
    if (!listed) {
        ORVA_LOG("%s:%d Failed to enum Btrfs shares on %s [0x%04X %s:%d]", vol.mountPath,
                 ORVA_ERR_TRIPLE);
        return false;
    }
    for (const std::tr1::shared_ptr<void> &entry : shares) {
        auto *share = static_cast<_tag_ORVASHARE *>(entry.get());
        if (!openStores) {
            walker(share);
            continue;
        }
        // One store open at a time: each is closed before the next opens.
        ORVAQuotaDB store;
        if (store.Open(share)) walker(store);
        store.Close();
    }
    return true;
}

}  // namespace

WalkerIface::WalkerIface() {}

WalkerIface::~WalkerIface() {}

void WalkerIface::operator()(_tag_ORVASHARE *) {}

void WalkerIface::operator()(ORVAVOLInfo *) {}

void WalkerIface::operator()(ORVAQuotaDB &) {}

void ORVAQuotaDBWalk(WalkerIface &walker, bool openStores) {
    VolumeList volumes(ORVAMountVolInfoEnum(0, 2));
    for (ORVAVOLInfo *vol = volumes.get(); vol != nullptr; vol = vol->next) {
        if (!IsReady(*vol)) continue;
        // The kind of store the volume carries decides what is visited; a kind
        // switched off on this system visits nothing.
        switch (orva::StoreKindOf(vol->fsType)) {
            case orva::StoreKind::kVolume:
                if (openStores) {
                    ORVAQuotaDB store;
                    if (store.Open(vol)) walker(store);
                    store.Close();
                } else {
                    walker(vol);
                }
                break;
            case orva::StoreKind::kShare:
                WalkShares(walker, *vol, openStores);
                break;
            case orva::StoreKind::kNone:
                break;
        }
    }
}
