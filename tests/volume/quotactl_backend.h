// What the shared quotactl facts need of a kernel: a block device with vfsv0
// user quotas on, one whose quotas are off, and a way to give a uid usage on
// the first. The cases send their requests with quotactl(2) itself; the
// simulator (preloaded) or a real kernel (under user-mode Linux) answers.
#ifndef ORVA_TESTS_VOLUME_QUOTACTL_BACKEND_H
#define ORVA_TESTS_VOLUME_QUOTACTL_BACKEND_H

#include <stddef.h>
#include <stdint.h>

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

}  // namespace orvatest

#endif
