// Configuring a quota in a share or a volume: the row is changed in the store
// (which is created when missing) and the effective quotas that the change
// affects are written into the filesystem. The share and volume forms are one
// algorithm over the target's type.

#include "common/frame.h"
#include "engine/store_target.h"
#include "orvaquota.h"
#include "orvaquota_db.h"

namespace {

template <typename Target>
int UsrQuotaSet(Target *target, unsigned int uid, unsigned long long quotaMB) {
    // A uid that may not carry a quota is refused before anything is opened,
    // so no store is created for it.
    if (!orva::engine::IsUsableTarget(target) || !ORVAQuotaIsUidConfigurable(uid)) {
        ORVA_ERR_SET(orva::kErrBadArgument);
        return -1;
    }
    ORVAQuotaDB store;
    if (!store.Open(target)) return -1;
    // A quota of 0 deletes the row: the user falls back to the group rule,
    // and the flush writes what that gives.
    if (store.Modify(ORVAQuotaDB::DB_TABLE_USER, uid, quotaMB) != 0) return -1;
    // The row stays changed when the write fails; the next flush retries it.
    return store.Flush(uid) ? 0 : -1;
}

template <typename Target>
int GrpQuotaSet(Target *target, unsigned int gid, unsigned long long quotaMB) {
    if (!orva::engine::IsUsableTarget(target)) {
        ORVA_ERR_SET(orva::kErrBadArgument);
        return -1;
    }
    ORVAQuotaDB store;
    if (!store.Open(target)) return -1;
    if (store.Modify(ORVAQuotaDB::DB_TABLE_GROUP, gid, quotaMB) != 0) return -1;
    // Members with a row of their own are not affected by a group's quota.
    return ORVAQuotaMemberQuotaRefresh(store, gid) ? 0 : -1;
}

}  // namespace

int ORVAQuotaUsrQuotaSet(_tag_ORVASHARE *share, unsigned int uid, unsigned long long quotaMB) {
    return UsrQuotaSet(share, uid, quotaMB);
}

int ORVAQuotaUsrQuotaSet(ORVAVOLInfo *vol, unsigned int uid, unsigned long long quotaMB) {
    return UsrQuotaSet(vol, uid, quotaMB);
}

int ORVAQuotaGrpQuotaSet(_tag_ORVASHARE *share, unsigned int gid, unsigned long long quotaMB) {
    return GrpQuotaSet(share, gid, quotaMB);
}

int ORVAQuotaGrpQuotaSet(ORVAVOLInfo *vol, unsigned int gid, unsigned long long quotaMB) {
    return GrpQuotaSet(vol, gid, quotaMB);
}
