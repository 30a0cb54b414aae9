#include "effective_quota_rule.h"

#include <stdlib.h>

#include "common/alloc_guard.h"
#include "common/frame.h"
#include "orva_holders.h"
#include "orvacore.h"

namespace orva {

namespace {

using StringList = Owned<OLIBCSZLIST, OLIBCSzListFree>;

}  // namespace

bool UserGids(const ORVAUSER &user, std::list<unsigned int> &gids) {
    // Released on every way out.
    StringList groups(OLIBGroupInfoListGet(user.name, 0));
    if (!groups) return false;
    std::list<unsigned int> parsed;
    const bool listed = GuardAlloc(false, [&] {
        for (int i = 0; i < groups->nItem; ++i) {
            const char *entry = groups->pszItem[i];
            parsed.push_back(static_cast<unsigned int>(strtoul(entry != nullptr ? entry : "", nullptr, 10)));
        }
        return true;
    });
    if (!listed) return false;
    gids.swap(parsed);
    return true;
}

bool IsAdministrator(const ORVAUSER &user) { return OLIBGroupIsAdminGroupMem(user.name, 1) == 1; }

bool UserQuota(QuotaRows &rows, const ORVAUSER &user, unsigned long long &value) {
    // A row that cannot be read fails here rather than falling through to the
    // groups: the user's own setting must never be replaced by a guess.
    unsigned long long row = 0;
    const int own = rows.UserRow(user.uid, row);
    if (own < 0) return false;
    if (own == 1) {
        value = row;
        return true;
    }
    return GroupQuota(rows, user, value);
}

bool GroupQuota(QuotaRows &rows, const ORVAUSER &user, unsigned long long &value) {
    std::list<unsigned int> gids;
    if (!UserGids(user, gids)) {
        ORVA_LOG("%s:%d Failed to get groups of %s [0x%04X %s:%d]", user.name, ORVA_ERR_TRIPLE);
        return false;
    }
    if (gids.empty()) {
        value = 0;
        return true;
    }
    // The largest quota wins, so repeated gids and ties change nothing, and a
    // group without a row adds nothing.
    unsigned long long largest = 0;
    if (!rows.GroupMax(gids, largest)) return false;
    value = largest;
    return true;
}

EffectiveQuotaResult EffectiveQuota(QuotaRows &rows, const ORVAUSER &user, bool keepOwnRows,
                                    unsigned long long &value) {
    // Administrators are never limited, whatever the store says of them.
    if (IsAdministrator(user)) {
        value = 0;
        return EffectiveQuotaResult::kWrite;
    }
    if (keepOwnRows) {
        // A user whose own row decides the quota is not affected by a change
        // of group rows.
        unsigned long long own = 0;
        if (rows.UserRow(user.uid, own) == 1) return EffectiveQuotaResult::kKeep;
    }
    unsigned long long quota = 0;
    if (!UserQuota(rows, user, quota)) return EffectiveQuotaResult::kFailed;
    value = quota;
    return EffectiveQuotaResult::kWrite;
}

}  // namespace orva
