// The four btrfs requests on descriptors inside simulated volumes.
#include <linux/fs.h>

#include "ksim_fixture.h"

namespace ksimtest {
namespace {

constexpr uint64_t kFill = 0xa5a5a5a5a5a5a5a5ULL;

uint64_t Word(const uint64_t *rec, size_t off) { return rec[off / 8]; }

// One volume with nested and look-alike subvolumes:
//   vol               the volume (its top-level subvolume)
//   vol/s1            subvolume
//   vol/s1/inner      subvolume inside s1
//   vol/s10           subvolume whose name starts like s1's
//   vol/plain         plain directory of the top level
//   vol/s1x           plain directory whose name starts like s1's
//   out               outside every volume
class BtrfsRequestTest : public KsimTest {
protected:
    void SetUp() override {
        KsimTest::SetUp();
        for (const char *d : {"vol/plain", "vol/s1x", "vol/s1/dir", "vol/s1/inner/dir", "vol/s10/dir", "out"})
            MakeDir(d);
        ASSERT_EQ(0, ksim_btrfs_add_volume(Path("vol").c_str()));
        // Added through a path with a dot and a double slash: stored normalised.
        ASSERT_EQ(0, ksim_btrfs_add_subvol(Path("vol/./s1").c_str()));
        ASSERT_EQ(0, ksim_btrfs_add_subvol(Path("vol//s1/inner").c_str()));
        ASSERT_EQ(0, ksim_btrfs_add_subvol(Path("vol/s10").c_str()));
        int n = 1;
        for (const char *sv : {"vol", "vol/s1", "vol/s1/inner", "vol/s10"}) {
            ksim_qgroup q{n * 1ULL, n * 2ULL, n * 3ULL, n * 4ULL};
            ASSERT_EQ(0, ksim_btrfs_qgroup_put(Path(sv).c_str(), &q));
            n *= 10;
        }
    }
};

TEST_F(BtrfsRequestTest, QgroupQueryAnswersForTheInnermostSubvolume) {
    struct Case {
        const char *dir;
        uint64_t n;  // the subvolume's factor from SetUp
    } cases[] = {
        {"vol", 1},          {"vol/plain", 1},    {"vol/s1x", 1},      {"vol/s1", 10},
        {"vol/s1/dir", 10},
        {"vol/s1/inner", 100}, {"vol/s1/inner/dir", 100}, {"vol/s10", 1000}, {"vol/s10/dir", 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir);
        Fd fd = OpenDir(c.dir);
        ASSERT_GE(fd.get(), 0);
        uint64_t rec[9];
        for (uint64_t &w : rec) w = kFill;
        ASSERT_EQ((Outcome{0, 0}), Ioctl(fd.get(), kQgroupQuery, rec));
        EXPECT_EQ(c.n * 1, Word(rec, 0));   // used_bytes
        EXPECT_EQ(c.n * 2, Word(rec, 8));   // used_logical_bytes
        EXPECT_EQ(c.n * 3, Word(rec, 32));  // limit_bytes
        EXPECT_EQ(c.n * 4, Word(rec, 64));  // reserved_bytes
        for (size_t off : {16, 24, 40, 48, 56}) {
            EXPECT_EQ(kFill, Word(rec, off)) << "word " << off << " was written";
        }
    }
}

TEST_F(BtrfsRequestTest, RequestNumberIsTakenAsThirtyTwoBits) {
    // A caller that holds the number in an int passes it sign-extended; the
    // kernel looks at the low 32 bits only.
    Fd fd = OpenDir("vol/s1");
    uint64_t rec[9] = {};
    unsigned long extended = static_cast<unsigned long>(static_cast<long>(static_cast<int>(kQgroupQuery)));
    ASSERT_NE(static_cast<unsigned long>(kQgroupQuery), extended);
    ASSERT_EQ((Outcome{0, 0}), Ioctl(fd.get(), extended, rec));
    EXPECT_EQ(30u, Word(rec, 32));
}

TEST_F(BtrfsRequestTest, UsrquotaQueryAndLimitUseTheirOffsets) {
    ksim_usrquota u{11, 22, 33};
    ASSERT_EQ(0, ksim_btrfs_usr_put(Path("vol/s1").c_str(), 1026, &u));
    Fd fd = OpenDir("vol/s1/dir");

    uint64_t q[5] = {1026, kFill, kFill, kFill, kFill};
    ASSERT_EQ((Outcome{0, 0}), Ioctl(fd.get(), kUsrquotaQuery, q));
    EXPECT_EQ(1026u, Word(q, 0));
    EXPECT_EQ(11u, Word(q, 8));   // used_bytes
    EXPECT_EQ(kFill, Word(q, 16)); // not the kernel's
    EXPECT_EQ(22u, Word(q, 24));  // limit_bytes
    EXPECT_EQ(33u, Word(q, 32));  // reserved_bytes

    // A uid without an entry reads as zero, with success.
    uint64_t unknown[5] = {4242, kFill, kFill, kFill, kFill};
    ASSERT_EQ((Outcome{0, 0}), Ioctl(fd.get(), kUsrquotaQuery, unknown));
    EXPECT_EQ(0u, Word(unknown, 8));
    EXPECT_EQ(0u, Word(unknown, 24));
    EXPECT_EQ(0u, Word(unknown, 32));

    // The limit goes to the subvolume of the descriptor and nowhere else.
    uint64_t limit[3] = {4294967295ULL, 0, 17592186044416ULL};
    ASSERT_EQ((Outcome{0, 0}), Ioctl(fd.get(), kUsrquotaLimit, limit));
    ksim_usrquota got;
    ASSERT_EQ(1, ksim_btrfs_usr_get(Path("vol/s1").c_str(), 4294967295ULL, &got));
    EXPECT_EQ(17592186044416ULL, got.limit_bytes);
    EXPECT_EQ(0, ksim_btrfs_usr_get(Path("vol/s1/inner").c_str(), 4294967295ULL, &got));
    EXPECT_EQ(0, ksim_btrfs_usr_get(Path("vol").c_str(), 4294967295ULL, &got));
    // Usage stays as it was when only the limit changes.
    uint64_t again[3] = {1026, 0, 5};
    ASSERT_EQ((Outcome{0, 0}), Ioctl(fd.get(), kUsrquotaLimit, again));
    ASSERT_EQ(1, ksim_btrfs_usr_get(Path("vol/s1").c_str(), 1026, &got));
    EXPECT_EQ(11u, got.used_bytes);
    EXPECT_EQ(5u, got.limit_bytes);
}

TEST_F(BtrfsRequestTest, UsrquotaCleanDropsTheUidInEverySubvolumeOfTheVolume) {
    MakeDir("vol2");
    ASSERT_EQ(0, ksim_btrfs_add_volume(Path("vol2").c_str()));
    ksim_usrquota u{1, 2, 3};
    for (const char *sv : {"vol", "vol/s1", "vol/s1/inner", "vol/s10", "vol2"}) {
        ASSERT_EQ(0, ksim_btrfs_usr_put(Path(sv).c_str(), 7, &u));
    }
    ASSERT_EQ(0, ksim_btrfs_usr_put(Path("vol/s1").c_str(), 8, &u));

    Fd fd(open(Path("vol").c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC));
    uint64_t rec = 7;
    ASSERT_EQ((Outcome{0, 0}), Ioctl(fd.get(), kUsrquotaClean, &rec));
    ksim_usrquota got;
    for (const char *sv : {"vol", "vol/s1", "vol/s1/inner", "vol/s10"}) {
        EXPECT_EQ(0, ksim_btrfs_usr_get(Path(sv).c_str(), 7, &got)) << sv;
    }
    EXPECT_EQ(1, ksim_btrfs_usr_get(Path("vol/s1").c_str(), 8, &got)) << "another uid was dropped";
    EXPECT_EQ(1, ksim_btrfs_usr_get(Path("vol2").c_str(), 7, &got)) << "another volume was cleaned";
}

TEST_F(BtrfsRequestTest, QuotaOffRefusesWithEnotconn) {
    Fd fd = OpenDir("vol/s1");
    uint64_t qg[9] = {}, uq[5] = {1026};
    ASSERT_EQ(0, ksim_btrfs_set_usrquota(Path("vol").c_str(), 0));
    EXPECT_EQ((Outcome{0, 0}), Ioctl(fd.get(), kQgroupQuery, qg));
    EXPECT_EQ((Outcome{-1, ENOTCONN}), Ioctl(fd.get(), kUsrquotaQuery, uq));
    ASSERT_EQ(0, ksim_btrfs_set_usrquota(Path("vol").c_str(), 1));
    ASSERT_EQ(0, ksim_btrfs_set_quota(Path("vol").c_str(), 0));
    EXPECT_EQ((Outcome{-1, ENOTCONN}), Ioctl(fd.get(), kQgroupQuery, qg));
    EXPECT_EQ((Outcome{-1, ENOTCONN}), Ioctl(fd.get(), kUsrquotaQuery, uq));
}

TEST_F(BtrfsRequestTest, DescriptorsOutsideVolumesAndOtherRequestsReachTheKernel) {
    Fd out = OpenDir("out");
    for (uint32_t request : {kQgroupQuery, kUsrquotaQuery, kUsrquotaLimit, kUsrquotaClean}) {
        SCOPED_TRACE(request);
        ASSERT_EQ(0, ksim_log_clear());
        uint64_t a[9] = {1}, b[9] = {1};
        Outcome kernel = RawIoctl(out.get(), request, b);
        EXPECT_EQ(kernel, Ioctl(out.get(), request, a));
        std::vector<ksim_request> log = Log();
        ASSERT_EQ(1u, log.size());
        EXPECT_EQ(KSIM_ROUTE_PASSED, log[0].route);
        EXPECT_EQ(Path("out"), log[0].target);
    }
    // Any other request on a simulated subvolume is the kernel's, unlogged.
    ASSERT_EQ(0, ksim_log_clear());
    Fd sv = OpenDir("vol/s1");
    int a = 0, b = 0;
    Outcome kernel = RawIoctl(sv.get(), FS_IOC_GETFLAGS, &b);
    EXPECT_EQ(kernel, Ioctl(sv.get(), FS_IOC_GETFLAGS, &a));
    EXPECT_EQ(a, b);
    EXPECT_EQ(0, ksim_log_count());
    // A descriptor that is not open.
    uint64_t rec[9] = {};
    EXPECT_EQ((Outcome{-1, EBADF}), Ioctl(-1, kQgroupQuery, rec));
}

}  // namespace
}  // namespace ksimtest
