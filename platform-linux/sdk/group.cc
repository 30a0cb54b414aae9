// Groups: ORVAGroupGetByGID, ORVAGroupFree, ORVAGroupListMember and
// OLIBGroupInfoListGet. Membership counts the primary group as well as the
// supplementary lists, as the system itself does.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "internal/api.h"
#include "internal/test_hooks.h"
#include "internal/guard.h"
#include "internal/plat_errors.h"
#include "orvasdk.h"
#include "sdk/nss_lookup.h"

using namespace orvaplat;

ORVAPLAT_API void ORVAGroupFree(ORVAGROUP *pGroup) {
    if (pGroup == nullptr) return;
    free(pGroup->name);
    free(pGroup);
    RecordBack();
}

// *ppGroup receives a new record; on failure it is not written.
ORVAPLAT_API int ORVAGroupGetByGID(unsigned int gid, ORVAGROUP **ppGroup) {
    ORVAPLAT_FAULT_POINT(-1);
    if (ppGroup == nullptr) {
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    return Guarded(-1, [&] {
        GroupEntry group;
        if (!FoundOrFail(GroupByGid(gid, group), kErrNoSuchGroup)) return -1;
        auto *rec = static_cast<ORVAGROUP *>(calloc(1, sizeof(ORVAGROUP)));
        char *name = strdup(group.name.c_str());
        if (rec == nullptr || name == nullptr) {
            free(rec);
            free(name);
            PLAT_ERR(kErrOutOfMemory);
            return -1;
        }
        rec->name = name;
        rec->gid = group.gid;
        *ppGroup = rec;
        RecordOut();
        return 0;
    });
}

// The group's member list first, then the users whose primary group it is and
// who are not listed already.
ORVAPLAT_API int ORVAGroupListMember(const char *szGroup, POLIBCSZLIST *ppList) {
    ORVAPLAT_FAULT_POINT(-1);
    if (szGroup == nullptr || *szGroup == '\0' || ppList == nullptr || *ppList == nullptr) {
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    return Guarded(-1, [&] {
        GroupEntry group;
        if (!FoundOrFail(GroupByName(szGroup, group), kErrNoSuchGroup)) return -1;
        std::vector<std::string> primary;
        if (!UsersWithPrimaryGroup(group.gid, primary)) {
            PLAT_ERR(kErrOperationFailed);
            return -1;
        }
        // The list as the database gives it; a primary member once, and only
        // when not listed. A set of the names pushed keeps that test constant
        // in cost, so large groups cost their size, not its square.
        std::unordered_set<std::string> pushed(group.members.begin(), group.members.end());
        for (const std::string &n : group.members) {
            if (OLIBCSzListPush(ppList, n.c_str()) < 0) return -1;
        }
        for (const std::string &n : primary) {
            if (!pushed.insert(n).second) continue;
            if (OLIBCSzListPush(ppList, n.c_str()) < 0) return -1;
        }
        return 0;
    });
}

ORVAPLAT_API POLIBCSZLIST OLIBGroupInfoListGet(const char *szUser, int flags) {
    ORVAPLAT_FAULT_POINT(nullptr);
    (void)flags;
    if (szUser == nullptr || *szUser == '\0') {
        PLAT_ERR(kErrBadArgument);
        return nullptr;
    }
    return Guarded<POLIBCSZLIST>(nullptr, [&]() -> POLIBCSZLIST {
        UserEntry user;
        if (!FoundOrFail(UserByName(szUser, user), kErrNoSuchUser)) return nullptr;
        std::vector<gid_t> gids;
        if (!GroupsOfUser(user, gids)) {
            PLAT_ERR(kErrOperationFailed);
            return nullptr;
        }
        POLIBCSZLIST list = OLIBCSzListAlloc(static_cast<int>(gids.size()));
        if (list == nullptr) return nullptr;
        for (gid_t g : gids) {
            if (OLIBCSzListPush(&list, std::to_string(g).c_str()) < 0) {
                OLIBCSzListFree(list);
                return nullptr;
            }
        }
        return list;
    });
}
