// Cleaning users' limits on a volume, as cases that a real kernel can judge:
// they run against the simulator in the normal suite and against a real ext4
// kernel in the kernel tier, with limits set and read back without the
// library.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvacore.h"
#include "orvaquota.h"
#include "quota_backend.h"

namespace orvatest {
namespace {

class VolumeQuotaClean : public ::testing::Test {
protected:
    void SetUp() override {
        backend_ = MakeQuotaBackend();
        backend_->Prepare();
        dev_ = backend_->Device();
        for (uid_t uid : {2001u, 2002u, 2003u, 2004u}) {
            backend_->SetLimits(uid, {uid * 10u, uid * 20u});
        }
        backend_->ClearLog();
    }
    void TearDown() override {
        if (backend_) backend_->SetQuotaOn(true);
    }

    // An empty list still passes an array: only a null one is refused.
    int Clean(std::vector<unsigned int> uids, const char *dev) {
        unsigned int none = 0;
        OLIBCErrSetEx(0, "test", 0);
        return ORVAQuotaClean(uids.empty() ? &none : uids.data(), uids.size(), dev);
    }

    bool Cleared(uid_t uid) {
        BlockLimits l = backend_->Limits(uid);
        return l.softKB == 0 && l.hardKB == 0;
    }
    bool Kept(uid_t uid) {
        BlockLimits l = backend_->Limits(uid);
        return l.softKB == uid * 10u && l.hardKB == uid * 20u;
    }

    std::unique_ptr<QuotaBackend> backend_;
    std::string dev_;
};

// Only the listed users lose their limits, and only with both arguments
// given; a clean that succeeds logs nothing.
TEST_F(VolumeQuotaClean, ListedUsersOnly) {
    EXPECT_EQ(Clean({2001, 2003}, dev_.c_str()), 0);
    EXPECT_TRUE(Cleared(2001));
    EXPECT_TRUE(Cleared(2003));
    EXPECT_TRUE(Kept(2002));
    EXPECT_TRUE(Kept(2004));
    EXPECT_EQ(backend_->LogMessages(), std::vector<std::string>{});

    unsigned int one = 2002;
    OLIBCErrSetEx(0, "test", 0);
    EXPECT_EQ(ORVAQuotaClean(&one, 1, nullptr), -1);
    EXPECT_EQ(OLIBCErrGet(), 0x0D00);
    OLIBCErrSetEx(0, "test", 0);
    EXPECT_EQ(ORVAQuotaClean(nullptr, 1, dev_.c_str()), -1);
    EXPECT_EQ(OLIBCErrGet(), 0x0D00);
    EXPECT_TRUE(Kept(2002));
    EXPECT_EQ(backend_->LogMessages(), std::vector<std::string>{});
}

// Each failing user has its line with the code the kernel's refusal gave;
// a failed flush has its own line after them.
TEST_F(VolumeQuotaClean, FailuresAreLoggedInOrder) {
    struct Case {
        const char *what;
        std::vector<unsigned int> uids;
        std::string dev;
        bool quotasOn;
        int code;
        std::vector<std::string> lines;
    };
    const std::string dev = dev_;
    const std::string missing = "/dev/orva-missing";
    const Case cases[] = {
        // 4294967295 is no id for the kernel (EINVAL).
        {"bad id", {2001, 4294967295u, 2003}, dev, true, 0x9200,
         {"failed to clean quota of uid [4294967295] in [" + dev + "][0x9200 *]"}},
        // With quotas off every user fails; the flush has nothing to do.
        {"quotas off", {2002, 2004}, dev, false, 0x9100,
         {"failed to clean quota of uid [2002] in [" + dev + "][0x9100 *]",
          "failed to clean quota of uid [2004] in [" + dev + "][0x9100 *]"}},
        // No such device: the user and the flush fail.
        {"missing device", {2002}, missing, true, 0x0700,
         {"failed to clean quota of uid [2002] in [" + missing + "][0x0700 *]",
          "failed to sync quota of [" + missing + "][0x0700 *]"}},
    };
    for (const Case &c : cases) {
        backend_->SetQuotaOn(c.quotasOn);
        backend_->ClearLog();
        EXPECT_EQ(Clean(c.uids, c.dev.c_str()), -1) << c.what;
        EXPECT_EQ(OLIBCErrGet(), c.code) << c.what;
        EXPECT_EQ(backend_->LogMessages(), c.lines) << c.what;
    }
}

}  // namespace
}  // namespace orvatest
