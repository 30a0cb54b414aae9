// Removing the classic limits of a list of users on one volume.
#include <stdint.h>

#include "common/frame.h"
#include "orvaquota.h"

int ORVAQuotaClean(const unsigned int *pUid, unsigned long long count, const char *szDevPath) {
    ORVA_CHECK_ARG_SILENT(pUid != nullptr, -1);
    ORVA_CHECK_ARG_SILENT(szDevPath != nullptr, -1);

    // A zero limit is no limit; usage stays with the kernel.
    const ORVA_QUOTA zero = {0.0f, 0, 0};
    bool failed = false;
    for (unsigned long long i = 0; i < count; ++i) {
        // One flush for the whole list, after the loop.
        if (ORVAQuotaSetByUID(pUid[i], szDevPath, &zero, 0) < 0) {
            // The code stays; the location becomes ours, so that the line and
            // the error state name the clean.
            ORVA_ERR_RERAISE();
            ORVA_LOG("%s:%d failed to clean quota of uid [%u] in [%s][0x%04X %s:%d]", pUid[i],
                     szDevPath, ORVA_ERR_TRIPLE);
            failed = true;
        }
    }
    if (ORVAQuotaSync(0, szDevPath) < 0) {
        ORVA_ERR_RERAISE();
        ORVA_LOG("%s:%d failed to sync quota of [%s][0x%04X %s:%d]", szDevPath, ORVA_ERR_TRIPLE);
        return -1;
    }
    return failed ? -1 : 0;
}
