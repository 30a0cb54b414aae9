/*
 * Passes quota requests to quotactl and translates errno into library codes; the mappers take
 * errno as an argument, so it must be handed over before another call changes it.
 */
#include "kernel_quota_request.h"

#include <errno.h>
#include <linux/quota.h>
#include <string.h>
#include <sys/quota.h>
#include <sys/types.h>

#include "common/frame.h"

namespace orva {

int QuotaCtl(unsigned int cmd, const char *szDevPath, unsigned int id, void *addr) {
    // The kernel takes both as int and reads back the same bits.
    return quotactl(static_cast<int>(cmd), szDevPath, static_cast<int>(id),
                    static_cast<caddr_t>(addr));
}

int QuotaRequestCode(int err) {
    switch (err) {
    case ESRCH:
        return kErrQuotaOff;
    case EINVAL:
        return kErrQuotaInvalid;
    case ENOENT:
        return kErrQuotaNoEntry;
    default:
        return kErrQuotaOther;
    }
}

int QuotaReadCode(int err) { return err == ESRCH ? kErrQuotaOff : kErrQuotaOther; }

int NextUserQuota(const char *szDevPath, unsigned int from, UserQuotaRecord *out) {
    struct if_nextdqblk d;
    memset(&d, 0, sizeof d);
    if (QuotaCtl(kQuotaCmdGetNextQuota, szDevPath, from, &d) != 0) {
        // Tested before QuotaRequestCode, which would turn the normal end of a listing into
        // kErrQuotaNoEntry.
        if (errno == ENOENT) return 0;
        ORVA_ERR_SET(QuotaRequestCode(errno));
        return -1;
    }
    // The id can be above from: asking from 1000 may return 1005, and a listing then continues at
    // 1006.
    out->uid = d.dqb_id;
    out->blockHardKB = d.dqb_bhardlimit;
    out->spaceBytes = d.dqb_curspace;
    return 1;
}

}  // namespace orva
