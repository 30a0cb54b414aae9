// Reading the configured quotas of a share or a volume. Neither getter creates
// a store: without one the user getter answers from the filesystem and the
// group getters report nothing configured. The share and volume forms are one
// algorithm over the target's type.

#include <list>

#include "common/frame.h"
#include "engine/store_target.h"
#include "orvaquota.h"
#include "orvaquota_db.h"

namespace {

using orva::engine::OpenExistingStore;
using orva::engine::ReadUsageWithoutStore;
using orva::engine::StoreLocation;
using orva::engine::StoreLookup;

template <typename Target>
int UsrQuotaGet(Target *target, unsigned int uid, ORVA_QUOTA &record,
                unsigned long long *groupValue) {
    if (!orva::engine::IsUsableTarget(target)) {
        ORVA_ERR_SET(orva::kErrBadArgument);
        return -1;
    }
    StoreLocation loc;
    ORVAQuotaDB store;
    switch (OpenExistingStore(target, &loc, store)) {
        case StoreLookup::kFailed:
            return -1;
        case StoreLookup::kNoStore:
            // Nothing is configured: the usage as the filesystem reports it,
            // and no quota of the user's own or of the groups.
            if (ReadUsageWithoutStore(target, loc, uid, &record) != 0) return -1;
            record.quota = 0;
            if (groupValue != nullptr) *groupValue = 0;
            return 0;
        case StoreLookup::kOpen:
            break;
    }
    return store.GetUsrQuota(uid, record, groupValue) == 0 ? 0 : -1;
}

bool IsEmptyGroupArgument(unsigned int) { return false; }
bool IsEmptyGroupArgument(const std::list<unsigned int> &gids) { return gids.empty(); }

// Gids is one gid or a list of them; the store's GetGrpQuota of the same form
// answers. Without a store value is left as it was.
template <typename Target, typename Gids>
int GrpQuotaGet(Target *target, const Gids &gids, unsigned long long &value) {
    if (!orva::engine::IsUsableTarget(target) || IsEmptyGroupArgument(gids)) {
        ORVA_ERR_SET(orva::kErrBadArgument);
        return -1;
    }
    StoreLocation loc;
    ORVAQuotaDB store;
    const StoreLookup found = OpenExistingStore(target, &loc, store);
    if (found != StoreLookup::kOpen) return found == StoreLookup::kNoStore ? 0 : -1;
    return store.GetGrpQuota(gids, value) < 0 ? -1 : 0;
}

}  // namespace

int ORVAQuotaUsrQuotaGet(_tag_ORVASHARE *share, unsigned int uid, _tag_ORVA_QUOTA_ &record,
                         unsigned long long *groupValue) {
    return UsrQuotaGet(share, uid, record, groupValue);
}

int ORVAQuotaUsrQuotaGet(ORVAVOLInfo *vol, unsigned int uid, _tag_ORVA_QUOTA_ &record,
                         unsigned long long *groupValue) {
    return UsrQuotaGet(vol, uid, record, groupValue);
}

int ORVAQuotaGrpQuotaGet(_tag_ORVASHARE *share, unsigned int gid, unsigned long long &value) {
    return GrpQuotaGet(share, gid, value);
}

int ORVAQuotaGrpQuotaGet(ORVAVOLInfo *vol, unsigned int gid, unsigned long long &value) {
    return GrpQuotaGet(vol, gid, value);
}

int ORVAQuotaGrpQuotaGet(_tag_ORVASHARE *share, const std::list<unsigned int> &gids,
                         unsigned long long &value) {
    return GrpQuotaGet(share, gids, value);
}

int ORVAQuotaGrpQuotaGet(ORVAVOLInfo *vol, const std::list<unsigned int> &gids,
                         unsigned long long &value) {
    return GrpQuotaGet(vol, gids, value);
}
