// The effective-quota rule over the rows of one store, written once for the
// library's writers (Flush, Refresh, the member refresh, the per-user getters)
// and for the administrator's tool (explain, verify, report, dry runs), so that
// what the tool says a user gets is what a write gives the user.
//
// For a user who is not an administrator: the user's own row, else the largest
// quota among the rows of the user's groups (the platform's group list of the
// user's name), else 0 (no limit). Administrators get 0 whatever the rows say.
#ifndef ORVA_RULES_EFFECTIVE_QUOTA_RULE_H
#define ORVA_RULES_EFFECTIVE_QUOTA_RULE_H

#include <list>

#include "orvasdk.h"

namespace orva {

// Where the rule reads a store's rows: the store's own queries, the rows of
// both tables read at once, or rows a caller holds in memory.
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

// The gids of the platform's group list of the user's name, in its order.
// Each entry begins with a gid in decimal; the conversion stops at the first
// character that is not a digit and reports nothing, so an entry without
// leading digits, or a null entry, counts as gid 0. False (nothing logged, the
// platform's code in the error state, 0x0200 when memory runs out) when the
// list cannot be had; gids is then left as it was.
bool UserGids(const ORVAUSER &user, std::list<unsigned int> &gids);

// True when the user is an administrator; a failed membership test counts as
// not being one.
bool IsAdministrator(const ORVAUSER &user);

// The user's own row, else GroupQuota. value is written on success only.
bool UserQuota(QuotaRows &rows, const ORVAUSER &user, unsigned long long &value);
// The largest quota among the rows of the user's groups (UserGids), 0 without
// any. Logs "Failed to get groups of ..." when the list cannot be had. value
// is written on success only.
bool GroupQuota(QuotaRows &rows, const ORVAUSER &user, unsigned long long &value);

// What a writer does for one user.
enum class EffectiveQuotaResult {
    kWrite,   // value is the user's effective quota
    kKeep,    // keepOwnRows and the user has a row of their own: left as it is
    kFailed,  // the rule could not be applied (logged by UserQuota's reads); error state set
};
// The effective quota of user: 0 for an administrator, else UserQuota. With
// keepOwnRows (a refresh after a change of group rows) a user whose own row
// decides is kKeep instead; a query of that row that fails does not keep the
// user: UserQuota reads the row again and reports. value is written with
// kWrite only.
EffectiveQuotaResult EffectiveQuota(QuotaRows &rows, const ORVAUSER &user, bool keepOwnRows,
                                    unsigned long long &value);

}  // namespace orva

#endif
