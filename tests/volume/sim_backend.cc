// The simulator as the backend of the cases judged by a kernel.
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "kernelsim.h"
#include "quota_backend.h"
#include "world.h"

namespace orvatest {
namespace {

class SimBackend : public QuotaBackend {
public:
    void Prepare() override {
        ASSERT_EQ(ksim_reset(), 0);
        ASSERT_EQ(ksim_quota_add_device(kDev, 2, 1), 0);
        // A directory of the test's private area mounted as the device: the
        // platform stand-in finds the volume in the mount table.
        const char *base = getenv("ORVA_TEST_WORLD");
        ASSERT_NE(base, nullptr);
        mount_ = std::string(base) + "/cases-volume";
        ASSERT_TRUE(mkdir(mount_.c_str(), 0755) == 0 || errno == EEXIST) << mount_;
        ASSERT_EQ(ksim_mount_add(kDev, mount_.c_str(), "ext4"), 0);
        ASSERT_EQ(ksim_quota_add_device(kOff, 2, 0), 0);
    }
    std::string Device() override { return kDev; }
    std::string MountPoint() override { return mount_; }
    std::string OffDevice() override { return kOff; }
    void SetLimits(uid_t uid, BlockLimits limits) override {
        ksim_dqblk rec = {};
        ksim_quota_get(kDev, uid, &rec);
        rec.dqb_bsoftlimit = limits.softKB;
        rec.dqb_bhardlimit = limits.hardKB;
        ASSERT_EQ(ksim_quota_put(kDev, uid, &rec), 0);
    }
    BlockLimits Limits(uid_t uid) override {
        ksim_dqblk rec = {};
        EXPECT_GE(ksim_quota_get(kDev, uid, &rec), 0);
        return {rec.dqb_bsoftlimit, rec.dqb_bhardlimit};
    }
    void SetQuotaOn(bool on) override { ASSERT_EQ(ksim_quota_set_on(kDev, on ? 1 : 0), 0); }
    // The simulator charges exactly what it is told.
    uint64_t GiveUsage(unsigned int uid, size_t bytes) override {
        ksim_dqblk rec = {};
        ksim_quota_get(kDev, uid, &rec);
        rec.dqb_curspace = bytes;
        rec.dqb_curinodes = 1;
        EXPECT_EQ(ksim_quota_put(kDev, uid, &rec), 0);
        return bytes;
    }
    void ClearLog() override { ClearLogs(); }
    std::vector<std::string> LogMessages() override { return Messages(); }

private:
    static constexpr const char *kDev = "/dev/sim-cases";
    static constexpr const char *kOff = "/dev/sim-cases-off";
    std::string mount_;
};

}  // namespace

std::unique_ptr<QuotaBackend> MakeQuotaBackend() { return std::make_unique<SimBackend>(); }

}  // namespace orvatest
