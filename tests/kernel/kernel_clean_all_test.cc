// Cleaning users on every volume of the guest: the ext4 volumes with quotas
// on lose the users' limits (repquota judges), those with quotas off and the
// btrfs volume, whose clean request this kernel does not have, fail with
// their lines, and nothing stops at a failure.
#include <errno.h>

#include "guest_case.h"
#include "orvaquota.h"

namespace orvakernel {
namespace {

class KernelCleanAll : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!FindGuestVolume("ORVA_KERNEL_VOLUME", &on_, &why) ||
            !FindGuestVolume("ORVA_KERNEL_VOLUME_QUOTA_OFF", &off_, &why) ||
            !FindGuestVolume("ORVA_KERNEL_VOLUME_TOOLS", &tools_, &why)) {
            GTEST_SKIP() << why;
        }
        btrfs_ = Env("ORVA_KERNEL_BTRFS");
        ASSERT_TRUE(GuestLogReady(&why)) << why;
        // The tools volume takes part with quotas on, whatever another case
        // left there.
        // (quotaon -p exits 0 when the quotas it names are all off.)
        if (Tool({"quotaon", "-p", "-u", tools_.mount}).status == 0) {
            Tool({"quotacheck", "-c", "-u", "-g", "-F", "vfsv0", tools_.mount});
            ASSERT_EQ(Tool({"quotaon", "-F", "vfsv0", tools_.mount}).status, 0);
        }
        for (const GuestVolume *v : {&on_, &tools_}) {
            for (unsigned uid : {kAnn, kBen, kCid}) {
                ASSERT_NO_FATAL_FAILURE(SetLimitsKB(v->mount, uid, 100, 200));
            }
        }
        ClearGuestLog();
    }

    GuestVolume on_, off_, tools_;
    std::string btrfs_;
};

TEST_F(KernelCleanAll, EveryVolumeInTurn) {
    unsigned int uids[] = {kAnn, kBen};
    OLIBCErrSetEx(0, "test", 0);
    EXPECT_EQ(ORVAQuotaCleanAllVols(uids, 2), -1);
    // The last failure, the btrfs volume's, is what the error state holds.
    EXPECT_EQ(OLIBCErrGet(), 0x2A00);

    for (const GuestVolume *v : {&on_, &tools_}) {
        auto rows = Repquota(v->mount);
        for (unsigned uid : {kAnn, kBen}) {
            EXPECT_EQ(rows[uid].softKB, 0u) << v->mount << " " << uid;
            EXPECT_EQ(rows[uid].hardKB, 0u) << v->mount << " " << uid;
        }
        EXPECT_EQ(rows[kCid].hardKB, 200u) << "a user not listed keeps the limit on " << v->mount;
    }
    // Volumes in the order of the volume list: vol-on, vol-off, vol-tools,
    // the btrfs volume.
    EXPECT_EQ(GuestMessages(),
              (std::vector<std::string>{
                  "failed to clean quota of uid [2101] in [" + off_.dev + "][0x9100 *]",
                  "failed to clean quota of uid [2102] in [" + off_.dev + "][0x9100 *]",
                  "Failed to clean quota on " + off_.dev + ", errno=0x9100",
                  "ioctl failed, path=[" + btrfs_ + "], uid=[2101][0x2A00 *]",
                  "ioctl failed, path=[" + btrfs_ + "], uid=[2102][0x2A00 *]",
              }));
}

// No users: the ext4 volumes are only flushed, the btrfs volume is opened and
// closed without a request, and nothing fails but the volume with quotas off,
// whose flush has nothing to do.
TEST_F(KernelCleanAll, NoUsersAndNoArray) {
    unsigned int none = 0;
    EXPECT_EQ(ORVAQuotaCleanAllVols(&none, 0), 0);
    EXPECT_EQ(Repquota(on_.mount)[kAnn].hardKB, 200u);
    EXPECT_EQ(GuestMessages(), std::vector<std::string>{});

    OLIBCErrSetEx(0, "test", 0);
    EXPECT_EQ(ORVAQuotaCleanAllVols(nullptr, 1), -1);
    EXPECT_EQ(OLIBCErrGet(), 0x0D00);
    EXPECT_EQ(GuestMessages(), std::vector<std::string>{"Invaild Argument (((void *)0) != uid)=[0]"});
    EXPECT_EQ(Repquota(on_.mount)[kAnn].hardKB, 200u);
}

}  // namespace
}  // namespace orvakernel
