// Volume user quota cases that a real kernel can judge. They run against the
// simulator in the normal suite and against a real ext4 kernel in the kernel
// tier, so both must agree.
#include <errno.h>
#include <sys/stat.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>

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

    // The code that a failing call leaves. The error state is cleared first,
    // so that a code left by an earlier call cannot pass for this one's.
    static int FailCode(const std::function<int()> &call) {
        OLIBCErrSetEx(0, "test", 0);
        EXPECT_EQ(call(), -1);
        return OLIBCErrGet();
    }

    std::unique_ptr<QuotaBackend> backend_;
    std::string dev_;
};

TEST_F(VolumeUserQuota, FormatIsVfsv0) { EXPECT_EQ(ORVAQuotaFmtGet(dev_.c_str()), 2); }

// The limit becomes both block limits in whole KB, truncated toward zero, and
// reads back as the hard limit in MB. Each case starts from a limit of 100 MB,
// so a limit that clears is seen to clear.
TEST_F(VolumeUserQuota, SetWritesWholeKilobytesAndReadsBack) {
    struct Case {
        float mb;
        uint64_t kb;
    } cases[] = {
        {1.5f, 1536},
        {0.0f, 0},                          // no limit
        {1.0f / 2048.0f, 0},                // half a KB truncates to no limit
        {2.75f / 1024.0f, 2},               // truncated, not rounded to 3
        {4194303.0f, 4294966272u},          // the largest whole MB below the ceiling
        {4194303.75f, 4294967040u},         // the largest float below it still fits 32 bits
    };
    for (const Case &c : cases) {
        ASSERT_EQ(Set(100.0f), 0);
        ASSERT_EQ(Set(c.mb), 0) << c.mb;
        BlockLimits l = backend_->Limits(kUid);
        EXPECT_EQ(l.softKB, c.kb) << c.mb;
        EXPECT_EQ(l.hardKB, c.kb) << c.mb;
        ORVA_QUOTA q = {0, 0, 0};
        ASSERT_EQ(ORVAQuotaGetByUID(kUid, dev_.c_str(), &q), 0) << c.mb;
        EXPECT_EQ(q.quota, static_cast<float>(c.kb) / 1024.0f) << c.mb;
    }
}

TEST_F(VolumeUserQuota, SoftOnlyLimitReadsAsNoLimit) {
    backend_->SetLimits(kUid, {2048, 0});
    ORVA_QUOTA q = {7.0f, 0, 0};
    ASSERT_EQ(ORVAQuotaGetByUID(kUid, dev_.c_str(), &q), 0);
    EXPECT_EQ(q.quota, 0.0f);
}

// At or above 4096 GB the setter refuses with 0x2400 and the old limit stays.
TEST_F(VolumeUserQuota, CeilingIsRefusedAndLimitsStay) {
    ASSERT_EQ(Set(10.0f), 0);
    for (float mb : {4194304.0f, 4194305.0f, std::numeric_limits<float>::infinity()}) {
        EXPECT_EQ(FailCode([&] { return Set(mb); }), 0x2400) << mb;
        EXPECT_EQ(backend_->Limits(kUid).hardKB, 10240u) << mb;
    }
}

TEST_F(VolumeUserQuota, QuotasOffFailReadAndSet) {
    ASSERT_EQ(Set(10.0f), 0);
    backend_->SetQuotaOn(false);
    ORVA_QUOTA q = {3.0f, 4, 5};
    EXPECT_EQ(FailCode([&] { return ORVAQuotaGetByUID(kUid, dev_.c_str(), &q); }), 0x9100);
    // A failed read leaves the record alone.
    EXPECT_EQ(q.quota, 3.0f);
    EXPECT_EQ(q.used, 4u);
    EXPECT_EQ(q.usedLogical, 5u);
    EXPECT_EQ(FailCode([&] { return Set(1.0f); }), 0x9100);
    // A failed set leaves the old limit in place.
    backend_->SetQuotaOn(true);
    EXPECT_EQ(backend_->Limits(kUid).hardKB, 10240u);
}

TEST_F(VolumeUserQuota, FormatAndSyncWithQuotasOff) {
    backend_->SetQuotaOn(false);
    EXPECT_EQ(FailCode([&] { return ORVAQuotaFmtGet(dev_.c_str()); }), 0x9100);
    // The kernel has nothing to flush and says so with success.
    EXPECT_EQ(ORVAQuotaSync(0, dev_.c_str()), 0);
}

