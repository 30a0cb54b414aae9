// Volume user quota against the simulated kernel: what was sent, argument
// checks and their log lines, and the errno mapping of every request.
#include <errno.h>
#include <linux/quota.h>
#include <string.h>
#include <sys/quota.h>
#include <syslog.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernelsim.h"
#include "orvaquota.h"
#include "world.h"

namespace orvatest {
namespace {

constexpr uint64_t kGetQuota = 0x80000700;
constexpr uint64_t kSetQuota = 0x80000800;
constexpr uint64_t kSync = 0x80000100;
constexpr uint64_t kGetFmt = 0x80000400;

class VolumeUserQuotaSim : public World {
protected:
    void SetUp() override {
        World::SetUp();
        vol_ = AddVolume("v1", "ext4");
        dev_ = vol_.dev;
        ksim_log_clear();
    }

    std::vector<ksim_request> Requests() {
        std::vector<ksim_request> out(ksim_log_count());
        for (size_t i = 0; i < out.size(); ++i) ksim_log_get(static_cast<int>(i), &out[i]);
        return out;
    }

    Volume vol_;
    std::string dev_;
};

TEST_F(VolumeUserQuotaSim, SetSendsBothBlockLimitsAndZeroesTheRest) {
    // Usage and old inode limits must survive only where the valid word keeps them.
    ksim_dqblk old = {};
    old.dqb_curspace = 123456;
    old.dqb_ihardlimit = 77;
    old.dqb_btime = 999;
    ASSERT_EQ(ksim_quota_put(dev_.c_str(), 3001, &old), 0);

    ORVA_QUOTA q = {1.5f, 42, 43};
    ASSERT_EQ(ORVAQuotaSetByUID(3001, dev_.c_str(), &q, 0), 0);

    std::vector<ksim_request> reqs = Requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].cmd, kSetQuota);
    EXPECT_EQ(reqs[0].id, 3001u);
    EXPECT_EQ(std::string(reqs[0].target), dev_);
    struct if_dqblk sent;
    ASSERT_GE(reqs[0].record_len, sizeof(sent));
    memcpy(&sent, reqs[0].record, sizeof(sent));
    EXPECT_EQ(sent.dqb_bhardlimit, 1536u);
    EXPECT_EQ(sent.dqb_bsoftlimit, 1536u);
    EXPECT_EQ(sent.dqb_curspace, 0u);
    EXPECT_EQ(sent.dqb_ihardlimit, 0u);
    EXPECT_EQ(sent.dqb_isoftlimit, 0u);
    EXPECT_EQ(sent.dqb_curinodes, 0u);
    EXPECT_EQ(sent.dqb_btime, 0u);
    EXPECT_EQ(sent.dqb_itime, 0u);
    EXPECT_EQ(sent.dqb_valid, 0x35u);

    ksim_dqblk now = {};
    ASSERT_EQ(ksim_quota_get(dev_.c_str(), 3001, &now), 1);
    EXPECT_EQ(now.dqb_curspace, 123456u);
    EXPECT_EQ(now.dqb_ihardlimit, 0u);
    EXPECT_EQ(now.dqb_btime, 0u);
    EXPECT_EQ(ksim_quota_sync_count(dev_.c_str()), 0);
}

TEST_F(VolumeUserQuotaSim, CeilingSendsNothing) {
    ORVA_QUOTA q = {4194304.0f, 0, 0};
    EXPECT_EQ(ORVAQuotaSetByUID(3001, dev_.c_str(), &q, 1), -1);
    EXPECT_EQ(ErrCode(), 0x2400);
    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(Messages().empty());
}

TEST_F(VolumeUserQuotaSim, UidAboveIntMaxKeepsItsBits) {
    ORVA_QUOTA q = {1.0f, 0, 0};
    ASSERT_EQ(ORVAQuotaSetByUID(4294967294u, dev_.c_str(), &q, 0), 0);
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_EQ(Requests()[0].id, 4294967294u);
}

TEST_F(VolumeUserQuotaSim, ReadGivesLimitAndUsage) {
    ksim_dqblk rec = {};
    rec.dqb_bhardlimit = 2048 * 1024;
    rec.dqb_bsoftlimit = 1;
    rec.dqb_curspace = 1610612736;  // 1.5 GB
    ASSERT_EQ(ksim_quota_put(dev_.c_str(), 3001, &rec), 0);
    ORVA_QUOTA q = {0, 0, 99};
    ASSERT_EQ(ORVAQuotaGetByUID(3001, dev_.c_str(), &q), 0);
    EXPECT_EQ(q.quota, 2048.0f);
    EXPECT_EQ(q.used, 1610612736u);
    EXPECT_EQ(q.usedLogical, 99u);

    AddUser("alice", 3001, 100);
    ORVA_QUOTA byName = {0, 0, 99};
    ASSERT_EQ(ORVAQuotaGet("alice", dev_.c_str(), &byName), 0);
    EXPECT_EQ(byName.quota, 2048.0f);
    EXPECT_EQ(byName.used, 1610612736u);
    EXPECT_EQ(byName.usedLogical, 99u);
}

