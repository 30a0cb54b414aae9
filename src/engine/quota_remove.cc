// Removing a share's store file. The quotas it configured stay in the
// filesystem; the share clean writes them away afterwards.

#include <errno.h>

#include <string>

#include "common/frame.h"
#include "orvaquota.h"
#include "orvaquota_db.h"
#include "store_dir_rule.h"
#include "store/store_files.h"

int ORVAQuotaUsrQuotaRemove(struct _tag_ORVASHARE *pShare) {
    // A share path that is not absolute would be taken from the caller's
    // current directory, and the unlink would reach whatever lies there.
    if (!orva::IsUsableShare(pShare) || pShare->path[0] != '/') {
        ORVA_ERR_SET(orva::kErrBadArgument);
        return -1;
    }
    std::string path;
    if (!ORVAQuotaDB::PathGet(pShare, path)) return -1;
    // Share users can put a link in place of the share's "@eaDir" (or of
    // anything below the share directory): the store is reached from the share
    // directory without following one, so a removal never reaches another
    // share's store. A share without a store is already where the removal
    // would leave it.
    if (orva::RemoveStoreFile(pShare->path, path) == 0) return 0;
    ORVA_LOG("%s:%d Failed to remove %s (%m)", path.c_str());
    ORVA_ERR_SET(orva::kErrRemoveFailed);
    return -1;
}
