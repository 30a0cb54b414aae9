// Writing effective quotas from an open store into its filesystem: a list of
// users (Flush writes every listed user, Refresh leaves users with a row of
// their own alone), and the members of one group.

#include <stddef.h>
#include <stdint.h>

#include <list>

#include "common/alloc_guard.h"
#include "common/frame.h"
#include "engine/effective_quota.h"
#include "orva_holders.h"
#include "orvacore.h"
#include "orvaquota.h"
#include "orvaquota_db.h"
#include "orvasdk.h"
#include "store/quota_db_snapshot.h"

namespace {

using GroupHolder = orva::Owned<ORVAGROUP, ORVAGroupFree>;
using StringList = orva::Owned<OLIBCSZLIST, OLIBCSzListFree>;
using UserHolder = orva::Owned<ORVAUSER, ORVAUserFree>;

// Quota type 0 of the kernel quota interface: user quotas.
constexpr int kUserQuotaType = 0;

// Writes one user's effective quota into the filesystem of the store: the
// share's user quota for a share store, the volume's classic quota for a
// volume store. The volume write asks for no sync; the caller syncs once after
// the whole list. 0 on success.
int WriteEffectiveQuota(const ORVAQuotaDB &store, const ORVAUSER &user, unsigned long long quota) {
    if (store.share != nullptr) return ORVAQuotaShareUserQuotaSet(store.share, user.name, quota);
    ORVA_QUOTA record{};
    record.quota = static_cast<float>(quota);
    return ORVAQuotaSetByUID(user.uid, store.volume.devPath, &record, 0);
}

// Rows of the store a listed user may cost before reading both tables whole
// stops paying: a row read in one statement costs about a fiftieth of a
// one-row query with its own statement and lock (less where system calls are
// slow, since the query takes and drops the lock each time), and a listed
// user costs one to three such queries. Beyond this, or for a single user,
// the store's own queries are cheaper: a user set in a store of 100,000 rows
// must not read them all.
constexpr size_t kRowsPerListedUser = 64;

// The rows for a list of users. On first use, a list of more than one user
// reads both tables into memory once (one read transaction, two statements);
// a store too large for the list, or one that cannot be read whole or holds
// rows the snapshot does not take, is read with the store's own queries, user
// by user, exactly as for one user, and reports its failures there.
class ListRows final : public orva::QuotaRows {
public:
    ListRows(ORVAQuotaDB &store, size_t listed) : store_(store), queries_(store), listed_(listed) {}

    int UserRow(unsigned int uid, unsigned long long &value) override {
        return Whole() ? snapshot_.UserRow(uid, value) : queries_.UserRow(uid, value);
    }
    bool GroupMax(const std::list<unsigned int> &gids, unsigned long long &value) override {
        if (!Whole()) return queries_.GroupMax(gids, value);
        value = snapshot_.GroupMax(gids);
        return true;
    }

private:
    enum class State { kUnread, kWhole, kQueries };
    bool Whole() {
        if (state_ == State::kUnread) {
            const size_t maxRows =
                listed_ > SIZE_MAX / kRowsPerListedUser ? SIZE_MAX : listed_ * kRowsPerListedUser;
            state_ = listed_ > 1 &&
                             snapshot_.Read(store_, maxRows) == orva::StoreSnapshot::Load::kRead
                         ? State::kWhole
                         : State::kQueries;
        }
        return state_ == State::kWhole;
    }

    ORVAQuotaDB &store_;
    orva::StoreQueries queries_;
    orva::StoreSnapshot snapshot_;
    size_t listed_;
    State state_ = State::kUnread;
};

// The one-uid forms build their list here, so that a failed allocation is a
// failure of the call rather than an exception out of the library.
template <typename Dump>
bool DumpOne(unsigned int uid, Dump dump) {
    std::list<unsigned int> uids;
    const bool listed = orva::GuardAlloc(false, [&] {
        uids.push_back(uid);
        return true;
    });
    return listed && dump(uids);
}

}  // namespace