// Guards against converting the 64-bit hard limit as signed or through 32
// bits: 2^63 KB must read as 2^53 MB, not as a negative or a zero limit.
TEST_F(VolumeUserQuotaSim, HardLimitIsConvertedAsUnsigned64) {
    ksim_dqblk rec = {};
    rec.dqb_bhardlimit = 1ull << 63;
    ASSERT_EQ(ksim_quota_put(dev_.c_str(), 3001, &rec), 0);
    ORVA_QUOTA q = {0, 0, 0};
    ASSERT_EQ(ORVAQuotaGetByUID(3001, dev_.c_str(), &q), 0);
    EXPECT_EQ(q.quota, 9007199254740992.0f);
}

TEST_F(VolumeUserQuotaSim, SyncAfterSetAndItsFailure) {
    ORVA_QUOTA q = {10.0f, 0, 0};
    ASSERT_EQ(ORVAQuotaSetByUID(3001, dev_.c_str(), &q, 1), 0);
    EXPECT_EQ(ksim_quota_sync_count(dev_.c_str()), 1);
    std::vector<ksim_request> reqs = Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].cmd, kSync);

    // The sync fails after the limit was set: -1, the sync's code, limit kept.
    ASSERT_EQ(ksim_fault_add(kSync, 1, EIO), 0);
    q.quota = 20.0f;
    EXPECT_EQ(ORVAQuotaSetByUID(3001, dev_.c_str(), &q, 1), -1);
    EXPECT_EQ(ErrCode(), 0x8100);
    ksim_dqblk rec = {};
    ASSERT_EQ(ksim_quota_get(dev_.c_str(), 3001, &rec), 1);
    EXPECT_EQ(rec.dqb_bhardlimit, 20480u);
}

