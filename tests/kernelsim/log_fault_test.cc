// The request log and injected faults.
#include <functional>

#include "ksim_fixture.h"

namespace ksimtest {
namespace {

const char kDev[] = "/dev/sim-log";

// One simulated quota device and one btrfs volume with a subvolume, so that both quotactl and
// ioctl requests can be logged and failed.
class LogFaultTest : public KsimTest {
protected:
    void SetUp() override {
        KsimTest::SetUp();
        ASSERT_EQ(0, ksim_quota_add_device(kDev, 2, 1));
        // Creates vol as well, so both directories exist before they are registered as volume and
        // subvolume.
        MakeDir("vol/s1");
        ASSERT_EQ(0, ksim_btrfs_add_volume(Path("vol").c_str()));
        ASSERT_EQ(0, ksim_btrfs_add_subvol(Path("vol/s1").c_str()));
    }
};

// Sends four requests that succeed and one that fails, then checks that the log lists them in call
// order with the bytes as they were before each call.
TEST_F(LogFaultTest, LogHoldsEachRecordAsTheCallerPassedIt) {
    // Every byte distinct, the padding after dqb_valid included, so that a log
    // that keeps only some fields, or the answer instead of the request, shows.
    unsigned char set[72], get[72], qg[72], clean[8];
    // Each buffer gets its own run: set counts up from 1, get counts down from 0xff, and qg counts
    // up from 0x80. A record stored under the wrong request would therefore not match.
    for (size_t i = 0; i < sizeof set; ++i) {
        set[i] = static_cast<unsigned char>(i + 1);
        get[i] = static_cast<unsigned char>(0xff - i);
        qg[i] = static_cast<unsigned char>(0x80 ^ i);
    }
    // Clears the six 64-bit limit and usage fields. The bytes after dqb_valid keep their pattern,
    // 69 to 72, so a log that drops the padding is still noticed.
    memset(set, 0, 48);  // limits and usage small enough for vfsv0
    for (size_t i = 0; i < sizeof clean; ++i) clean[i] = static_cast<unsigned char>(0x40 + i);
    ksim_dqblk *s = reinterpret_cast<ksim_dqblk *>(set);
    s->dqb_bhardlimit = 10;
    s->dqb_valid = QIF_BLIMITS;
    // The copies are taken before sending because a query writes its answer into the caller's
    // buffer, which afterwards no longer holds what was sent.
    unsigned char set_sent[72], get_sent[72], qg_sent[72];
    memcpy(set_sent, set, 72);
    memcpy(get_sent, get, 72);
    memcpy(qg_sent, qg, 72);

    ASSERT_EQ((Outcome{0, 0}), Quotactl(QCmd(Q_SETQUOTA), kDev, 1000, set));
    ASSERT_EQ((Outcome{0, 0}), Quotactl(QCmd(Q_GETQUOTA), kDev, 1000, get));
    Fd vol = OpenDir("vol");
    Fd sv = OpenDir("vol/s1");
    ASSERT_EQ((Outcome{0, 0}), Ioctl(sv.get(), kQgroupQuery, qg));
    ASSERT_EQ((Outcome{0, 0}), Ioctl(vol.get(), kUsrquotaClean, clean));
    ksim_dqblk off{};
    // Quotas go off only after the other requests have succeeded, so that the last one fails with
    // ESRCH and shows that failures are logged too. The control call itself adds no entry, as the
    // count of five confirms.
    ASSERT_EQ(0, ksim_quota_set_on(kDev, 0));
    ASSERT_EQ((Outcome{-1, ESRCH}), Quotactl(QCmd(Q_GETQUOTA), kDev, 1001, &off));

    std::vector<ksim_request> log = Log();
    // This has to be fatal, because the loop below uses the log's size to index want.
    ASSERT_EQ(5u, log.size());
    struct Want {
        int kind;
        uint64_t cmd;
        uint32_t id;
        std::string target;
        // Null skips the byte comparison; the length is still checked.
        const unsigned char *record;
        uint32_t len;
        int result, err;
    } want[] = {
        {KSIM_REQ_QUOTACTL, QCmd(Q_SETQUOTA), 1000, kDev, set_sent, 72, 0, 0},
        {KSIM_REQ_QUOTACTL, QCmd(Q_GETQUOTA), 1000, kDev, get_sent, 72, 0, 0},
        {KSIM_REQ_IOCTL, kQgroupQuery, 0, Path("vol/s1"), qg_sent, 72, 0, 0},
        {KSIM_REQ_IOCTL, kUsrquotaClean, 0, Path("vol"), clean, 8, 0, 0},
        {KSIM_REQ_QUOTACTL, QCmd(Q_GETQUOTA), 1001, kDev, nullptr, 72, -1, ESRCH},
    };
    for (size_t i = 0; i < log.size(); ++i) {
        SCOPED_TRACE(i);
        const ksim_request &r = log[i];
        EXPECT_EQ(want[i].kind, r.kind);
        EXPECT_EQ(want[i].cmd, r.cmd);
        EXPECT_EQ(want[i].id, r.id);
        EXPECT_EQ(want[i].target, r.target);
        // Fatal, so that memcmp doesn't run with a length that disagrees with the record.
        ASSERT_EQ(want[i].len, r.record_len);
        if (want[i].record != nullptr) {
            EXPECT_EQ(0, memcmp(want[i].record, r.record, want[i].len));
        }
        EXPECT_EQ(want[i].result, r.result);
        EXPECT_EQ(want[i].err, r.err);
        EXPECT_EQ(KSIM_ROUTE_SIMULATED, r.route);
        EXPECT_EQ(getpid(), r.pid);
    }
    ASSERT_EQ(0, ksim_log_clear());
    EXPECT_EQ(0, ksim_log_count());
}

TEST_F(LogFaultTest, FaultsFailTheNextRequestsOfTheirKindThenStop) {
    // Never registered with the simulator, so without a fault a request for it goes to the kernel.
    std::string missing = Path("no-such-device");
    ksim_dqblk stored{};
    stored.dqb_bhardlimit = stored.dqb_bsoftlimit = 10;
    ASSERT_EQ(0, ksim_quota_put(kDev, 1000, &stored));
    // Each command has its own count of failures and its own errno. quotactl words and ioctl
    // numbers are accepted by the same call.
    ASSERT_EQ(0, ksim_fault_add(QCmd(Q_GETQUOTA), 2, EIO));
    ASSERT_EQ(0, ksim_fault_add(QCmd(Q_SETQUOTA), 1, EDQUOT));
    ASSERT_EQ(0, ksim_fault_add(kUsrquotaLimit, 1, ENOSPC));
    EXPECT_EQ(2, ksim_fault_pending(QCmd(Q_GETQUOTA)));

    Fd sv = OpenDir("vol/s1");
    ksim_dqblk rec{};
    // 99 differs from the stored 10, so the check of the state at the end can tell whether the
    // failed set was applied.
    rec.dqb_bhardlimit = rec.dqb_bsoftlimit = 99;
    rec.dqb_valid = QIF_BLIMITS;
    uint32_t fmt;
    uint64_t limit[3] = {1026, 0, 4096};
    auto get = [&] {
        ksim_dqblk r;
        return Quotactl(QCmd(Q_GETQUOTA), kDev, 1000, &r);
    };
    auto get_missing = [&] {
        ksim_dqblk r;
        return Quotactl(QCmd(Q_GETQUOTA), missing.c_str(), 1000, &r);
    };
    auto getfmt = [&] { return Quotactl(QCmd(Q_GETFMT), kDev, 0, &fmt); };
    auto set = [&] { return Quotactl(QCmd(Q_SETQUOTA), kDev, 1000, &rec); };
    auto lim = [&] { return Ioctl(sv.get(), kUsrquotaLimit, limit); };
    struct Step {
        const char *what;
        std::function<Outcome()> call;
        Outcome want;
        int route;
    };
    // The order matters because the steps share the pending counts. For Q_GETQUOTA the count stays
    // at 2 after getfmt, drops to 1 after get and to 0 after get_missing, so the next get
    // succeeds.
    Step steps[] = {
        {"another command is not affected", getfmt, {0, 0}, KSIM_ROUTE_SIMULATED},
        {"first of two", get, {-1, EIO}, KSIM_ROUTE_FAULTED},
        // A fault for a command also fails it on a device the kernel answers.
        {"second of two, on a device not simulated", get_missing, {-1, EIO}, KSIM_ROUTE_FAULTED},
        {"used up", get, {0, 0}, KSIM_ROUTE_SIMULATED},
        {"set fails before the state", set, {-1, EDQUOT}, KSIM_ROUTE_FAULTED},
        {"btrfs limit fails before the state", lim, {-1, ENOSPC}, KSIM_ROUTE_FAULTED},
    };
    for (const Step &s : steps) {
        // Clearing before each call makes log[0] the entry of this step alone.
        ASSERT_EQ(0, ksim_log_clear());
        EXPECT_EQ(s.want, s.call()) << s.what;
        std::vector<ksim_request> log = Log();
        ASSERT_EQ(1u, log.size()) << s.what;
        EXPECT_EQ(s.route, log[0].route) << s.what;
        EXPECT_EQ(s.want.err, log[0].err) << s.what;
    }
    EXPECT_EQ(0, ksim_fault_pending(QCmd(Q_GETQUOTA)));
    ksim_dqblk held;
    // Reads the state through the control function, which returns 1 when a record exists and 0
    // when none does. The limit was never stored before its fault, so its lookup below must return
    // 0.
    ASSERT_EQ(1, ksim_quota_get(kDev, 1000, &held));
    EXPECT_EQ(10u, held.dqb_bhardlimit) << "a failed set reached the state";
    ksim_usrquota u;
    EXPECT_EQ(0, ksim_btrfs_usr_get(Path("vol/s1").c_str(), 1026, &u)) << "a failed limit reached the state";

    // Command 0 fails the next simulated request of any kind, and only a
    // simulated one.
    ASSERT_EQ(0, ksim_fault_add(0, 1, EPERM));
    ksim_dqblk r;
    // The kernel is asked directly to get the expected answer. get_missing then has to match it
    // and leave the fault pending, which lim proves by failing with EPERM. The set after that
    // succeeds because the single fault is used up.
    Outcome kernel = RawQuotactl(QCmd(Q_GETQUOTA), missing.c_str(), 1000, &r);
    EXPECT_EQ(kernel, get_missing());
    EXPECT_EQ((Outcome{-1, EPERM}), lim());
    EXPECT_EQ((Outcome{0, 0}), set());
}

// The second argument of ksim_fault_add_after is how many matching requests pass before the
// failures start.
TEST_F(LogFaultTest, FaultAfterSkipsLetsTheFirstRequestsThrough) {
    ksim_dqblk stored{};
    stored.dqb_bhardlimit = stored.dqb_bsoftlimit = 10;
    ASSERT_EQ(0, ksim_quota_put(kDev, 1000, &stored));
    auto get = [&] {
        ksim_dqblk r;
        return Quotactl(QCmd(Q_GETQUOTA), kDev, 1000, &r);
    };
    // A negative skip count is refused and queues nothing: the pending count below is 1, from the
    // valid call alone.
    EXPECT_EQ(-1, ksim_fault_add_after(QCmd(Q_GETQUOTA), -1, 1, EIO));
    ASSERT_EQ(0, ksim_fault_add_after(QCmd(Q_GETQUOTA), 2, 1, EIO));
    // Pending counts the failures still to come, not the skips: two skips and one failure give 1.
    EXPECT_EQ(1, ksim_fault_pending(QCmd(Q_GETQUOTA)));
    // With two skips and one failure, calls one and two succeed, the third gets EIO and the fourth
    // succeeds again.
    const Outcome want[] = {{0, 0}, {0, 0}, {-1, EIO}, {0, 0}};
    ASSERT_EQ(0, ksim_log_clear());
    for (const Outcome &w : want) EXPECT_EQ(w, get());
    std::vector<ksim_request> log = Log();
    ASSERT_EQ(4u, log.size());
    // A skipped request is answered and logged like an ordinary one, with no sign of the waiting
    // fault.
    EXPECT_EQ(KSIM_ROUTE_SIMULATED, log[1].route);
    EXPECT_EQ(KSIM_ROUTE_FAULTED, log[2].route);
    EXPECT_EQ(0, ksim_fault_pending(QCmd(Q_GETQUOTA)));
}

}  // namespace
}  // namespace ksimtest
