// The kernel's user quota requests (quotactl(2)) as the library's volume
// functions and the administrator's tool make them, and the one table that
// maps a failed request's errno to the library's error code.
#ifndef ORVA_RULES_KERNEL_QUOTA_REQUEST_H
#define ORVA_RULES_KERNEL_QUOTA_REQUEST_H

#include <stdint.h>

namespace orva {

// User quota command words of quotactl(2), as QCMD(command, USRQUOTA) gives
// them. Written out unsigned: QCMD shifts into the sign bit of an int.
constexpr unsigned int kQuotaCmdSync = 0x80000100u;   // Q_SYNC; the type goes in the low byte
constexpr unsigned int kQuotaCmdGetFmt = 0x80000400u; // Q_GETFMT
constexpr unsigned int kQuotaCmdGetQuota = 0x80000700u;
constexpr unsigned int kQuotaCmdSetQuota = 0x80000800u;
constexpr unsigned int kQuotaCmdGetNextQuota = 0x80000900u;

// quotactl with an unsigned command word.
int QuotaCtl(unsigned int cmd, const char *szDevPath, unsigned int id, void *addr);

// The code of a failed quota request of a setter, sync, format query or
// listing: ESRCH 0x9100, EINVAL 0x9200, ENOENT 0x0700, anything else 0x8100.
int QuotaRequestCode(int err);
// The code of a failed plain read (Q_GETQUOTA), which tells only "quotas off"
// (ESRCH, 0x9100) from everything else (0x8100).
int QuotaReadCode(int err);

// One user's record as the kernel keeps it: the hard block limit in KB (0 =
// no limit) and the bytes in use.
struct UserQuotaRecord {
    unsigned int uid = 0;
    uint64_t blockHardKB = 0;
    uint64_t spaceBytes = 0;
};

// The record of the first uid at or above from that holds one on szDevPath
// (Q_GETNEXTQUOTA): 1 with it in *out, 0 when there is none (ENOENT; nothing
// set), -1 with QuotaRequestCode's code set. *out is written with 1 only.
int NextUserQuota(const char *szDevPath, unsigned int from, UserQuotaRecord *out);

}  // namespace orva

#endif
