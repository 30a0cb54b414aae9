// The store-driven engine on the guest's ext4 volume with quotas on: the
// configured user and group quotas become each user's limit in the kernel,
// with the guest's real users and groups; repquota judges every step.
#include <unistd.h>

#include "guest_case.h"
#include "orvaquota.h"
#include "orvaquota_db.h"
#include "orvastoragecore.h"

namespace orvakernel {
namespace {

class KernelEngine : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!FindGuestVolume("ORVA_KERNEL_VOLUME", &on_, &why)) GTEST_SKIP() << why;
        ASSERT_TRUE(GuestLogReady(&why)) << why;
        ASSERT_EQ(ORVAMountVolInfoGet(on_.mount.c_str(), &vol_), 0);
        ClearGuestLog();
    }

    // The hard limits of the four users in KB, as repquota shows them.
    std::vector<uint64_t> HardKB() { return orvakernel::HardKB(on_.mount, {kAnn, kBen, kCid, kAdm}); }
    void SetHardKB(unsigned uid, uint64_t kb) { SetLimitsKB(on_.mount, uid, kb, kb); }

    GuestVolume on_;
    ORVAVOLInfo vol_ = {};
};

// orvastaff: ann, ben, adm; orvadev: ben; adm administers; cid is in
// neither. Limits: own row first, else the largest group row, 0 for the
// administrator.
TEST_F(KernelEngine, StoreRowsBecomeKernelLimits) {
    SetHardKB(kAdm, 777);
    SetHardKB(kCid, 555);

    ASSERT_EQ(ORVAQuotaGrpQuotaSet(&vol_, kStaffGid, 3), 0);
    EXPECT_EQ(HardKB(), (std::vector<uint64_t>{3072, 3072, 555, 0}));
    EXPECT_EQ(access((on_.mount + "/orvaquota.db").c_str(), F_OK), 0);

    ASSERT_EQ(ORVAQuotaGrpQuotaSet(&vol_, kDevGid, 5), 0);
    EXPECT_EQ(HardKB(), (std::vector<uint64_t>{3072, 5120, 555, 0}));

    // An own row wins, also when smaller; a group change leaves it alone.
    ASSERT_EQ(ORVAQuotaUsrQuotaSet(&vol_, kAnn, 1), 0);
    ASSERT_EQ(ORVAQuotaGrpQuotaSet(&vol_, kStaffGid, 4), 0);
    EXPECT_EQ(HardKB(), (std::vector<uint64_t>{1024, 5120, 555, 0}));
    // The administrator's own row is no limit either.
    ASSERT_EQ(ORVAQuotaUsrQuotaSet(&vol_, kAdm, 9), 0);
    EXPECT_EQ(HardKB()[3], 0u);

    // 0 drops the own row: back to the largest group quota.
    ASSERT_EQ(ORVAQuotaUsrQuotaSet(&vol_, kAnn, 0), 0);
    EXPECT_EQ(HardKB(), (std::vector<uint64_t>{4096, 5120, 555, 0}));

    // The getter reports the configuration with the kernel's usage.
    ASSERT_EQ(WriteAsUser(kAnn, kUsersGid, on_.users + "/ann-usage", 10 * 1024), 0);
    ORVA_QUOTA q = {7.0f, 0, 0};
    unsigned long long group = 0;
    ASSERT_EQ(ORVAQuotaUsrQuotaGet(&vol_, kAnn, q, &group), 0);
    EXPECT_EQ(q.quota, 0.0f);
    EXPECT_EQ(group, 4u);
    EXPECT_EQ(q.used, Repquota(on_.mount)[kAnn].usedKB * 1024);
    EXPECT_EQ(GuestMessages(), std::vector<std::string>{});
}

// The store says more than the kernel holds (rows changed without writing,
// limits changed by hand): refreshing each user through the walk of all
// stores writes what the store says, on this volume.
TEST_F(KernelEngine, RefreshWalkRewritesEveryUser) {
    {
        ORVAQuotaDB db;
        ASSERT_TRUE(db.Open(&vol_));
        ASSERT_EQ(db.Modify(ORVAQuotaDB::DB_TABLE_GROUP, kStaffGid, 6), 0);
        ASSERT_EQ(db.Modify(ORVAQuotaDB::DB_TABLE_GROUP, kDevGid, 2), 0);
        ASSERT_EQ(db.Modify(ORVAQuotaDB::DB_TABLE_USER, kCid, 8), 0);
        ASSERT_TRUE(db.Close());
    }
    for (unsigned uid : {kAnn, kBen, kCid, kAdm}) SetHardKB(uid, 1);

    for (unsigned uid : {kAnn, kBen, kCid, kAdm}) ORVAQuotaUsrQuotaRefresh(uid);
    // cid's own row is the kernel's business of a flush, not of a refresh.
    EXPECT_EQ(HardKB(), (std::vector<uint64_t>{6144, 6144, 1, 0}));

    // The walk opened, and so made, a store on every ext4 volume.
    for (const char *env : {"ORVA_KERNEL_VOLUME_QUOTA_OFF", "ORVA_KERNEL_VOLUME_TOOLS"}) {
        EXPECT_EQ(access((Env(env) + "/orvaquota.db").c_str(), F_OK), 0) << env;
    }
}

}  // namespace
}  // namespace orvakernel