// The kernel's own answers for paths and ids the library passes through.
TEST_F(VolumeUserQuota, KernelRefusalsMapToCodes) {
    ORVA_QUOTA q = {0, 0, 0};
    // An empty path has no length check in the reader: the kernel answers
    // ENOENT, which the plain read reports as 0x8100 and the others as 0x0700.
    EXPECT_EQ(FailCode([&] { return ORVAQuotaGetByUID(kUid, "", &q); }), 0x8100);
    EXPECT_EQ(FailCode([&] { return ORVAQuotaFmtGet(""); }), 0x0700);
    EXPECT_EQ(FailCode([&] { return ORVAQuotaSync(0, ""); }), 0x0700);

    // 4294967295 is configurable for the library but not an id for the
    // kernel (EINVAL): 0x8100 for the plain read, 0x9200 for the setter.
    EXPECT_EQ(FailCode([&] { return ORVAQuotaGetByUID(4294967295u, dev_.c_str(), &q); }), 0x8100);
    ORVA_QUOTA one = {1.0f, 0, 0};
    EXPECT_EQ(FailCode([&] { return ORVAQuotaSetByUID(4294967295u, dev_.c_str(), &one, 0); }),
              0x9200);

    // 3 is no quota type.
    EXPECT_EQ(FailCode([&] { return ORVAQuotaSync(3, dev_.c_str()); }), 0x9200);
}

// Only the low 8 bits of the sync's type count: bits above them would turn the
// request into another command, which the kernel refuses.
TEST_F(VolumeUserQuota, SyncTypeKeepsLowEightBits) {
    for (int type : {0x1000, -256}) EXPECT_EQ(ORVAQuotaSync(type, dev_.c_str()), 0) << type;
}

// The clean of a list of users: a user the kernel refuses does not stop the
// others, whose limits are gone afterwards; the code is the refused user's.
TEST_F(VolumeUserQuota, CleanGoesOnAfterARefusedUser) {
    constexpr uid_t kOther = kUid + 1;
    backend_->SetLimits(kUid, {2048, 4096});
    backend_->SetLimits(kOther, {2048, 4096});
    const unsigned int uids[] = {kUid, 4294967295u, kOther};
    EXPECT_EQ(FailCode([&] { return ORVAQuotaClean(uids, 3, dev_.c_str()); }), 0x9200);
    for (uid_t uid : {kUid, kOther}) {
        BlockLimits l = backend_->Limits(uid);
        EXPECT_EQ(l.softKB, 0u) << uid;
        EXPECT_EQ(l.hardKB, 0u) << uid;
    }
    const unsigned int none = kUid;
    EXPECT_EQ(ORVAQuotaClean(&none, 0, dev_.c_str()), 0);
}

TEST_F(VolumeUserQuota, CleanWithQuotasOffFails) {
    backend_->SetLimits(kUid, {0, 4096});
    backend_->SetQuotaOn(false);
    const unsigned int uids[] = {kUid};
    EXPECT_EQ(FailCode([&] { return ORVAQuotaClean(uids, 1, dev_.c_str()); }), 0x9100);
    backend_->SetQuotaOn(true);
    EXPECT_EQ(backend_->Limits(kUid).hardKB, 4096u);
}

// The space check on the classic quota: the search from a directory below the
// mount point finds the volume, and its hard limit decides against usage plus
// the size; without a hard limit, or with quotas off, the write is allowed.
TEST_F(VolumeUserQuota, SpaceCheckAgainstTheHardLimit) {
    const std::string dir = backend_->MountPoint() + "/space-check";
    ASSERT_TRUE(mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) << dir;
    auto check = [&](long long size) {
        OLIBCErrSetEx(0, "test", 0);
        const int fits = ORVAQuotaIsEnoughEx(kUid, dir.c_str(), size);
        return std::make_pair(fits, OLIBCErrGet());
    };
    const std::pair<int, int> fits = {1, 0}, over = {0, 0x2400};
    EXPECT_EQ(check(100 * 1024), fits) << "no limit";
    backend_->SetLimits(kUid, {50, 100});
    EXPECT_EQ(check(100 * 1024), fits) << "exactly the hard limit";
    EXPECT_EQ(check(100 * 1024 + 1), over) << "one byte over";
    EXPECT_EQ(check(0), fits);
    backend_->SetQuotaOn(false);
    EXPECT_EQ(check(100 * 1024 + 1), fits) << "quotas off";
}

}  // namespace
}  // namespace orvatest
