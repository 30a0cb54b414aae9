// Flushing a device's quota state.
#include <errno.h>
#include <linux/quota.h>
#include <sys/quota.h>
#include <sys/types.h>

#include "common/frame.h"
#include "orvaquota.h"
#include "volume/quota_kernel.h"

int ORVAQuotaSync(int type, const char *szDevPath) {
    ORVA_CHECK_ARG_SILENT(szDevPath != nullptr, -1);
    // QCMD keeps only the low 8 bits of the type.
    if (quotactl(QCMD(Q_SYNC, type), szDevPath, 0, nullptr) < 0) {
        orva::SetQuotaRequestError(errno, ORVA_UNIT, __LINE__);
        return -1;
    }
    return 0;
}
