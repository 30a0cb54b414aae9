// The kernel quota interface as the volume functions use it: the requests and
// errno table of kernel_quota_request.h, a failed request recorded in the error
// state, and the plain read in MB.
#ifndef ORVA_VOLUME_QUOTA_KERNEL_H
#define ORVA_VOLUME_QUOTA_KERNEL_H

#include "kernel_quota_request.h"
#include "orvaquota.h"

namespace orva {

// Records QuotaRequestCode(err) for a failed quota request of a setter, sync
// or format query; file and line name the caller.
void SetQuotaRequestError(int err, const char *file, int line);

// Reads uid's user quota on szDevPath into *pQuota (limit in MB, usage in
// bytes); 0 or -1 with 0x9100 (ESRCH) or 0x8100 set. *pQuota is written only on
// success.
int ReadUserQuota(unsigned int uid, const char *szDevPath, ORVA_QUOTA *pQuota);

}  // namespace orva

#endif
