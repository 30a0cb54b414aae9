// The effective-quota rule of a store: the group part, the largest quota among
// the groups a user belongs to.

#include <stdlib.h>

#include <list>
#include <new>

#include "common/frame.h"
#include "common/holders.h"
#include "orvacore.h"
#include "orvaquota_db.h"
#include "orvasdk.h"

namespace {

using StringList = orva::Owned<OLIBCSZLIST, OLIBCSzListFree>;

}  // namespace

bool ORVAQuotaDB::CalculateGrpQuota(ORVAUSER *user, unsigned long long &value) {
    if (!opened || db == nullptr) {
        ORVA_ERR_SET(orva::kErrOperationFailed);
        return false;
    }
    if (user == nullptr) {
        ORVA_ERR_SET(orva::kErrBadArgument);
        return false;
    }

    // Released on every way out.
    StringList groups(OLIBGroupInfoListGet(user->name, 0));
    if (!groups) {
        ORVA_LOG("%s:%d Failed to get groups of %s [0x%04X %s:%d]", user->name, ORVA_ERR_TRIPLE);
        return false;
    }
    if (groups->nItem <= 0) {
        value = 0;
        return true;
    }

    // Each entry begins with a gid in decimal. The conversion stops at the
    // first character that is not a digit and reports nothing, so an entry
    // without leading digits counts as gid 0.
    std::list<unsigned int> gids;
    try {
        for (int i = 0; i < groups->nItem; ++i) {
            const char *entry = groups->pszItem[i];
            gids.push_back(static_cast<unsigned int>(strtoul(entry != nullptr ? entry : "", nullptr, 10)));
        }
    } catch (const std::bad_alloc &) {
        ORVA_ERR_SET(orva::kErrOutOfMemory);
        return false;
    }

    // The largest quota wins, so repeated gids and ties change nothing, and a
    // group without a row adds nothing.
    return GetGrpQuota(gids, value) >= 0;
}
