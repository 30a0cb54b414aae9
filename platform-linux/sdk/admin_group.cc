// OLIBGroupIsAdminGroupMem: membership of the administrators' group, whose name
// is the setting admin_group of platform.conf ("administrators" without it).
// The user's primary group counts.
#include <errno.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/api.h"
#include "internal/test_hooks.h"
#include "internal/conf_file.h"
#include "internal/guard.h"
#include "internal/plat_errors.h"
#include "orvasdk.h"
#include "sdk/nss_lookup.h"

using namespace orvaplat;

namespace {
constexpr const char kAdminGroupKey[] = "admin_group";
constexpr const char kAdminGroupDefault[] = "administrators";
}  // namespace

ORVAPLAT_API int OLIBGroupIsAdminGroupMem(const char *szUser, int flags) {
    ORVAPLAT_FAULT_POINT(-1);
    (void)flags;
    if (szUser == nullptr || *szUser == '\0') {
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    return Guarded(-1, [&] {
        UserEntry user;
        if (!FoundOrFail(UserByName(szUser, user), kErrNoSuchUser)) return -1;
        GroupEntry admins;
        Lookup found = GroupByName(PlatformSetting(kAdminGroupKey, kAdminGroupDefault), admins);
        if (found == Lookup::kMissing) return 0;  // no such group on this system: nobody is in it
        if (!FoundOrFail(found, kErrOperationFailed)) return -1;
        if (user.gid == admins.gid) return 1;
        if (std::find(admins.members.begin(), admins.members.end(), user.name) !=
            admins.members.end()) {
            return 1;
        }
        std::vector<gid_t> gids;
        if (!GroupsOfUser(user, gids)) {
            PLAT_ERR(kErrOperationFailed);
            return -1;
        }
        return std::find(gids.begin(), gids.end(), admins.gid) != gids.end() ? 1 : 0;
    });
}
