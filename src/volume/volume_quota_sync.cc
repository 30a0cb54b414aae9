// Flushing a device's quota state.
#include <errno.h>

#include "common/frame.h"
#include "orvaquota.h"
#include "volume/quota_kernel.h"

int ORVAQuotaSync(int type, const char *szDevPath) {
    ORVA_CHECK_ARG_SILENT(szDevPath != nullptr, -1);
    // Only the low 8 bits of the type count.
    if (orva::QuotaCtl(orva::kQuotaCmdSync | (static_cast<unsigned int>(type) & 0xFFu), szDevPath,
                       0, nullptr) < 0) {
        orva::SetQuotaRequestError(errno, ORVA_UNIT, __LINE__);
        return -1;
    }
    return 0;
}
