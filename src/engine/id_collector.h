// The ids that a store names, for the share sync and clean: a row visitor that
// keeps every id it is handed, apart from the enumerators' map collector.
#ifndef ORVA_ENGINE_ID_COLLECTOR_H
#define ORVA_ENGINE_ID_COLLECTOR_H

#include <list>

#include "orvaquota_db.h"
#include "orvasdk.h"

namespace orva {
namespace engine {

// Appends the id of every row to its list, in the order the rows come, and
// lets the iteration go on over all of them.
class Collector : public ORVAQuotaDB::Callback {
public:
    Collector();
    ~Collector() override;
    int Run(unsigned int id, unsigned long long quota) override;
    const std::list<unsigned int> &ids() const { return ids_; }

private:
    std::list<unsigned int> ids_;
};

// The uids of the user rows and the gids of the group rows of an open store.
// False when a table cannot be walked, logged with the share's name.
bool CollectStoreIds(ORVAQuotaDB &store, const ORVASHARE &share, Collector *users,
                     Collector *groups);

// Writes the effective quota of every collected user, then of the members of
// every collected group (those without a row of their own). The writers log
// their own failures; nothing is reported here.
void WriteCollected(ORVAQuotaDB &store, const Collector &users, const Collector &groups);

}  // namespace engine
}  // namespace orva

#endif
