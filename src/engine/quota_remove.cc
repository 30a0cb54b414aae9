// Removing a share's store file. The quotas it configured stay in the
// filesystem; the share clean writes them away afterwards.

#include <errno.h>
#include <unistd.h>

#include <string>

#include "common/frame.h"
#include "orvaquota.h"
#include "orvaquota_db.h"
#include "store/store_files.h"

int ORVAQuotaUsrQuotaRemove(struct _tag_ORVASHARE *pShare) {
    if (!orva::IsUsableShare(pShare)) {
        ORVA_ERR_SET(orva::kErrBadArgument);
        return -1;
    }
    std::string path;
    if (!ORVAQuotaDB::PathGet(pShare, path)) return -1;
    // A share without a store is already where the removal would leave it.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return 0;
    ORVA_LOG("%s:%d Failed to remove %s (%m)", path.c_str());
    ORVA_ERR_SET(orva::kErrRemoveFailed);
    return -1;
}
