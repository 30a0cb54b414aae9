// What the cases judged by a kernel need of it: a block device with vfsv0 user
// quotas on, mounted on a volume of the platform, a second device whose quotas
// are off, and ways to read and set raw block limits and to give a uid usage
// that do not go through the library. The volume quota cases call the library;
// the quotactl facts send their requests with quotactl(2) itself. The
// simulator and a real kernel (under user-mode Linux) each provide a backend:
// tests/volume/sim_backend.cc and tests/kernel/kernel_backend.cc.
#ifndef ORVA_TESTS_VOLUME_QUOTA_BACKEND_H
#define ORVA_TESTS_VOLUME_QUOTA_BACKEND_H

#include <linux/quota.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/quota.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace orvatest {

struct BlockLimits {
    uint64_t softKB;
    uint64_t hardKB;
};

class QuotaBackend {
public:
    virtual ~QuotaBackend() = default;
    // Called before each case: quotas on, no limits for the test uids. A
    // backend that cannot have its devices fails the case (fatally).
    virtual void Prepare() = 0;
    // The device with quotas on, which the library is given.
    virtual std::string Device() = 0;
    // The directory the device is mounted on, a volume of the platform.
    virtual std::string MountPoint() = 0;
    // A device with vfsv0 quotas whose quotas are off.
    virtual std::string OffDevice() = 0;
    // Sets raw block limits of uid, as an administrator's tool would.
    virtual void SetLimits(uid_t uid, BlockLimits limits) = 0;
    // Reads raw block limits of uid, as a report tool shows them.
    virtual BlockLimits Limits(uid_t uid) = 0;
    // Switches user quotas on the device off or on.
    virtual void SetQuotaOn(bool on) = 0;
    // Gives uid about bytes of usage on Device; returns the usage in bytes
    // that the kernel charges for it.
    virtual uint64_t GiveUsage(unsigned int uid, size_t bytes) = 0;
    // The library's syslog lines since the last ClearLog, each without its
    // "unit:line " head and with every error triple read "[0xXXXX *]".
    virtual void ClearLog() = 0;
    virtual std::vector<std::string> LogMessages() = 0;
};

// Defined once per test binary: the backend its cases run against.
std::unique_ptr<QuotaBackend> MakeQuotaBackend();

// The request helpers of the quotactl facts. The library's own record marks
// both limits and both grace times valid (0x35).
constexpr unsigned kValidSetByLibrary = QIF_BLIMITS | QIF_ILIMITS | QIF_BTIME | QIF_ITIME;

inline int Quotactl(int cmd, const std::string &dev, unsigned id, void *addr, int type = USRQUOTA) {
    return quotactl(QCMD(cmd, type), dev.c_str(), static_cast<int>(id), static_cast<caddr_t>(addr));
}

// A record with both block limits kb, the rest zero.
inline if_dqblk Limits(uint64_t kb, unsigned valid = kValidSetByLibrary) {
    if_dqblk d;
    memset(&d, 0, sizeof d);
    d.dqb_bhardlimit = kb;
    d.dqb_bsoftlimit = kb;
    d.dqb_valid = valid;
    return d;
}

}  // namespace orvatest

#endif
