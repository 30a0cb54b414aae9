// Preparing a volume's classic quotas: fresh quota files, then quotas on.
#include "common/frame.h"
#include "orvaquota.h"

int ORVAQuotaInit(const char *szMountPoint) {
    if (szMountPoint == nullptr) {
        ORVA_LOG("%s:%d [0x%04X %s:%d]Bad mount path '%s'", ORVA_ERR_TRIPLE, "");
        return -1;
    }
    // Quotas are not switched on over quota files that could not be built.
    if (ORVAQuotaCheck(szMountPoint) < 0) {
        ORVA_LOG("%s:%d [0x%04X %s:%d]Failed to quotacheck '%s'", ORVA_ERR_TRIPLE, szMountPoint);
        return -1;
    }
    if (ORVAQuotaOn(szMountPoint) < 0) {
        ORVA_LOG("%s:%d [0x%04X %s:%d]Failed to quotaon '%s'", ORVA_ERR_TRIPLE, szMountPoint);
        return -1;
    }
    return 0;
}