bool ORVAQuotaDB::DumpEffectiveUsrQuota(const std::list<unsigned int> &uids, bool includeUserRows) {
    if (!opened || db == nullptr) {
        ORVA_ERR_SET(orva::kErrOperationFailed);
        return false;
    }
    if (uids.empty()) return true;

    // Read only once a listed user needs the store: a list of users that
    // carry no quota, or of administrators, reads nothing.
    ListRows rows(*this, uids.size());
    // One user's failure never stops the loop; it only makes the result false.
    bool ok = true;
    for (unsigned int uid : uids) {
        if (!ORVAQuotaIsUidConfigurable(uid)) continue;

        UserHolder user;
        if (ORVAUserGetByUID(uid, user.out()) < 0 || !user) {
            ORVA_LOG("%s:%d Failed to get user by uid=%u [0x%04X %s:%d]", uid, ORVA_ERR_TRIPLE);
            ok = false;
            continue;
        }

        unsigned long long quota = 0;
        // Refresh keeps users whose own row decides: a change of group rows
        // does not affect them.
        const orva::EffectiveQuotaResult result =
            orva::EffectiveQuota(rows, *user.get(), !includeUserRows, quota);
        if (result == orva::EffectiveQuotaResult::kKeep) continue;
        if (result == orva::EffectiveQuotaResult::kFailed) {
            ORVA_LOG("%s:%d Failed to calculate quota for %s [0x%04X %s:%d]", user->name,
                     ORVA_ERR_TRIPLE);
            ok = false;
            continue;
        }

        if (WriteEffectiveQuota(*this, *user.get(), quota) != 0) {
            ORVA_LOG("%s:%d Failed to dump quota for %s [0x%04X %s:%d]", user->name, ORVA_ERR_TRIPLE);
            ok = false;
        }
    }

    // One sync of the volume's user quotas for the whole list, also when every
    // user was skipped or failed; a failed sync is reported but leaves the
    // users' writes as they went.
    if (share == nullptr && ORVAQuotaSync(kUserQuotaType, volume.devPath) < 0) {
        ORVA_LOG("%s:%d Failed to sync quota on %s [0x%04X %s:%d]", volume.devPath, ORVA_ERR_TRIPLE);
    }
    return ok;
}

bool ORVAQuotaDB::Flush(const std::list<unsigned int> &uids) {
    return DumpEffectiveUsrQuota(uids, true);
}

bool ORVAQuotaDB::Flush(unsigned int uid) {
    return DumpOne(uid, [this](const std::list<unsigned int> &uids) { return Flush(uids); });
}

bool ORVAQuotaDB::Refresh(const std::list<unsigned int> &uids) {
    return DumpEffectiveUsrQuota(uids, false);
}

bool ORVAQuotaDB::Refresh(unsigned int uid) {
    return DumpOne(uid, [this](const std::list<unsigned int> &uids) { return Refresh(uids); });
}

bool ORVAQuotaMemberQuotaRefresh(ORVAQuotaDB &db, unsigned int gid) {
    StringList members(OLIBCSzListAlloc(1024));
    if (!members) return false;

    GroupHolder group;
    if (ORVAGroupGetByGID(gid, group.out()) < 0 || !group) {
        ORVA_LOG("%s:%d Failed to get group by gid=%u [0x%04X %s:%d]", gid, ORVA_ERR_TRIPLE);
        return false;
    }
    // The platform may move the list while it fills it; the holder follows.
    if (ORVAGroupListMember(group->name, members.inout()) < 0) {
        ORVA_LOG("%s:%d Failed to enum members of %s [0x%04X %s:%d]", group->name, ORVA_ERR_TRIPLE);
        return false;
    }

    std::list<unsigned int> uids;
    const bool listed = orva::GuardAlloc(false, [&] {
        for (int i = 0; members && i < members->nItem; ++i) {
            const char *name = members->pszItem[i] != nullptr ? members->pszItem[i] : "";
            unsigned int uid = 0;
            if (ORVAUserGetUGID(name, &uid, nullptr) < 0) {
                // A member that cannot be resolved is left out; the others
                // are still refreshed.
                ORVA_LOG("%s:%d Failed to get uid of %s [0x%04X %s:%d]", name, ORVA_ERR_TRIPLE);
                continue;
            }
            uids.push_back(uid);
        }
        return true;
    });
    if (!listed) return false;
    return db.Refresh(uids);
}
