// Listing the configured quotas of a share or a volume into the caller's map.
// No store is created: without one the map stays as it was. The share and
// volume forms are one algorithm over the target's type.

#include <map>

#include "common/alloc_guard.h"
#include "common/frame.h"
#include "engine/store_target.h"
#include "orvaquota_db.h"

namespace {

using orva::engine::OpenExistingStore;
using orva::engine::StoreLocation;
using orva::engine::StoreLookup;

// The row visitor that fills a map: each row sets the entry of its id,
// inserting it or replacing the value there. The map stays the caller's.
template <typename Map>
class Collector : public ORVAQuotaDB::Callback {
public:
    explicit Collector(Map &map) : map_(map) {}
    ~Collector() override {}
    int Run(unsigned int id, unsigned long long quota) override {
        map_[id] = quota;
        return 0;
    }

private:
    Map &map_;
};

using QuotaMap = std::map<unsigned int, unsigned long long>;

template <typename Target>
int QuotaEnum(Target *target, ORVAQuotaDB::DB_TABLE table, QuotaMap &quotas) {
    if (!orva::engine::IsUsableTarget(target)) {
        ORVA_ERR_SET(orva::kErrBadArgument);
        return -1;
    }
    StoreLocation loc;
    ORVAQuotaDB store;
    const StoreLookup found = OpenExistingStore(target, &loc, store);
    if (found != StoreLookup::kOpen) return found == StoreLookup::kNoStore ? 0 : -1;
    Collector<QuotaMap> collector(quotas);
    // When the map cannot take another entry, the entries already set stay.
    return orva::GuardAlloc(-1, [&] { return store.ForEach(table, collector) ? 0 : -1; });
}

}  // namespace

int ORVAQuotaUsrQuotaEnum(_tag_ORVASHARE *share, QuotaMap &quotas) {
    return QuotaEnum(share, ORVAQuotaDB::DB_TABLE_USER, quotas);
}

int ORVAQuotaUsrQuotaEnum(ORVAVOLInfo *vol, QuotaMap &quotas) {
    return QuotaEnum(vol, ORVAQuotaDB::DB_TABLE_USER, quotas);
}

int ORVAQuotaGrpQuotaEnum(_tag_ORVASHARE *share, QuotaMap &quotas) {
    return QuotaEnum(share, ORVAQuotaDB::DB_TABLE_GROUP, quotas);
}

int ORVAQuotaGrpQuotaEnum(ORVAVOLInfo *vol, QuotaMap &quotas) {
    return QuotaEnum(vol, ORVAQuotaDB::DB_TABLE_GROUP, quotas);
}
