// What the shared volume quota cases need of a kernel: a block device with
// user quotas in the vfsv0 format, mounted, and a way to read and set raw block limits
// that does not go through the library. The simulator and a real kernel (under
// user-mode Linux) each provide one.
#ifndef ORVA_TESTS_VOLUME_QUOTA_BACKEND_H
#define ORVA_TESTS_VOLUME_QUOTA_BACKEND_H

#include <stdint.h>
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
    // Called before each case: quotas on, no limits for the test uids.
    virtual void Prepare() = 0;
    // The device path the library is given.
    virtual std::string Device() = 0;
    // The directory the device is mounted on, a volume of the platform.
    virtual std::string MountPoint() = 0;
    // Sets raw block limits of uid, as an administrator's tool would.
    virtual void SetLimits(uid_t uid, BlockLimits limits) = 0;
    // Reads raw block limits of uid, as a report tool shows them.
    virtual BlockLimits Limits(uid_t uid) = 0;
    // Switches user quotas on the device off or on.
    virtual void SetQuotaOn(bool on) = 0;
    // The library's syslog lines since the last ClearLog, each without its
    // "unit:line " head and with every error triple read "[0xXXXX *]".
    virtual void ClearLog() = 0;
    virtual std::vector<std::string> LogMessages() = 0;
};

// Defined once per test binary: the backend its cases run against.
std::unique_ptr<QuotaBackend> MakeQuotaBackend();

}  // namespace orvatest

#endif
