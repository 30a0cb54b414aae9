// The kernel quota interface as the volume functions use it: user quota
// requests on a block device, and the mapping of their errno to error codes.
#ifndef ORVA_VOLUME_QUOTA_KERNEL_H
#define ORVA_VOLUME_QUOTA_KERNEL_H

#include "orvaquota.h"

namespace orva {

// User quota command words of quotactl(2), as QCMD(command, USRQUOTA) gives
// them. Written out unsigned: QCMD shifts into the sign bit of an int.
constexpr unsigned int kQuotaCmdSync = 0x80000100u;   // Q_SYNC; the type goes in the low byte
constexpr unsigned int kQuotaCmdGetFmt = 0x80000400u; // Q_GETFMT
constexpr unsigned int kQuotaCmdGetQuota = 0x80000700u;
constexpr unsigned int kQuotaCmdSetQuota = 0x80000800u;

// quotactl with an unsigned command word.
int QuotaCtl(unsigned int cmd, const char *szDevPath, unsigned int id, void *addr);

// Records the code for a failed quota request of a setter, sync or format
// query: ESRCH 0x9100, EINVAL 0x9200, ENOENT 0x0700, anything else 0x8100.
// file and line name the caller.
void SetQuotaRequestError(int err, const char *file, int line);

// Reads uid's user quota on szDevPath into *pQuota (limit in MB, usage in
// bytes); 0 or -1 with 0x9100 (ESRCH) or 0x8100 set. *pQuota is written only on
// success.
int ReadUserQuota(unsigned int uid, const char *szDevPath, ORVA_QUOTA *pQuota);

}  // namespace orva

#endif
