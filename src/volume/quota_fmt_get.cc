// The quota format in use on a device.
#include <errno.h>
#include <linux/quota.h>
#include <stdint.h>
#include <sys/quota.h>
#include <sys/types.h>

#include "common/frame.h"
#include "orvaquota.h"
#include "volume/quota_kernel.h"

int ORVAQuotaFmtGet(const char *szDevPath) {
    uint32_t fmt = 0;
    if (quotactl(QCMD(Q_GETFMT, USRQUOTA), szDevPath, 0, reinterpret_cast<caddr_t>(&fmt)) != 0) {
        orva::SetQuotaRequestError(errno, ORVA_UNIT, __LINE__);
        return -1;
    }
    return static_cast<int>(fmt);
}
