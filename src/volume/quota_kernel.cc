#include "volume/quota_kernel.h"

#include <errno.h>
#include <linux/quota.h>
#include <sys/quota.h>
#include <sys/types.h>

#include "common/frame.h"

namespace orva {

int QuotaCtl(unsigned int cmd, const char *szDevPath, unsigned int id, void *addr) {
    // The kernel takes both as int and reads back the same bits.
    return quotactl(static_cast<int>(cmd), szDevPath, static_cast<int>(id),
                    static_cast<caddr_t>(addr));
}

void SetQuotaRequestError(int err, const char *file, int line) {
    int code;
    switch (err) {
    case ESRCH:
        code = kErrQuotaOff;
        break;
    case EINVAL:
        code = kErrQuotaInvalid;
        break;
    case ENOENT:
        code = kErrQuotaNoEntry;
        break;
    default:
        code = kErrQuotaOther;
        break;
    }
    OLIBCErrSetEx(code, file, line);
}

int ReadUserQuota(unsigned int uid, const char *szDevPath, ORVA_QUOTA *pQuota) {
    struct if_dqblk dq = {};
    if (QuotaCtl(kQuotaCmdGetQuota, szDevPath, uid, &dq) != 0) {
        // The plain read tells only "quotas off" from everything else.
        ORVA_ERR_SET(errno == ESRCH ? kErrQuotaOff : kErrQuotaOther);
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
