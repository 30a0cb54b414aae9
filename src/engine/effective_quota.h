// The effective-quota rule over the rows of one store, written once for both
// ways of reading them: the store's own queries (one user at a time) and the
// rows of both tables read at once for a list of users (quota_db_dump.cc).
//
// The rule for a user who is not an administrator: the user's own row, else
// the largest quota among the rows of the user's groups, else 0 (no limit).
// Administrators are the writer's business (DumpEffectiveUsrQuota), not the
// rule's.
#ifndef ORVA_ENGINE_EFFECTIVE_QUOTA_H
#define ORVA_ENGINE_EFFECTIVE_QUOTA_H

#include <stddef.h>

#include <list>

class ORVAQuotaDB;
struct ORVAUSER;

namespace orva {

// Where the rule reads a store's rows.
class QuotaRows {
public:
    // The user's own row: 1 with its quota in value, 0 without a row (value
    // 0), -1 on failure with the error state set.
    virtual int UserRow(unsigned int uid, unsigned long long &value) = 0;
    // The largest quota among the rows of gids (not empty), 0 when none has a
    // row. False on failure with the error state set; value is then not
    // necessarily left alone.
    virtual bool GroupMax(const std::list<unsigned int> &gids, unsigned long long &value) = 0;

protected:
    ~QuotaRows() = default;
};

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

// The user's own row, else GroupQuota. value is written on success only.
bool UserQuota(QuotaRows &rows, const ORVAUSER &user, unsigned long long &value);
// The largest quota among the rows of the user's groups (the platform's group
// list of the user's name), 0 without any. Logs "Failed to get groups of ..."
// when the list cannot be had. value is written on success only.
bool GroupQuota(QuotaRows &rows, const ORVAUSER &user, unsigned long long &value);

}  // namespace orva

#endif