// Each request maps errno the same way; the plain read knows only ESRCH.
TEST_F(VolumeUserQuotaSim, ErrnoMapping) {
    struct Case {
        const char *what;
        uint64_t cmd;
        std::function<int(const char *)> call;
        bool readOnly;
    };
    const std::vector<Case> calls = {
        {"set", kSetQuota,
         [](const char *dev) {
             ORVA_QUOTA q = {1.0f, 0, 0};
             return ORVAQuotaSetByUID(3001, dev, &q, 0);
         },
         false},
        {"sync", kSync, [](const char *dev) { return ORVAQuotaSync(0, dev); }, false},
        {"fmt", kGetFmt, [](const char *dev) { return ORVAQuotaFmtGet(dev); }, false},
        {"get by uid", kGetQuota,
         [](const char *dev) {
             ORVA_QUOTA q = {0, 0, 0};
             return ORVAQuotaGetByUID(3001, dev, &q);
         },
         true},
        {"get by name", kGetQuota,
         [](const char *dev) {
             ORVA_QUOTA q = {0, 0, 0};
             return ORVAQuotaGet("alice", dev, &q);
         },
         true},
    };
    AddUser("alice", 3001, 100);
    const std::vector<std::pair<int, int>> full = {
        {ESRCH, 0x9100}, {EINVAL, 0x9200}, {ENOENT, 0x0700}, {EIO, 0x8100}, {EPERM, 0x8100}};
    const std::vector<std::pair<int, int>> readOnly = {
        {ESRCH, 0x9100}, {EINVAL, 0x8100}, {ENOENT, 0x8100}, {EIO, 0x8100}};
    for (const Case &c : calls) {
        for (const auto &m : c.readOnly ? readOnly : full) {
            ASSERT_EQ(ksim_fault_add(c.cmd, 1, m.first), 0);
            ErrReset();
            EXPECT_EQ(c.call(dev_.c_str()), -1) << c.what << " errno " << m.first;
            EXPECT_EQ(ErrCode(), m.second) << c.what << " errno " << m.first;
        }
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(VolumeUserQuotaSim, UnknownUserHasNoUid) {
    ORVA_QUOTA q = {3.0f, 4, 5};
    EXPECT_EQ(ORVAQuotaGet("nobody-here", dev_.c_str(), &q), -1);
    EXPECT_EQ(ErrCode(), 0x1D00);
    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(q.quota, 3.0f);
    EXPECT_EQ(q.used, 4u);
    EXPECT_EQ(q.usedLogical, 5u);
}

// Every logged argument check in order: its line, 0x0D00, and nothing sent.
TEST_F(VolumeUserQuotaSim, ArgumentChecks) {
    const float nan = std::nanf("");
    ORVA_QUOTA negative = {-1.0f, 0, 0}, notANumber = {nan, 0, 0}, ceiling = {4194304.0f, 0, 0};
    struct Case {
        std::function<int()> call;
        const char *line;
    };
    const char *d = dev_.c_str();
    // Every argument after the one a case names is bad as well, so a check
    // made out of order reports the wrong line.
    const std::vector<Case> cases = {
        {[&] { return ORVAQuotaGet(nullptr, nullptr, nullptr); }, "((void *)0) != szName"},
        {[&] { return ORVAQuotaGet("", nullptr, nullptr); }, "strlen(szName) > 0"},
        {[&] { return ORVAQuotaGet("u", nullptr, nullptr); }, "((void *)0) != szDevPath"},
        {[&] { return ORVAQuotaGet("u", "", nullptr); }, "strlen(szDevPath) > 0"},
        {[&] { return ORVAQuotaGet("u", d, nullptr); }, "((void *)0) != pQuota"},
        // "u" is no user: the record is checked before the name is resolved.
        {[&] { return ORVAQuotaGet("u", d, &negative); }, "pQuota->quota >= 0"},
        {[&] { return ORVAQuotaGet("u", d, &notANumber); }, "pQuota->quota >= 0"},
        {[&] { return ORVAQuotaGetByUID(1, nullptr, nullptr); }, "((void *)0) != szDevPath"},
        {[&] { return ORVAQuotaGetByUID(1, d, nullptr); }, "NULL != pQuota"},
        {[&] { return ORVAQuotaSetByUID(1, nullptr, nullptr, 1); }, "((void *)0) != szDevPath"},
        {[&] { return ORVAQuotaSetByUID(1, "", nullptr, 1); }, "0 < strlen(szDevPath)"},
        {[&] { return ORVAQuotaSetByUID(1, d, nullptr, 1); }, "((void *)0) != pQuota"},
        {[&] { return ORVAQuotaSetByUID(1, d, &negative, 1); }, "0 <= pQuota->quota"},
        {[&] { return ORVAQuotaSetByUID(1, d, &notANumber, 1); }, "0 <= pQuota->quota"},
        // The arguments are checked before the ceiling.
        {[&] { return ORVAQuotaSetByUID(1, "", &ceiling, 1); }, "0 < strlen(szDevPath)"},
    };
    for (const Case &c : cases) {
        ClearLogs();
        ErrReset();
        EXPECT_EQ(c.call(), -1) << c.line;
        EXPECT_EQ(ErrCode(), 0x0D00) << c.line;
        std::vector<LogLine> logs = CapturedLogs();
        ASSERT_EQ(logs.size(), 1u) << c.line;
        EXPECT_EQ(logs[0].priority, LOG_ERR);
        EXPECT_EQ(Normalize(logs[0].text), std::string("Invaild Argument (") + c.line + ")=[0]")
            << c.line;
        // The line is "unit:line Invaild..." and ends with a newline.
        EXPECT_NE(logs[0].text.find(".cc:"), std::string::npos);
        EXPECT_EQ(logs[0].text.back(), '\n');
    }
    EXPECT_TRUE(Requests().empty());

    // The silent check of the sync; the code left by the cases above is
    // cleared so that this one must set it.
    ClearLogs();
    ErrReset();
    EXPECT_EQ(ORVAQuotaSync(0, nullptr), -1);
    EXPECT_EQ(ErrCode(), 0x0D00);
    EXPECT_TRUE(CapturedLogs().empty());
    EXPECT_TRUE(Requests().empty());

    // The record is only written by the read by uid, so it takes any contents.
    ksim_log_clear();
    EXPECT_EQ(ORVAQuotaGetByUID(3001, d, &negative), 0);
    EXPECT_EQ(negative.quota, 0.0f);
}

// Only the low 8 bits of the type reach the command word. Guards against
// OR-ing the whole type in: 0x200 would turn the sync into Q_QUOTAOFF.
TEST_F(VolumeUserQuotaSim, SyncTypeKeepsLowEightBits) {
    struct Case {
        int type;
        uint64_t cmd;
    } cases[] = {{0, kSync}, {0x100, kSync}, {0x200, kSync}, {-256, kSync}, {0x101, kSync | 1}};
    for (const Case &c : cases) {
        ksim_log_clear();
        EXPECT_EQ(ORVAQuotaSync(c.type, dev_.c_str()), 0) << c.type;
        std::vector<ksim_request> reqs = Requests();
        ASSERT_EQ(reqs.size(), 1u) << c.type;
        EXPECT_EQ(reqs[0].cmd, c.cmd) << c.type;
        EXPECT_EQ(reqs[0].id, 0u) << c.type;
        EXPECT_EQ(reqs[0].record_len, 0u) << c.type;
    }
}

}  // namespace
}  // namespace orvatest
