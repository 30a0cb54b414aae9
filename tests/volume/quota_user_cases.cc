// Volume user quota cases that a real kernel can judge. They run against the
// simulator in the normal suite and against a real ext4 kernel in the kernel
// tier, so both must agree.
#include <errno.h>

#include <gtest/gtest.h>

#include "orvacore.h"
#include "orvaquota.h"
#include "quota_backend.h"

namespace orvatest {
namespace {

constexpr uid_t kUid = 2001;

class VolumeUserQuota : public ::testing::Test {
protected:
    void SetUp() override {
        backend_ = MakeQuotaBackend();
        backend_->Prepare();
        dev_ = backend_->Device();
    }
    void TearDown() override {
        if (backend_) backend_->SetQuotaOn(true);
    }

    int Set(float mb) {
        ORVA_QUOTA q = {mb, 0, 0};
        return ORVAQuotaSetByUID(kUid, dev_.c_str(), &q, 0);
    }

    std::unique_ptr<QuotaBackend> backend_;
    std::string dev_;
};

TEST_F(VolumeUserQuota, FormatIsVfsv0) { EXPECT_EQ(ORVAQuotaFmtGet(dev_.c_str()), 2); }

TEST_F(VolumeUserQuota, SetGetRoundTripInKB) {
    ASSERT_EQ(Set(1.5f), 0);
    BlockLimits l = backend_->Limits(kUid);
    EXPECT_EQ(l.softKB, 1536u);
    EXPECT_EQ(l.hardKB, 1536u);
    ORVA_QUOTA q = {0, 0, 0};
    ASSERT_EQ(ORVAQuotaGetByUID(kUid, dev_.c_str(), &q), 0);
    EXPECT_FLOAT_EQ(q.quota, 1.5f);
}

TEST_F(VolumeUserQuota, ZeroAndSubKilobyteLimitsClear) {
    // 1/2048 MB is half a KB and truncates to no limit at all.
    for (float mb : {0.0f, 1.0f / 2048.0f}) {
        ASSERT_EQ(Set(100.0f), 0);
        ASSERT_EQ(Set(mb), 0) << mb;
        BlockLimits l = backend_->Limits(kUid);
        EXPECT_EQ(l.softKB, 0u) << mb;
        EXPECT_EQ(l.hardKB, 0u) << mb;
        ORVA_QUOTA q = {0, 0, 0};
        ASSERT_EQ(ORVAQuotaGetByUID(kUid, dev_.c_str(), &q), 0);
        EXPECT_EQ(q.quota, 0.0f) << mb;
    }
}

TEST_F(VolumeUserQuota, SoftOnlyLimitReadsAsNoLimit) {
    backend_->SetLimits(kUid, {2048, 0});
    ORVA_QUOTA q = {7.0f, 0, 0};
    ASSERT_EQ(ORVAQuotaGetByUID(kUid, dev_.c_str(), &q), 0);
    EXPECT_EQ(q.quota, 0.0f);
}

TEST_F(VolumeUserQuota, LargestLimitBelowCeiling) {
    ASSERT_EQ(Set(4194303.0f), 0);
    BlockLimits l = backend_->Limits(kUid);
    EXPECT_EQ(l.softKB, 4294966272u);
    EXPECT_EQ(l.hardKB, 4294966272u);
}

TEST_F(VolumeUserQuota, CeilingIsRefusedAndLimitsStay) {
    ASSERT_EQ(Set(10.0f), 0);
    EXPECT_EQ(Set(4194304.0f), -1);
    EXPECT_EQ(OLIBCErrGet(), 0x2400);
    EXPECT_EQ(backend_->Limits(kUid).hardKB, 10240u);
}

TEST_F(VolumeUserQuota, QuotasOffFailReadAndSet) {
    backend_->SetQuotaOn(false);
    ORVA_QUOTA q = {3.0f, 4, 5};
    EXPECT_EQ(ORVAQuotaGetByUID(kUid, dev_.c_str(), &q), -1);
    EXPECT_EQ(OLIBCErrGet(), 0x9100);
    // A failed read leaves the record alone.
    EXPECT_EQ(q.quota, 3.0f);
    EXPECT_EQ(q.used, 4u);
    EXPECT_EQ(Set(1.0f), -1);
    EXPECT_EQ(OLIBCErrGet(), 0x9100);
}

TEST_F(VolumeUserQuota, FormatAndSyncWithQuotasOff) {
    backend_->SetQuotaOn(false);
    EXPECT_EQ(ORVAQuotaFmtGet(dev_.c_str()), -1);
    EXPECT_EQ(OLIBCErrGet(), 0x9100);
    // The kernel has nothing to flush and says so with success.
    EXPECT_EQ(ORVAQuotaSync(0, dev_.c_str()), 0);
}

// The kernel's own answers for paths and ids the library passes through.
TEST_F(VolumeUserQuota, KernelRefusalsMapToCodes) {
    ORVA_QUOTA q = {0, 0, 0};
    EXPECT_EQ(ORVAQuotaGetByUID(kUid, "", &q), -1);
    EXPECT_EQ(OLIBCErrGet(), 0x8100);
    EXPECT_EQ(ORVAQuotaFmtGet(""), -1);
    EXPECT_EQ(OLIBCErrGet(), 0x0700);
    EXPECT_EQ(ORVAQuotaSync(0, ""), -1);
    EXPECT_EQ(OLIBCErrGet(), 0x0700);

    // 4294967295 is configurable for the library but not an id for the kernel.
    EXPECT_EQ(ORVAQuotaGetByUID(4294967295u, dev_.c_str(), &q), -1);
    EXPECT_EQ(OLIBCErrGet(), 0x8100);
    ORVA_QUOTA one = {1.0f, 0, 0};
    EXPECT_EQ(ORVAQuotaSetByUID(4294967295u, dev_.c_str(), &one, 0), -1);
    EXPECT_EQ(OLIBCErrGet(), 0x9200);

    // Only the low 8 bits of the type count; 3 is no quota type.
    EXPECT_EQ(ORVAQuotaSync(3, dev_.c_str()), -1);
    EXPECT_EQ(OLIBCErrGet(), 0x9200);
    EXPECT_EQ(ORVAQuotaSync(0x102, dev_.c_str()), 0);
}

}  // namespace
}  // namespace orvatest
