/*
 * Decides by filesystem type whether a quota tool must run, and folds the result into an outcome
 * for the caller to log.
 */
#include "volume/quota_tool.h"

#include "orvacore.h"
#include "orvastoragecore.h"

namespace orva {

QuotaToolOutcome RunQuotaTool(const char *szMountPoint, char *const argv[], int *fsType) {
    *fsType = ORVAGetFSType(szMountPoint, 0);
    // *fsType is already set here, so a caller can log it even on refusal.
    switch (*fsType) {
    case ORVA_FSTYPE_EXT3:
    case ORVA_FSTYPE_EXT4:
        return OLIBCExecv(argv[0], argv, 1) == 0 ? QuotaToolOutcome::kDone
                                                 : QuotaToolOutcome::kToolFailed;
    case ORVA_FSTYPE_BTRFS:
        // Btrfs quotas are switched by the btrfs commands.
        return QuotaToolOutcome::kDone;
    default:
        return QuotaToolOutcome::kRefused;
    }
}

}  // namespace orva
