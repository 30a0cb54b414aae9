// The effective-quota rule (effective_quota_rule.h) over the store's own
// queries for one user, and a user's configured quota beside the usage the
// filesystem reports.

#include <list>

#include "common/alloc_guard.h"
#include "common/frame.h"
#include "engine/effective_quota.h"
#include "orva_holders.h"
#include "orvacore.h"
#include "orvaquota.h"
#include "orvaquota_db.h"
#include "orvasdk.h"

namespace {

using UserHolder = orva::Owned<ORVAUSER, ORVAUserFree>;

// The rule needs an open store (else 0x2A00) and a user (else 0x0D00).
bool CanCalculate(const ORVAQuotaDB &store, const ORVAUSER *user) {
    if (!store.opened || store.db == nullptr) {
        ORVA_ERR_SET(orva::kErrOperationFailed);
        return false;
    }
    if (user == nullptr) {
        ORVA_ERR_SET(orva::kErrBadArgument);
        return false;
    }
    return true;
}

}  // namespace

namespace orva {

int StoreQueries::UserRow(unsigned int uid, unsigned long long &value) {
    return store_.Query(ORVAQuotaDB::DB_TABLE_USER, uid, value);
}

bool StoreQueries::GroupMax(const std::list<unsigned int> &gids, unsigned long long &value) {
    if (gids.size() <= kGroupMaxChunk) return store_.GetGrpQuota(gids, value) >= 0;
    // The largest of the chunks' largest is the largest of the whole list; a
    // chunk without rows answers 0, which no row's quota is below.
    unsigned long long largest = 0;
    const bool read = GuardAlloc(false, [&] {
        std::list<unsigned int> chunk;
        for (auto it = gids.begin(); it != gids.end();) {
            chunk.clear();
            for (size_t n = 0; n < kGroupMaxChunk && it != gids.end(); ++n, ++it) chunk.push_back(*it);
            unsigned long long part = 0;
            if (store_.GetGrpQuota(chunk, part) < 0) return false;
            if (part > largest) largest = part;
        }
        return true;
    });
    if (!read) return false;
    value = largest;
    return true;
}

}  // namespace orva

bool ORVAQuotaDB::CalculateUsrQuota(ORVAUSER *user, unsigned long long &value) {
    if (!CanCalculate(*this, user)) return false;
    orva::StoreQueries rows(*this);
    return orva::UserQuota(rows, *user, value);
}

bool ORVAQuotaDB::CalculateGrpQuota(ORVAUSER *user, unsigned long long &value) {
    if (!CanCalculate(*this, user)) return false;
    orva::StoreQueries rows(*this);
    return orva::GroupQuota(rows, *user, value);
}

int ORVAQuotaDB::GetUsrQuota(unsigned int uid, _tag_ORVA_QUOTA_ &record,
                             unsigned long long *groupValue) {
    if (!opened || db == nullptr) {
        ORVA_ERR_SET(orva::kErrOperationFailed);
        return -1;
    }
    UserHolder user;
    if (ORVAUserGetByUID(uid, user.out()) < 0 || !user) {
        ORVA_LOG("%s:%d Failed to get user by uid=%u [0x%04X %s:%d]", uid, ORVA_ERR_TRIPLE);
        return -1;
    }

    // The filesystem first: it gives the usage (and a limit that the store's
    // value replaces below).
    const int read = share != nullptr ? ORVAQuotaShareUserQuotaGet(share, user->name, &record)
                                      : ORVAQuotaGetByUID(uid, volume.devPath, &record);
    if (read != 0) {
        ORVA_LOG("%s:%d Failed to get quota for %s [0x%04X %s:%d]", user->name, ORVA_ERR_TRIPLE);
        return -1;
    }

    unsigned long long value = 0;
    if (Query(DB_TABLE_USER, uid, value) < 0) return -1;
    // The user's own configured quota, 0 without a row, whatever limit the
    // filesystem holds.
    record.quota = static_cast<float>(value);

    if (groupValue == nullptr) return 0;
    unsigned long long groupQuota = 0;
    if (!CalculateGrpQuota(user.get(), groupQuota)) return -1;
    *groupValue = groupQuota;
    return 0;
}
