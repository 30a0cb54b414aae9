#include "engine/id_collector.h"

#include "common/alloc_guard.h"
#include "common/frame.h"

namespace orva {
namespace engine {

Collector::Collector() {}

Collector::~Collector() {}

int Collector::Run(unsigned int id, unsigned long long) {
    ids_.push_back(id);
    return 0;
}

namespace {

// ForEach with the collector; an id that cannot be kept for want of memory
// fails the walk of the table.
bool Collect(ORVAQuotaDB &store, ORVAQuotaDB::DB_TABLE table, Collector *collector) {
    return GuardAlloc(false, [&] { return store.ForEach(table, *collector); });
}

}  // namespace

bool CollectStoreIds(ORVAQuotaDB &store, const ORVASHARE &share, Collector *users,
                     Collector *groups) {
    if (!Collect(store, ORVAQuotaDB::DB_TABLE_USER, users) ||
        !Collect(store, ORVAQuotaDB::DB_TABLE_GROUP, groups)) {
        ORVA_LOG("%s:%d Failed to enum quota DB for %s [0x%04X %s:%d]", share.name, ORVA_ERR_TRIPLE);
        return false;
    }
    return true;
}

void WriteCollected(ORVAQuotaDB &store, const Collector &users, const Collector &groups) {
    store.Flush(users.ids());
    for (unsigned int gid : groups.ids()) ORVAQuotaMemberQuotaRefresh(store, gid);
}

}  // namespace engine
}  // namespace orva
