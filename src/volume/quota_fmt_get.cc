// The quota format in use on a device.
#include <errno.h>
#include <stdint.h>

#include "common/frame.h"
#include "orvaquota.h"
#include "volume/quota_kernel.h"

int ORVAQuotaFmtGet(const char *szDevPath) {
    uint32_t fmt = 0;
    if (orva::QuotaCtl(orva::kQuotaCmdGetFmt, szDevPath, 0, &fmt) != 0) {
        orva::SetQuotaRequestError(errno, ORVA_UNIT, __LINE__);
        return -1;
    }
    return static_cast<int>(fmt);
}
