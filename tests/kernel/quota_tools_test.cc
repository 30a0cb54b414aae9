// The quota tools of the system on a real kernel: ORVAQuotaCheck, On, Off and
// Init run the real quotacheck, quotaon and quotaoff (linked under the platform
// root by the guest's init) on the guest's ext4 volumes, and the kernel's quota
// state, as "quotaon -p" reports it, shows what they did.
#include <gtest/gtest.h>

#include <string>

#include "guest_volume.h"
#include "orvacore.h"
#include "orvaquota.h"

namespace {

using orvakernel::FindGuestVolume;
using orvakernel::GuestVolume;
using orvakernel::RunTool;

class KernelQuotaTools : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!FindGuestVolume("ORVA_KERNEL_VOLUME", &on_, &why) ||
            !FindGuestVolume("ORVA_KERNEL_VOLUME_QUOTA_OFF", &off_, &why)) {
            GTEST_SKIP() << why;
        }
    }
    // Both volumes are left as the guest's init made them, whatever a case
    // did: user and group quotas on the one, off on the other.
    void TearDown() override {
        if (on_.mount.empty()) return;
        std::string out;
        if (!QuotaOn(on_, "-u") || !QuotaOn(on_, "-g")) {
            RunTool({"quotaon", "-F", "vfsv0", on_.mount}, &out);
        }
        if (QuotaOn(off_, "-u") || QuotaOn(off_, "-g")) RunTool({"quotaoff", off_.mount}, &out);
    }

    // Whether quotas of the type ("-u" or "-g") are on for the volume.
    static bool QuotaOn(const GuestVolume &vol, const char *type) {
        std::string out;
        EXPECT_GE(RunTool({"quotaon", "-p", type, vol.mount}, &out), 0);
        return out.find(" is on") != std::string::npos;
    }

    GuestVolume on_, off_;
};

// Init builds fresh quota files and switches user and group quotas on; Off
// switches both off again.
TEST_F(KernelQuotaTools, InitThenOff) {
    ASSERT_FALSE(QuotaOn(off_, "-u"));
    EXPECT_EQ(ORVAQuotaInit(off_.mount.c_str()), 0);
    EXPECT_TRUE(QuotaOn(off_, "-u"));
    EXPECT_TRUE(QuotaOn(off_, "-g"));
    EXPECT_EQ(ORVAQuotaFmtGet(off_.dev.c_str()), 2) << "vfsv0";

    EXPECT_EQ(ORVAQuotaOff(off_.mount.c_str()), 0);
    EXPECT_FALSE(QuotaOn(off_, "-u"));
    EXPECT_FALSE(QuotaOn(off_, "-g"));
}

// Off, then On, on a volume whose quotas are on.
TEST_F(KernelQuotaTools, OffThenOn) {
    ASSERT_TRUE(QuotaOn(on_, "-u"));
    EXPECT_EQ(ORVAQuotaOff(on_.mount.c_str()), 0);
    EXPECT_FALSE(QuotaOn(on_, "-u"));
    EXPECT_EQ(ORVAQuotaOn(on_.mount.c_str()), 0);
    EXPECT_TRUE(QuotaOn(on_, "-u"));
    EXPECT_TRUE(QuotaOn(on_, "-g"));
}

// The tool's own refusals come back as -1 with the exec helper's code: quotaon
// of quotas already on, and quotacheck of a volume whose quotas are on, after
// which Init does not go on to quotaon.
TEST_F(KernelQuotaTools, ToolRefusalsFail) {
    ASSERT_TRUE(QuotaOn(on_, "-u"));
    OLIBCErrSetEx(0, "test", 0);
    EXPECT_EQ(ORVAQuotaOn(on_.mount.c_str()), -1);
    EXPECT_NE(OLIBCErrGet(), 0);

    OLIBCErrSetEx(0, "test", 0);
    EXPECT_EQ(ORVAQuotaCheck(on_.mount.c_str()), -1);
    EXPECT_NE(OLIBCErrGet(), 0);
    EXPECT_EQ(ORVAQuotaInit(on_.mount.c_str()), -1);
    EXPECT_TRUE(QuotaOn(on_, "-u"));
}

}  // namespace
