// Setting one user's classic quota.
#include <errno.h>
#include <linux/quota.h>
#include <stdint.h>
#include <string.h>
#include <sys/types.h>

#include "common/frame.h"
#include "orvaquota.h"
#include "volume/quota_kernel.h"

int ORVAQuotaSetByUID(unsigned int uid, const char *szDevPath, const ORVA_QUOTA *pQuota,
                      int sync) {
    ORVA_CHECK_ARG(szDevPath != nullptr, "((void *)0) != szDevPath", -1);
    ORVA_CHECK_ARG(0 < strlen(szDevPath), "0 < strlen(szDevPath)", -1);
    ORVA_CHECK_ARG(pQuota != nullptr, "((void *)0) != pQuota", -1);
    ORVA_CHECK_ARG(0 <= pQuota->quota, "0 <= pQuota->quota", -1);

    // 4096 GB: below it the limit in KB stays under 2^32.
    if (pQuota->quota >= ORVAUnitTrans(3, 4096.0f)) {
        ORVA_ERR_SET(orva::kErrQuotaExceeded);
        return -1;
    }
    const uint32_t limitKB = static_cast<uint32_t>(ORVAUnitTrans(4, pQuota->quota));

    // Both block limits get the same value; inode limits and grace times are
    // cleared; usage is not among the valid fields, so the kernel keeps it.
    struct if_dqblk dq = {};
    dq.dqb_bhardlimit = limitKB;
    dq.dqb_bsoftlimit = limitKB;
    dq.dqb_valid = QIF_BLIMITS | QIF_ILIMITS | QIF_BTIME | QIF_ITIME;
    if (orva::QuotaCtl(orva::kQuotaCmdSetQuota, szDevPath, uid, &dq) < 0) {
        orva::SetQuotaRequestError(errno, ORVA_UNIT, __LINE__);
        return -1;
    }
    if (sync != 0 && ORVAQuotaSync(0, szDevPath) != 0) {
        // The new limit is in force; the sync's code stays in the error state.
        return -1;
    }
    return 0;
}
