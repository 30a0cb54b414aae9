// Dropping everything that one share's store configures: the store is
// replaced by an empty one, and every user it named is written with what an
// empty store gives, no limit.

#include "engine/id_collector.h"
#include "common/frame.h"
#include "orvaquota.h"
#include "orvaquota_db.h"
#include "store/store_files.h"

int ORVAQuotaShareQuotaClean(struct _tag_ORVASHARE *pShare) {
    if (!orva::IsUsableShare(pShare)) {
        ORVA_ERR_SET(orva::kErrBadArgument);
        return -1;
    }
    ORVAQuotaDB store;
    if (!store.Open(pShare)) return -1;
    // The names come first: once the store is gone nothing tells who had a
    // limit here.
    orva::engine::Collector users, groups;
    if (!orva::engine::CollectStoreIds(store, *pShare, &users, &groups)) return -1;
    if (!store.Close()) return -1;
    if (ORVAQuotaUsrQuotaRemove(pShare) < 0) return -1;
    // A new, empty store: every named user's effective quota is now 0.
    if (!store.Open(pShare)) return -1;
    orva::engine::WriteCollected(store, users, groups);
    return 0;
}
