// What the shared quotactl facts need of a kernel: a block device with vfsv0
// user quotas on, one whose quotas are off, and a way to give a uid usage on
// the first. The cases send their requests with quotactl(2) itself; the
// simulator (preloaded) or a real kernel (under user-mode Linux) answers.
#ifndef ORVA_TESTS_VOLUME_QUOTACTL_BACKEND_H
#define ORVA_TESTS_VOLUME_QUOTACTL_BACKEND_H

#include <linux/quota.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/quota.h>

#include <memory>
#include <string>

namespace orvatest {

class QuotactlBackend {
public:
    virtual ~QuotactlBackend() = default;
    // Called before each case; a backend that cannot run skips the case.
    virtual void Prepare() = 0;
    virtual std::string OnDevice() = 0;
    virtual std::string OffDevice() = 0;
    // Gives uid about bytes of usage on OnDevice; returns the usage in bytes
    // that the kernel charges for it.
    virtual uint64_t GiveUsage(unsigned int uid, size_t bytes) = 0;
};

// Defined once per test binary: the backend its facts run against.
std::unique_ptr<QuotactlBackend> MakeQuotactlBackend();

// The request helpers of the facts. The library's own record marks both limits
// and both grace times valid (0x35).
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
