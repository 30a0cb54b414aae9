// The store's own queries as rows of the effective-quota rule
// (effective_quota_rule.h), one user at a time; the rows of both tables read
// at once for a list of users are in quota_db_dump.cc.
#ifndef ORVA_ENGINE_EFFECTIVE_QUOTA_H
#define ORVA_ENGINE_EFFECTIVE_QUOTA_H

#include <stddef.h>

#include <list>

#include "effective_quota_rule.h"

class ORVAQuotaDB;

namespace orva {

// Gids per group-maximum statement. The store's statement grows by one term
// per gid, and SQLite refuses an expression about 1,000 terms deep; 500 stays
// well inside that and inside the default number of parameters (999 in older
// SQLite builds).
constexpr size_t kGroupMaxChunk = 500;

// The store's own queries: Query on the user table, and the group maximum
// (GetGrpQuota of a list) asked in chunks of kGroupMaxChunk gids whose largest
// answer wins, so that a user in any number of groups gets the rule. A list
// that fits one chunk is one GetGrpQuota, as the store gives it; a failed
// chunk fails the whole.
class StoreQueries final : public QuotaRows {
public:
    explicit StoreQueries(ORVAQuotaDB &store) : store_(store) {}
    int UserRow(unsigned int uid, unsigned long long &value) override;
    bool GroupMax(const std::list<unsigned int> &gids, unsigned long long &value) override;

private:
    ORVAQuotaDB &store_;
};

}  // namespace orva

#endif
