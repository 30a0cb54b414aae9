// Cleaning the classic limits of a list of users on one volume, against the
// simulated kernel: what is sent and in which order, the lines of each failure
// and the location the error state names afterwards.
#include <errno.h>
#include <stdio.h>
#include <syslog.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernelsim.h"
#include "orvacore.h"
#include "orvaquota.h"
#include "world.h"

namespace orvatest {
namespace {

constexpr uint64_t kSetQuota = 0x80000800;
constexpr uint64_t kSync = 0x80000100;

class VolumeQuotaClean : public World {
protected:
    void SetUp() override {
        World::SetUp();
        dev_ = AddVolume("v1", "ext4").dev;
        for (unsigned int uid : {2001u, 2002u, 2003u}) SetLimitKB(uid, 4096);
        ksim_log_clear();
    }

    void SetLimitKB(unsigned int uid, uint64_t kb) {
        ksim_dqblk rec = {};
        rec.dqb_bhardlimit = rec.dqb_bsoftlimit = kb;
        rec.dqb_curspace = 1000;
        ASSERT_EQ(ksim_quota_put(dev_.c_str(), uid, &rec), 0);
    }
    uint64_t HardKB(unsigned int uid) {
        ksim_dqblk rec = {};
        ksim_quota_get(dev_.c_str(), uid, &rec);
        return rec.dqb_bhardlimit;
    }
    // The code was re-raised before its line was written, so the line's own
    // triple names the clean, not the setter or the sync.
    static bool TripleNamesTheClean(const std::string &raw, int code) {
        char want[64];
        snprintf(want, sizeof want, "[0x%04X volume_quota_clean.cc:", code);
        return raw.find(want) != std::string::npos;
    }
    std::vector<uint64_t> Commands() {
        std::vector<uint64_t> out;
        for (int i = 0; i < ksim_log_count(); ++i) {
            ksim_request r;
            ksim_log_get(i, &r);
            out.push_back(r.cmd);
        }
        return out;
    }

    std::string dev_;
};

TEST_F(VolumeQuotaClean, EveryUserThenOneFlush) {
    const unsigned int uids[] = {2001, 2002, 2003};
    EXPECT_EQ(ORVAQuotaClean(uids, 3, dev_.c_str()), 0);
    for (unsigned int uid : uids) EXPECT_EQ(HardKB(uid), 0u) << uid;
    // Usage stays: the record is still held although it has no limit.
    ksim_dqblk rec = {};
    EXPECT_EQ(ksim_quota_get(dev_.c_str(), 2002, &rec), 1);
    EXPECT_EQ(rec.dqb_curspace, 1000u);
    EXPECT_EQ(Commands(), (std::vector<uint64_t>{kSetQuota, kSetQuota, kSetQuota, kSync}));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(VolumeQuotaClean, NoEntriesOnlyFlushes) {
    const unsigned int uid = 2001;
    EXPECT_EQ(ORVAQuotaClean(&uid, 0, dev_.c_str()), 0);
    EXPECT_EQ(Commands(), std::vector<uint64_t>{kSync});
    EXPECT_EQ(HardKB(2001), 4096u);
}

// A failing user is logged with this unit's location and the others are still
// cleaned; the flush runs and the result is -1 with the failing user's code.
TEST_F(VolumeQuotaClean, OneFailingUserDoesNotStopTheOthers) {
    // The kernel refuses 4294967295 as an id (EINVAL, 0x9200).
    const unsigned int uids[] = {2001, 4294967295u, 2003};
    EXPECT_EQ(ORVAQuotaClean(uids, 3, dev_.c_str()), -1);
    EXPECT_EQ(HardKB(2001), 0u);
    EXPECT_EQ(HardKB(2003), 0u);
    EXPECT_EQ(ksim_quota_sync_count(dev_.c_str()), 1);
    EXPECT_EQ(Messages(), std::vector<std::string>{
                              "failed to clean quota of uid [4294967295] in [" + dev_ +
                              "][0x9200 *]"});
    // The successful flush leaves the user's code, now with the clean's location.
    EXPECT_EQ(ErrCode(), 0x9200);
    EXPECT_STREQ(OLIBCErrorGetFile(), "volume_quota_clean.cc");
    ASSERT_EQ(CapturedLogs().size(), 1u);
    EXPECT_EQ(CapturedLogs()[0].priority, LOG_ERR);
    EXPECT_TRUE(TripleNamesTheClean(CapturedLogs()[0].text, 0x9200)) << CapturedLogs()[0].text;
}

TEST_F(VolumeQuotaClean, QuotasOffFailsEveryUser) {
    ASSERT_EQ(ksim_quota_set_on(dev_.c_str(), 0), 0);
    const unsigned int uids[] = {2001, 2002};
    EXPECT_EQ(ORVAQuotaClean(uids, 2, dev_.c_str()), -1);
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "failed to clean quota of uid [2001] in [" + dev_ + "][0x9100 *]",
                              "failed to clean quota of uid [2002] in [" + dev_ + "][0x9100 *]"}));
    EXPECT_EQ(ErrCode(), 0x9100);
    EXPECT_EQ(Commands(), (std::vector<uint64_t>{kSetQuota, kSetQuota, kSync}));
}

// A failed flush makes the result -1 although every limit was written.
TEST_F(VolumeQuotaClean, FailedFlush) {
    ASSERT_EQ(ksim_fault_add(kSync, 1, EIO), 0);
    const unsigned int uids[] = {2001, 2002};
    EXPECT_EQ(ORVAQuotaClean(uids, 2, dev_.c_str()), -1);
    EXPECT_EQ(HardKB(2001), 0u);
    EXPECT_EQ(HardKB(2002), 0u);
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"failed to sync quota of [" + dev_ + "][0x8100 *]"});
    EXPECT_EQ(ErrCode(), 0x8100);
    EXPECT_STREQ(OLIBCErrorGetFile(), "volume_quota_clean.cc");
    ASSERT_EQ(CapturedLogs().size(), 1u);
    EXPECT_TRUE(TripleNamesTheClean(CapturedLogs()[0].text, 0x8100)) << CapturedLogs()[0].text;
}

TEST_F(VolumeQuotaClean, NullArgumentsAreSilent) {
    const unsigned int uid = 2001;
    EXPECT_EQ(ORVAQuotaClean(nullptr, 1, dev_.c_str()), -1);
    EXPECT_EQ(ErrCode(), 0x0D00);
    ErrReset();
    EXPECT_EQ(ORVAQuotaClean(&uid, 1, nullptr), -1);
    EXPECT_EQ(ErrCode(), 0x0D00);
    EXPECT_TRUE(Commands().empty());
    EXPECT_TRUE(Messages().empty());
}

}  // namespace
}  // namespace orvatest
