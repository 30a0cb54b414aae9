// quotactl on simulated devices: what the simulator holds and the requests
// that only it is asked here. The answers that a real kernel gives as well are
// the shared facts of tests/volume/quotactl_facts_cases.cc, run against both.
#include <time.h>

#include "ksim_fixture.h"

namespace ksimtest {
namespace {

const char kDev[] = "/dev/sim-quota";
// An XFS statistics request: a command the simulator does not answer.
constexpr uint32_t kXGetQStat = ('X' << 8) + 5;

class QuotactlTest : public KsimTest {
protected:
    void SetUp() override {
        KsimTest::SetUp();
        ASSERT_EQ(0, ksim_quota_add_device(kDev, 2, 1));
    }

    static ksim_dqblk Get(uint32_t id, uint32_t type = USRQUOTA) {
        ksim_dqblk r;
        memset(&r, 0x5a, sizeof r);
        Outcome o = Quotactl(QCmd(Q_GETQUOTA, type), kDev, id, &r);
        EXPECT_EQ((Outcome{0, 0}), o);
        return r;
    }
};

// Over both soft limits, with grace times running.
ksim_dqblk OverSoftLimits() {
    ksim_dqblk r{};
    r.dqb_bhardlimit = 100;
    r.dqb_bsoftlimit = 50;
    r.dqb_curspace = 60 * 1024;
    r.dqb_ihardlimit = 20;
    r.dqb_isoftlimit = 10;
    r.dqb_curinodes = 15;
    r.dqb_btime = 1111;
    r.dqb_itime = 2222;
    return r;
}

void ExpectRecord(const ksim_dqblk &want, const ksim_dqblk &got, const char *what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(want.dqb_bhardlimit, got.dqb_bhardlimit);
    EXPECT_EQ(want.dqb_bsoftlimit, got.dqb_bsoftlimit);
    EXPECT_EQ(want.dqb_curspace, got.dqb_curspace);
    EXPECT_EQ(want.dqb_ihardlimit, got.dqb_ihardlimit);
    EXPECT_EQ(want.dqb_isoftlimit, got.dqb_isoftlimit);
    EXPECT_EQ(want.dqb_curinodes, got.dqb_curinodes);
    EXPECT_EQ(want.dqb_btime, got.dqb_btime);
    EXPECT_EQ(want.dqb_itime, got.dqb_itime);
}

TEST_F(QuotactlTest, SetQuotaAppliesOnlyTheFieldsThatDqbValidSelects) {
    // Every field of the request differs from the stored record, so a field
    // applied without its bit, or a bit ignored, shows.
    ksim_dqblk req{};
    req.dqb_bhardlimit = 4000;
    req.dqb_bsoftlimit = 3000;
    req.dqb_curspace = 7777;
    req.dqb_ihardlimit = 400;
    req.dqb_isoftlimit = 300;
    req.dqb_curinodes = 33;
    req.dqb_btime = 123456;
    req.dqb_itime = 654321;

    const uint64_t kStarts = 1;  // marks a grace time that starts now
    struct Case {
        const char *name;
        uint32_t valid;
        void (*expect)(ksim_dqblk *);
    } cases[] = {
        // New limits put usage under the soft limits: the grace time ends.
        {"blimits", QIF_BLIMITS,
         [](ksim_dqblk *r) { r->dqb_bhardlimit = 4000, r->dqb_bsoftlimit = 3000, r->dqb_btime = 0; }},
        {"space", QIF_SPACE, [](ksim_dqblk *r) { r->dqb_curspace = 7777, r->dqb_btime = 0; }},
        {"ilimits", QIF_ILIMITS,
         [](ksim_dqblk *r) { r->dqb_ihardlimit = 400, r->dqb_isoftlimit = 300, r->dqb_itime = 0; }},
        // Still over the soft limit and no time given: the grace period starts.
        {"inodes", QIF_INODES, [](ksim_dqblk *r) { r->dqb_curinodes = 33, r->dqb_itime = kStarts; }},
        {"btime", QIF_BTIME, [](ksim_dqblk *r) { r->dqb_btime = 123456; }},
        {"itime", QIF_ITIME, [](ksim_dqblk *r) { r->dqb_itime = 654321; }},
        // The library's word: both limits and both times, usage untouched; the
        // given times do not survive usage under the new soft limits.
        {"library 0x35", 0x35,
         [](ksim_dqblk *r) {
             r->dqb_bhardlimit = 4000, r->dqb_bsoftlimit = 3000, r->dqb_ihardlimit = 400,
             r->dqb_isoftlimit = 300, r->dqb_btime = 0, r->dqb_itime = 0;
         }},
        {"nothing", 0, [](ksim_dqblk *) {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ksim_dqblk base = OverSoftLimits();
        ASSERT_EQ(0, ksim_quota_put(kDev, 1000, &base));
        ksim_dqblk sent = req;
        sent.dqb_valid = c.valid;
        time_t before = time(nullptr);
        ASSERT_EQ((Outcome{0, 0}), Quotactl(QCmd(Q_SETQUOTA), kDev, 1000, &sent));
        time_t after = time(nullptr);

        ksim_dqblk want = base;
        c.expect(&want);
        ksim_dqblk got = Get(1000);
        if (want.dqb_itime == kStarts) {
            EXPECT_GE(got.dqb_itime, static_cast<uint64_t>(before) + 604800);
            EXPECT_LE(got.dqb_itime, static_cast<uint64_t>(after) + 604800);
            want.dqb_itime = got.dqb_itime;
        }
        ExpectRecord(want, got, "read back with Q_GETQUOTA");
        ksim_dqblk held;
        ASSERT_EQ(1, ksim_quota_get(kDev, 1000, &held));
        ExpectRecord(want, held, "held in the state");
    }
}

TEST_F(QuotactlTest, GetQuotaAndGetFmtAnswerPerDevice) {
    ASSERT_EQ(0, ksim_quota_add_device("/dev/sim-v1", 4, 1));
    ksim_dqblk stored = OverSoftLimits();
    ASSERT_EQ(0, ksim_quota_put(kDev, 1000, &stored));

    ksim_dqblk got = Get(1000);
    ExpectRecord(stored, got, "stored id");
    EXPECT_EQ(static_cast<uint32_t>(QIF_ALL), got.dqb_valid);

    // Records belong to their device.
    ksim_dqblk other;
    ASSERT_EQ((Outcome{0, 0}), Quotactl(QCmd(Q_GETQUOTA), "/dev/sim-v1", 1000, &other));
    EXPECT_EQ(0u, other.dqb_bhardlimit);

    uint32_t fmt = 0;
    EXPECT_EQ((Outcome{0, 0}), Quotactl(QCmd(Q_GETFMT), kDev, 0, &fmt));
    EXPECT_EQ(2u, fmt);
    EXPECT_EQ((Outcome{0, 0}), Quotactl(QCmd(Q_GETFMT), "/dev/sim-v1", 0, &fmt));
    EXPECT_EQ(4u, fmt);

    // An unmapped address faults.
    EXPECT_EQ((Outcome{-1, EFAULT}), Quotactl(QCmd(Q_GETQUOTA), kDev, 1000, nullptr));
}

// The answers with quotas off are shared facts; here, what the simulator holds
// afterwards.
TEST_F(QuotactlTest, WithQuotasOffARefusedSetKeepsTheRecordAndOffSucceeds) {
    ksim_dqblk stored = OverSoftLimits();
    ASSERT_EQ(0, ksim_quota_put(kDev, 1000, &stored));
    ASSERT_EQ(0, ksim_quota_set_on(kDev, 0));

    ksim_dqblk rec = OverSoftLimits();
    rec.dqb_bhardlimit = 1;
    rec.dqb_valid = QIF_BLIMITS;
    EXPECT_EQ((Outcome{-1, ESRCH}), Quotactl(QCmd(Q_SETQUOTA), kDev, 1000, &rec));
    // The kernel's sync skips inactive types, and switching off what is off is
    // no error.
    EXPECT_EQ((Outcome{0, 0}), Quotactl(QCmd(Q_SYNC), kDev, 1000, nullptr));
    EXPECT_EQ((Outcome{0, 0}), Quotactl(QCmd(Q_QUOTAOFF), kDev, 1000, nullptr));
    EXPECT_EQ(1, ksim_quota_sync_count(kDev));
    ksim_dqblk held;
    ASSERT_EQ(1, ksim_quota_get(kDev, 1000, &held));
    EXPECT_EQ(stored.dqb_bhardlimit, held.dqb_bhardlimit) << "a refused set changed the record";

    ASSERT_EQ(0, ksim_quota_set_on(kDev, 1));
    EXPECT_EQ(stored.dqb_bhardlimit, Get(1000).dqb_bhardlimit);
}

TEST_F(QuotactlTest, QuotaTypesAreSeparate) {
    ksim_dqblk usr = OverSoftLimits();
    ASSERT_EQ(0, ksim_quota_put(kDev, 1000, &usr));
    ksim_dqblk buf;
    EXPECT_EQ((Outcome{-1, ESRCH}), Quotactl(QCmd(Q_GETQUOTA, GRPQUOTA), kDev, 1000, &buf));
    EXPECT_EQ((Outcome{-1, EINVAL}), Quotactl(QCmd(Q_GETQUOTA, 3), kDev, 1000, &buf));

    ASSERT_EQ(0, ksim_quota_set_type_on(kDev, GRPQUOTA, 2, 1));
    EXPECT_EQ(0u, Get(1000, GRPQUOTA).dqb_bhardlimit) << "the user's record answered for the group";
    ksim_dqblk grp{};
    grp.dqb_bhardlimit = grp.dqb_bsoftlimit = 777;
    grp.dqb_valid = QIF_BLIMITS;
    ASSERT_EQ((Outcome{0, 0}), Quotactl(QCmd(Q_SETQUOTA, GRPQUOTA), kDev, 1000, &grp));
    ksim_dqblk held;
    ASSERT_EQ(1, ksim_quota_get_type(kDev, GRPQUOTA, 1000, &held));
    EXPECT_EQ(777u, held.dqb_bhardlimit);
    EXPECT_EQ(usr.dqb_bhardlimit, Get(1000).dqb_bhardlimit) << "a group set changed the user";
}

// vfsv1 keeps 64 bits of bytes (the 32-bit range of vfsv0 is a shared fact),
// so a limit that vfsv0 refuses fits.
TEST_F(QuotactlTest, Vfsv1TakesLimitsBeyondThirtyTwoBits) {
    ASSERT_EQ(0, ksim_quota_add_device("/dev/sim-v1", 4, 1));
    ksim_dqblk rec{};
    rec.dqb_bhardlimit = rec.dqb_bsoftlimit = 0x100000000ULL;
    rec.dqb_valid = QIF_BLIMITS;
    EXPECT_EQ((Outcome{0, 0}), Quotactl(QCmd(Q_SETQUOTA), "/dev/sim-v1", 1000, &rec));
    ksim_dqblk got;
    ASSERT_EQ((Outcome{0, 0}), Quotactl(QCmd(Q_GETQUOTA), "/dev/sim-v1", 1000, &got));
    EXPECT_EQ(0x100000000ULL, got.dqb_bhardlimit);
}

TEST_F(QuotactlTest, AnEntryWithoutLimitsOrUsageIsDropped) {
    ksim_dqblk limits{};
    limits.dqb_bhardlimit = limits.dqb_bsoftlimit = 10;
    ASSERT_EQ(0, ksim_quota_put(kDev, 1000, &limits));
    ksim_dqblk used = limits;
    used.dqb_curspace = 4096;
    ASSERT_EQ(0, ksim_quota_put(kDev, 2000, &used));

    ksim_dqblk clear{};
    clear.dqb_valid = 0x35;
    ASSERT_EQ((Outcome{0, 0}), Quotactl(QCmd(Q_SETQUOTA), kDev, 1000, &clear));
    ASSERT_EQ((Outcome{0, 0}), Quotactl(QCmd(Q_SETQUOTA), kDev, 2000, &clear));
    ksim_dqblk held;
    EXPECT_EQ(0, ksim_quota_get(kDev, 1000, &held));
    EXPECT_EQ(1, ksim_quota_get(kDev, 2000, &held)) << "an entry with usage was dropped";

    // The walk over entries skips the dropped one.
    struct if_nextdqblk next;
    ASSERT_EQ((Outcome{0, 0}), Quotactl(QCmd(Q_GETNEXTQUOTA), kDev, 0, &next));
    EXPECT_EQ(2000u, next.dqb_id);
    EXPECT_EQ(4096u, next.dqb_curspace);
    EXPECT_EQ((Outcome{-1, ENOENT}), Quotactl(QCmd(Q_GETNEXTQUOTA), kDev, 2001, &next));
}

TEST_F(QuotactlTest, QuotaOnTakesTheFormatAndRefusesWhatIsOn) {
    const char *file = state_.c_str();  // any existing file stands for the quota file
    EXPECT_EQ((Outcome{-1, EBUSY}), Quotactl(QCmd(Q_QUOTAON), kDev, 4, const_cast<char *>(file)));
    ASSERT_EQ((Outcome{0, 0}), Quotactl(QCmd(Q_QUOTAOFF), kDev, 0, nullptr));
    EXPECT_EQ((Outcome{-1, ESRCH}), Quotactl(QCmd(Q_QUOTAON), kDev, 9, const_cast<char *>(file)));
    EXPECT_EQ((Outcome{-1, ENOENT}),
              Quotactl(QCmd(Q_QUOTAON), kDev, 4, const_cast<char *>("/no/such/quota.user")));
    ASSERT_EQ((Outcome{0, 0}), Quotactl(QCmd(Q_QUOTAON), kDev, 4, const_cast<char *>(file)));
    int fmt = 0, on = 0;
    ASSERT_EQ(0, ksim_quota_type_get(kDev, USRQUOTA, &fmt, &on));
    EXPECT_EQ(4, fmt);
    EXPECT_EQ(1, on);
}

TEST_F(QuotactlTest, UnknownDevicesAndCommandsReachTheKernel) {
    std::string missing = Path("no-such-device");
    ksim_dqblk a, b;
    struct Case {
        uint32_t cmd;
        const char *dev;
    } cases[] = {
        {QCmd(Q_GETQUOTA), missing.c_str()},
        {QCmd(Q_GETQUOTA), ""},
        {QCmd(Q_GETQUOTA), nullptr},
        {QCmd(kXGetQStat), kDev},  // not simulated even on a simulated device
    };
    for (const Case &c : cases) {
        ASSERT_EQ(0, ksim_log_clear());
        Outcome kernel = RawQuotactl(c.cmd, c.dev, 1000, &b);
        EXPECT_EQ(kernel, Quotactl(c.cmd, c.dev, 1000, &a)) << std::hex << c.cmd;
        std::vector<ksim_request> log = Log();
        ASSERT_EQ(1u, log.size());
        EXPECT_EQ(KSIM_ROUTE_PASSED, log[0].route);
        EXPECT_EQ(kernel.err, log[0].err);
        EXPECT_STREQ(c.dev != nullptr ? c.dev : "", log[0].target);
    }
}

}  // namespace
}  // namespace ksimtest
