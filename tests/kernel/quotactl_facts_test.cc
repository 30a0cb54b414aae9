// What the real kernel answers to the classic quota requests that the library
// sends, on the ext4 volumes of the kernel tier. The kernel simulator models
// these answers; each test here pins one of them on a real kernel, so that a
// disagreement is found here first.
#include <errno.h>
#include <fcntl.h>
#include <linux/quota.h>
#include <sys/quota.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/holders.h"
#include "guest_volume.h"

namespace {

using orvakernel::FindGuestVolume;
using orvakernel::GuestVolume;

constexpr unsigned kValidSetByLibrary = QIF_BLIMITS | QIF_ILIMITS | QIF_BTIME | QIF_ITIME;  // 0x35

int Quotactl(int cmd, const std::string &dev, unsigned id, void *addr) {
    return quotactl(QCMD(cmd, USRQUOTA), dev.c_str(), static_cast<int>(id), static_cast<caddr_t>(addr));
}

if_dqblk Limits(uint64_t kb, unsigned valid = kValidSetByLibrary) {
    if_dqblk d;
    memset(&d, 0, sizeof d);
    d.dqb_bhardlimit = kb;
    d.dqb_bsoftlimit = kb;
    d.dqb_valid = valid;
    return d;
}

class QuotactlFacts : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!FindGuestVolume("ORVA_KERNEL_VOLUME", &on_, &why) ||
            !FindGuestVolume("ORVA_KERNEL_VOLUME_QUOTA_OFF", &off_, &why)) {
            GTEST_SKIP() << why;
        }
    }

    // Makes a file of `bytes` bytes owned by uid on the quota-on volume, so
    // that uid carries usage.
    void GiveUsage(unsigned uid, size_t bytes, struct stat *st) {
        std::string path = on_.mount + "/usage-" + std::to_string(uid);
        orva::UniqueFd fd(open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644));
        ASSERT_TRUE(fd.valid()) << path << ": " << strerror(errno);
        std::string data(bytes, 'x');
        ASSERT_EQ(write(fd.get(), data.data(), data.size()), static_cast<ssize_t>(bytes));
        ASSERT_EQ(fchown(fd.get(), uid, uid), 0);
        ASSERT_EQ(fsync(fd.get()), 0);
        ASSERT_EQ(fstat(fd.get(), st), 0);
    }

    if_dqblk Read(unsigned uid) {
        if_dqblk d;
        memset(&d, 0xab, sizeof d);
        EXPECT_EQ(Quotactl(Q_GETQUOTA, on_.dev, uid, &d), 0) << strerror(errno);
        return d;
    }

    GuestVolume on_, off_;
};

TEST_F(QuotactlFacts, FormatOfToolMadeQuotaFilesIsVfsv0) {
    for (int type : {USRQUOTA, GRPQUOTA}) {
        uint32_t fmt = 0;
        ASSERT_EQ(quotactl(QCMD(Q_GETFMT, type), on_.dev.c_str(), 0, reinterpret_cast<caddr_t>(&fmt)), 0)
            << strerror(errno);
        EXPECT_EQ(fmt, 2u) << "type " << type;
    }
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
        {"Q_SYNC", Q_SYNC, 0, 0},
    };
    for (const Case &c : cases) {
        if_dqblk d = Limits(1536);
        errno = 0;
        int r = Quotactl(c.cmd, off_.dev, 30001, c.cmd == Q_SYNC ? nullptr : &d);
        EXPECT_EQ(r, c.result) << c.what;
        if (c.result != 0) {
            EXPECT_EQ(errno, c.err) << c.what << ": " << strerror(errno);
        }
    }
}

