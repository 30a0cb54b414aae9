// The simulator as the backend of the shared quotactl facts.
#include <gtest/gtest.h>

#include "kernelsim.h"
#include "quotactl_backend.h"

namespace orvatest {
namespace {

class SimQuotactlBackend : public QuotactlBackend {
public:
    void Prepare() override {
        ASSERT_EQ(ksim_reset(), 0);
        ASSERT_EQ(ksim_quota_add_device(kOn, 2, 1), 0);
        ASSERT_EQ(ksim_quota_add_device(kOff, 2, 0), 0);
    }
    std::string OnDevice() override { return kOn; }
    std::string OffDevice() override { return kOff; }
    // The simulator charges exactly what it is told.
    uint64_t GiveUsage(unsigned int uid, size_t bytes) override {
        ksim_dqblk rec = {};
        ksim_quota_get(kOn, uid, &rec);
        rec.dqb_curspace = bytes;
        rec.dqb_curinodes = 1;
        EXPECT_EQ(ksim_quota_put(kOn, uid, &rec), 0);
        return bytes;
    }

private:
    static constexpr const char *kOn = "/dev/sim-facts-on";
    static constexpr const char *kOff = "/dev/sim-facts-off";
};

}  // namespace

std::unique_ptr<QuotactlBackend> MakeQuotactlBackend() {
    return std::make_unique<SimQuotactlBackend>();
}

}  // namespace orvatest
