// What a kernel answers to the classic quota requests that the library sends.
// One table of facts, run against the simulator in the normal suite and
// against a real ext4 kernel in the kernel tier: where the two disagree, the
// kernel is right and the simulator changes.
#include <errno.h>
#include <time.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "quota_backend.h"

namespace orvatest {
namespace {

class QuotactlFacts : public ::testing::Test {
protected:
    void SetUp() override {
        backend_ = MakeQuotaBackend();
        ASSERT_NO_FATAL_FAILURE(backend_->Prepare());
        on_ = backend_->Device();
        off_ = backend_->OffDevice();
    }

    if_dqblk Read(unsigned uid) {
        if_dqblk d;
        memset(&d, 0xab, sizeof d);
        EXPECT_EQ(Quotactl(Q_GETQUOTA, on_, uid, &d), 0) << strerror(errno);
        return d;
    }

    std::unique_ptr<QuotaBackend> backend_;
    std::string on_, off_;
};

TEST_F(QuotactlFacts, FormatIsVfsv0) {
    uint32_t fmt = 0;
    ASSERT_EQ(Quotactl(Q_GETFMT, on_, 0, &fmt), 0) << strerror(errno);
    EXPECT_EQ(fmt, 2u);
}

// With the quota files in place but quotas off, every request fails with ESRCH
// except the flush, which succeeds with nothing to do.
TEST_F(QuotactlFacts, RequestsWithQuotasOff) {
    struct Case {
        const char *what;
        int cmd;
        int result;
        int err;
    } cases[] = {
        {"Q_GETFMT", Q_GETFMT, -1, ESRCH},
        {"Q_GETQUOTA", Q_GETQUOTA, -1, ESRCH},
        {"Q_SETQUOTA", Q_SETQUOTA, -1, ESRCH},
        {"Q_GETINFO", Q_GETINFO, -1, ESRCH},
        {"Q_GETNEXTQUOTA", Q_GETNEXTQUOTA, -1, ESRCH},
        {"Q_SYNC", Q_SYNC, 0, 0},
    };
    for (const Case &c : cases) {
        // Room for the largest record of these requests.
        union {
            if_dqblk dq;
            if_nextdqblk next;
            if_dqinfo info;
        } buf;
        buf.dq = Limits(1536);
        errno = 0;
        int r = Quotactl(c.cmd, off_, 30001, c.cmd == Q_SYNC ? nullptr : &buf);
        EXPECT_EQ(r, c.result) << c.what;
        if (c.result != 0) {
            EXPECT_EQ(errno, c.err) << c.what << ": " << strerror(errno);
        }
    }
}

// An id that the quota file does not hold reads as a record of zeros, with
// every field marked valid: there is no "no such record" answer.
TEST_F(QuotactlFacts, IdWithoutRecordReadsAllZero) {
    if_dqblk d = Read(30003);
    EXPECT_EQ(d.dqb_bhardlimit, 0u);
    EXPECT_EQ(d.dqb_bsoftlimit, 0u);
    EXPECT_EQ(d.dqb_curspace, 0u);
    EXPECT_EQ(d.dqb_ihardlimit, 0u);
    EXPECT_EQ(d.dqb_isoftlimit, 0u);
    EXPECT_EQ(d.dqb_curinodes, 0u);
    EXPECT_EQ(d.dqb_btime, 0u);
    EXPECT_EQ(d.dqb_itime, 0u);
    EXPECT_EQ(d.dqb_valid, static_cast<uint32_t>(QIF_ALL));
}

// The library's record (valid 0x35) sets both block limits, clears inode
// limits and leaves the usage alone whatever the usage fields hold.
TEST_F(QuotactlFacts, LibraryRecordSetsLimitsAndKeepsUsage) {
    const unsigned uid = 30005;
    const uint64_t used = backend_->GiveUsage(uid, 40960);
    if_dqblk inodes;
    memset(&inodes, 0, sizeof inodes);
    inodes.dqb_ihardlimit = 50;
    inodes.dqb_isoftlimit = 40;
    inodes.dqb_valid = QIF_ILIMITS;
    ASSERT_EQ(Quotactl(Q_SETQUOTA, on_, uid, &inodes), 0) << strerror(errno);
    const if_dqblk before = Read(uid);
    ASSERT_EQ(before.dqb_ihardlimit, 50u);
    ASSERT_EQ(before.dqb_curspace, used);

    if_dqblk set = Limits(1536);
    set.dqb_curspace = 999;
    set.dqb_curinodes = 77;
    ASSERT_EQ(Quotactl(Q_SETQUOTA, on_, uid, &set), 0) << strerror(errno);

    if_dqblk d = Read(uid);
    EXPECT_EQ(d.dqb_bhardlimit, 1536u);
    EXPECT_EQ(d.dqb_bsoftlimit, 1536u);
    EXPECT_EQ(d.dqb_ihardlimit, 0u);
    EXPECT_EQ(d.dqb_isoftlimit, 0u);
    EXPECT_EQ(d.dqb_curspace, before.dqb_curspace);
    EXPECT_EQ(d.dqb_curinodes, before.dqb_curinodes);
}

// Over the soft limit, a record that carries the block grace time (0x35 with
// time 0) leaves the grace period unstarted; a limits-only record starts it.
TEST_F(QuotactlFacts, GraceTimeOverSoftLimit) {
    const unsigned uid = 30006;
    backend_->GiveUsage(uid, 40960);

    if_dqblk withTime = Limits(1);
    ASSERT_EQ(Quotactl(Q_SETQUOTA, on_, uid, &withTime), 0) << strerror(errno);
    EXPECT_EQ(Read(uid).dqb_btime, 0u);

    if_dqblk limitsOnly = Limits(2, QIF_BLIMITS);
    ASSERT_EQ(Quotactl(Q_SETQUOTA, on_, uid, &limitsOnly), 0) << strerror(errno);
    EXPECT_GT(Read(uid).dqb_btime, static_cast<uint64_t>(time(nullptr)));
}

// vfsv0 keeps block limits in 32 bits of KB: 2^32-1 KB is the largest; a
// larger one fails with ERANGE and leaves the previous limits in place.
TEST_F(QuotactlFacts, BlockLimitRange) {
    const unsigned uid = 30007;
    struct Case {
        uint64_t kb;
        int result;
    } cases[] = {
        {4294966272ull, 0},  // 4194303 MB
        {4294967295ull, 0},
        {4294967296ull, -1},
    };
    for (const Case &c : cases) {
        if_dqblk prev = Limits(1536);
        ASSERT_EQ(Quotactl(Q_SETQUOTA, on_, uid, &prev), 0) << strerror(errno);
        if_dqblk d = Limits(c.kb);
        errno = 0;
        ASSERT_EQ(Quotactl(Q_SETQUOTA, on_, uid, &d), c.result) << c.kb;
        if (c.result != 0) {
            EXPECT_EQ(errno, ERANGE) << strerror(errno);
        }
        if_dqblk back = Read(uid);
        EXPECT_EQ(back.dqb_bhardlimit, c.result == 0 ? c.kb : 1536u) << c.kb;
        EXPECT_EQ(back.dqb_bsoftlimit, c.result == 0 ? c.kb : 1536u) << c.kb;
    }
}

// Zero limits remove the limits; an id left without limits and usage reads as
// one that never had a record.
TEST_F(QuotactlFacts, ZeroLimitsClear) {
    const unsigned uid = 30008;
    if_dqblk d = Limits(1536);
    ASSERT_EQ(Quotactl(Q_SETQUOTA, on_, uid, &d), 0) << strerror(errno);
    d = Limits(0);
    ASSERT_EQ(Quotactl(Q_SETQUOTA, on_, uid, &d), 0) << strerror(errno);
    if_dqblk back = Read(uid);
    EXPECT_EQ(back.dqb_bhardlimit, 0u);
    EXPECT_EQ(back.dqb_bsoftlimit, 0u);
    EXPECT_EQ(back.dqb_valid, static_cast<uint32_t>(QIF_ALL));
}

// Ids travel as the kernel's int: those above INT_MAX are ordinary ids, only
// (uid_t)-1 is refused.
TEST_F(QuotactlFacts, IdRange) {
    struct Case {
        unsigned id;
        int result;
    } cases[] = {
        {2147483648u, 0},
        {4294967294u, 0},
        {4294967295u, -1},
    };
    for (const Case &c : cases) {
        for (int cmd : {Q_GETQUOTA, Q_SETQUOTA}) {
            if_dqblk d = Limits(1536);
            errno = 0;
            EXPECT_EQ(Quotactl(cmd, on_, c.id, &d), c.result) << c.id << " " << cmd;
            if (c.result != 0) {
                EXPECT_EQ(errno, EINVAL) << c.id << " " << cmd << ": " << strerror(errno);
            }
        }
    }
}

// The flush succeeds for every quota type the kernel knows, switched on or
// not; a type beyond them is EINVAL.
TEST_F(QuotactlFacts, SyncTypes) {
    struct Case {
        int type;
        int result;
    } cases[] = {
        {USRQUOTA, 0}, {GRPQUOTA, 0}, {PRJQUOTA, 0}, {3, -1}, {0xff, -1},
    };
    for (const Case &c : cases) {
        errno = 0;
        EXPECT_EQ(Quotactl(Q_SYNC, on_, 0, nullptr, c.type), c.result) << c.type;
        if (c.result != 0) {
            EXPECT_EQ(errno, EINVAL) << c.type << ": " << strerror(errno);
        }
    }
}

}  // namespace
}  // namespace orvatest