// The device path is looked up before anything else: a missing path (the
// empty one too) gives ENOENT, a path that is not a block device ENOTBLK, for
// every request alike.
TEST_F(QuotactlFacts, DevicePathFailures) {
    struct Case {
        std::string dev;
        int err;
    } cases[] = {
        {"", ENOENT},
        {"/dev/ubd-none", ENOENT},
        {on_.mount, ENOTBLK},
        {on_.mount + "/aquota.user", ENOTBLK},
    };
    for (const Case &c : cases) {
        for (int cmd : {Q_GETFMT, Q_GETQUOTA, Q_SETQUOTA, Q_SYNC}) {
            if_dqblk d = Limits(1536);
            errno = 0;
            EXPECT_EQ(Quotactl(cmd, c.dev, 30002, cmd == Q_SYNC ? nullptr : &d), -1) << "'" << c.dev << "' " << cmd;
            EXPECT_EQ(errno, c.err) << "'" << c.dev << "' " << cmd << ": " << strerror(errno);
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

// Usage counts the bytes of the blocks allocated, not the file sizes.
TEST_F(QuotactlFacts, UsageIsAllocatedBytes) {
    struct stat st;
    ASSERT_NO_FATAL_FAILURE(GiveUsage(30004, 1, &st));
    if_dqblk d = Read(30004);
    EXPECT_EQ(d.dqb_curspace, static_cast<uint64_t>(st.st_blocks) * 512);
    EXPECT_GT(d.dqb_curspace, 1u);
    EXPECT_EQ(d.dqb_curinodes, 1u);
}

// The library's record (valid 0x35) sets both block limits, clears inode
// limits and leaves the usage alone whatever the usage fields hold.
TEST_F(QuotactlFacts, LibraryRecordSetsLimitsAndKeepsUsage) {
    const unsigned uid = 30005;
    struct stat st;
    ASSERT_NO_FATAL_FAILURE(GiveUsage(uid, 40960, &st));
    if_dqblk inodes;
    memset(&inodes, 0, sizeof inodes);
    inodes.dqb_ihardlimit = 50;
    inodes.dqb_isoftlimit = 40;
    inodes.dqb_valid = QIF_ILIMITS;
    ASSERT_EQ(Quotactl(Q_SETQUOTA, on_.dev, uid, &inodes), 0) << strerror(errno);
    const if_dqblk before = Read(uid);
    ASSERT_EQ(before.dqb_ihardlimit, 50u);

    if_dqblk set = Limits(1536);
    set.dqb_curspace = 999;
    set.dqb_curinodes = 77;
    ASSERT_EQ(Quotactl(Q_SETQUOTA, on_.dev, uid, &set), 0) << strerror(errno);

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
    struct stat st;
    ASSERT_NO_FATAL_FAILURE(GiveUsage(uid, 40960, &st));

    if_dqblk withTime = Limits(1);
    ASSERT_EQ(Quotactl(Q_SETQUOTA, on_.dev, uid, &withTime), 0) << strerror(errno);
    EXPECT_EQ(Read(uid).dqb_btime, 0u);

    if_dqblk limitsOnly = Limits(2, QIF_BLIMITS);
    ASSERT_EQ(Quotactl(Q_SETQUOTA, on_.dev, uid, &limitsOnly), 0) << strerror(errno);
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
        ASSERT_EQ(Quotactl(Q_SETQUOTA, on_.dev, uid, &prev), 0) << strerror(errno);
        if_dqblk d = Limits(c.kb);
        errno = 0;
        ASSERT_EQ(Quotactl(Q_SETQUOTA, on_.dev, uid, &d), c.result) << c.kb;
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
    ASSERT_EQ(Quotactl(Q_SETQUOTA, on_.dev, uid, &d), 0) << strerror(errno);
    d = Limits(0);
    ASSERT_EQ(Quotactl(Q_SETQUOTA, on_.dev, uid, &d), 0) << strerror(errno);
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
            EXPECT_EQ(Quotactl(cmd, on_.dev, c.id, &d), c.result) << c.id << " " << cmd;
            if (c.result != 0) {
                EXPECT_EQ(errno, EINVAL) << c.id << " " << cmd << ": " << strerror(errno);
            }
        }
    }
}

// The flush succeeds for every quota type the kernel knows, switched on or
// not (project quotas are off here); a type beyond them is EINVAL.
TEST_F(QuotactlFacts, SyncTypes) {
    struct Case {
        int type;
        int result;
    } cases[] = {
        {USRQUOTA, 0}, {GRPQUOTA, 0}, {PRJQUOTA, 0}, {3, -1}, {0xff, -1},
    };
    for (const Case &c : cases) {
        errno = 0;
        EXPECT_EQ(quotactl(QCMD(Q_SYNC, c.type), on_.dev.c_str(), 0, nullptr), c.result) << c.type;
        if (c.result != 0) {
            EXPECT_EQ(errno, EINVAL) << c.type << ": " << strerror(errno);
        }
    }
}

// With quotas off the quota tools work on the quota files directly: setquota
// succeeds and repquota reports the limit while the kernel still answers ESRCH.
TEST_F(QuotactlFacts, ToolsWriteQuotaFilesWhileQuotasOff) {
    std::string out;
    ASSERT_EQ(orvakernel::RunTool({"setquota", "-u", "30009", "1000", "2000", "0", "0", off_.mount}, &out), 0);
    ASSERT_EQ(orvakernel::RunTool({"repquota", "-n", "-v", "-O", "csv", off_.mount}, &out), 0);
    EXPECT_NE(out.find("#30009,ok,ok,0,1000,2000,"), std::string::npos) << out;
    if_dqblk d;
    errno = 0;
    EXPECT_EQ(Quotactl(Q_GETQUOTA, off_.dev, 30009, &d), -1);
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
