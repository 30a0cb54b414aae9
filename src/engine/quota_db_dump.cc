// Writing effective quotas from an open store into its filesystem: a list of
// users (Flush writes every listed user, Refresh leaves users with a row of
// their own alone), and the members of one group.

#include <list>
#include <new>

#include "common/frame.h"
#include "common/holders.h"
#include "orvacore.h"
#include "orvaquota.h"
#include "orvaquota_db.h"
#include "orvasdk.h"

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

// The one-uid forms build their list here, so that a failed allocation is a
// failure of the call rather than an exception out of the library.
template <typename Dump>
bool DumpOne(unsigned int uid, Dump dump) {
    std::list<unsigned int> uids;
    try {
        uids.push_back(uid);
    } catch (const std::bad_alloc &) {
        ORVA_ERR_SET(orva::kErrOutOfMemory);
        return false;
    }
    return dump(uids);
}

}  // namespace

bool ORVAQuotaDB::DumpEffectiveUsrQuota(const std::list<unsigned int> &uids, bool includeUserRows) {
    if (!opened || db == nullptr) {
        ORVA_ERR_SET(orva::kErrOperationFailed);
        return false;
    }
    if (uids.empty()) return true;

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
        // Administrators are never limited, whatever the store says of them;
        // a failed membership test counts as not being one.
        if (OLIBGroupIsAdminGroupMem(user->name, 1) != 1) {
            if (!includeUserRows) {
                // A user whose own row decides the quota is not affected by a
                // change of group rows. A query that fails does not skip the
                // user: the calculation below reads the row again and reports.
                unsigned long long own = 0;
                if (Query(DB_TABLE_USER, uid, own) == 1) continue;
            }
            if (!CalculateUsrQuota(user.get(), quota)) {
                ORVA_LOG("%s:%d Failed to calculate quota for %s [0x%04X %s:%d]", user->name,
                         ORVA_ERR_TRIPLE);
                ok = false;
                continue;
            }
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
    try {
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
    } catch (const std::bad_alloc &) {
        ORVA_ERR_SET(orva::kErrOutOfMemory);
        return false;
    }
    return db.Refresh(uids);
}
