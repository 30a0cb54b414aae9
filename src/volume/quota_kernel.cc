/*
 * Translates kernel quota results for the volume functions: errno becomes a library error code,
 * and a 1536 KB hard limit is reported as 1.5 MB.
 */
#include "volume/quota_kernel.h"

#include <errno.h>
#include <linux/quota.h>
#include <sys/quota.h>
#include <sys/types.h>

#include "common/frame.h"

namespace orva {

void SetQuotaRequestError(int err, const char *file, int line) {
    OLIBCErrSetEx(QuotaRequestCode(err), file, line);
}

int ReadUserQuota(unsigned int uid, const char *szDevPath, ORVA_QUOTA *pQuota) {
    struct if_dqblk dq = {};
    if (QuotaCtl(kQuotaCmdGetQuota, szDevPath, uid, &dq) != 0) {
        // errno is read straight after the failed request, before another library call can
        // overwrite it.
        ORVA_ERR_SET(QuotaReadCode(errno));
        return -1;
    }
    // Block limits count KB; only the hard limit is the user's quota.
    pQuota->quota = dq.dqb_bhardlimit == 0
                        ? 0.0f
                        : ORVAUnitTrans(5, static_cast<float>(dq.dqb_bhardlimit));
    pQuota->used = dq.dqb_curspace;
    return 0;
}

}  // namespace orva
