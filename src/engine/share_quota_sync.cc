// Writing again everything that one share's store configures.

#include "common/frame.h"
#include "engine/id_collector.h"
#include "orvaquota.h"
#include "orvaquota_db.h"
#include "store/store_files.h"

int ORVAQuotaShareQuotaSync(struct _tag_ORVASHARE *pShare) {
    if (!orva::IsUsableShare(pShare)) {
        ORVA_ERR_SET(orva::kErrBadArgument);
        return -1;
    }
    ORVAQuotaDB store;
    if (!store.Open(pShare)) {
        ORVA_LOG("%s:%d Failed to open quota DB for %s [0x%04X %s:%d]", pShare->name,
                 ORVA_ERR_TRIPLE);
        return -1;
    }
    orva::engine::Collector users, groups;
    if (!orva::engine::CollectStoreIds(store, *pShare, &users, &groups)) return -1;
    // Users whose write fails are logged by the writers; the sync still
    // counts as done, since every other user was written.
    orva::engine::WriteCollected(store, users, groups);
    return 0;
}
