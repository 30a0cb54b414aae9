// stat and statfs as the simulated btrfs volumes show them.
#include <sys/statfs.h>

#include "ksim_fixture.h"

namespace ksimtest {
namespace {

// Expected f_type for paths under a volume. It is a long, like the result of RealFsType, so either
// can be the expected value in the table test.
constexpr long kBtrfsMagic = 0x9123683E;

// The kernel's own answers, bypassing every interposer.
uint64_t RealIno(const std::string &path) {
    // With flags 0 a final symlink is followed, so the result is comparable with stat and not with
    // lstat.
    struct stat st;
    EXPECT_EQ(0, syscall(SYS_newfstatat, AT_FDCWD, path.c_str(), &st, 0)) << path;
    return st.st_ino;
}

// The expected type for paths outside a volume, where the simulator must leave the real answer
// alone.
long RealFsType(const std::string &path) {
    struct statfs fs;
    EXPECT_EQ(0, syscall(SYS_statfs, path.c_str(), &fs)) << path;
    return fs.f_type;
}

// One volume, vol, with one subvolume, s1. The siblings vol/s10 and volx share a name prefix with
// vol/s1 and vol, so matching paths by plain string prefix instead of whole components would give
// them the wrong answer.
class StatTest : public KsimTest {
protected:
    void SetUp() override {
        KsimTest::SetUp();
        for (const char *d : {"vol/s1/sub", "vol/s10", "volx", "out"}) MakeDir(d);
        // The link lies outside the volume and points into it, so calls that follow it must answer
        // for vol/s1.
        ASSERT_EQ(0, symlink(Path("vol/s1").c_str(), Path("link-to-s1").c_str()));
        ASSERT_EQ(0, ksim_btrfs_add_volume(Path("vol").c_str()));
        ASSERT_EQ(0, ksim_btrfs_add_subvol(Path("vol/s1").c_str()));
    }
};

// Every form of stat and statfs gives the same answer for a path.
TEST_F(StatTest, SubvolumeRootsHaveInode256AndVolumesTheBtrfsMagic) {
    struct Case {
        const char *path;
        bool root;   // a subvolume root: inode 256
        bool btrfs;  // under a volume: btrfs magic
    } cases[] = {
        {"vol", true, true},           {"vol/s1", true, true},     {"vol/s1/", true, true},
        {"vol/s1/../s1", true, true},  {"link-to-s1", true, true}, {"vol/s1/sub", false, true},
        {"vol/s10", false, true},      {"volx", false, false},     {"out", false, false},
    };
    // The paths in the table are relative to this directory, which lets fstatat resolve them
    // without an absolute path.
    Fd base = OpenDir("");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        std::string p = Path(c.path);
        // Only roots get the fixed number: vol/s1/sub lies in the same subvolume but must keep its
        // real inode.
        uint64_t want = c.root ? 256 : RealIno(p);

        struct stat st;
        struct stat64 st64;
        ASSERT_EQ(0, stat(p.c_str(), &st));
        EXPECT_EQ(want, st.st_ino) << "stat";
        ASSERT_EQ(0, stat64(p.c_str(), &st64));
        EXPECT_EQ(want, st64.st_ino) << "stat64";
        ASSERT_EQ(0, fstatat(AT_FDCWD, p.c_str(), &st, 0));
        EXPECT_EQ(want, st.st_ino) << "fstatat";
        ASSERT_EQ(0, fstatat(base.get(), c.path, &st, 0));
        EXPECT_EQ(want, st.st_ino) << "fstatat relative to a directory";
        struct statx sx;
        ASSERT_EQ(0, statx(AT_FDCWD, p.c_str(), 0, STATX_BASIC_STATS, &sx));
        EXPECT_EQ(want, sx.stx_ino) << "statx";
        // Kept open for fstatfs further down, so both descriptor calls ask about the same open
        // file.
        Fd fd(open(p.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        ASSERT_EQ(0, fstat(fd.get(), &st));
        EXPECT_EQ(want, st.st_ino) << "fstat";
        // lstat of the link is the link's own inode.
        ASSERT_EQ(0, lstat(p.c_str(), &st));
        // Of the table, only link-to-s1 gets here; its own inode is expected, not the 256 of its
        // target.
        if (S_ISLNK(st.st_mode)) {
            struct stat raw;
            ASSERT_EQ(0, syscall(SYS_newfstatat, AT_FDCWD, p.c_str(), &raw, AT_SYMLINK_NOFOLLOW));
            EXPECT_EQ(raw.st_ino, st.st_ino) << "lstat of a link";
        } else {
            EXPECT_EQ(want, st.st_ino) << "lstat";
        }

        long type = c.btrfs ? kBtrfsMagic : RealFsType(p);
        struct statfs fs;
        struct statfs64 fs64;
        ASSERT_EQ(0, statfs(p.c_str(), &fs));
        EXPECT_EQ(type, fs.f_type) << "statfs";
        ASSERT_EQ(0, statfs64(p.c_str(), &fs64));
        EXPECT_EQ(type, fs64.f_type) << "statfs64";
        ASSERT_EQ(0, fstatfs(fd.get(), &fs));
        EXPECT_EQ(type, fs.f_type) << "fstatfs";
        // At this point fs holds the fstatfs answer. The total is compared because free counts can
        // move between two calls when something else writes to the disk.
        struct statfs raw;
        ASSERT_EQ(0, syscall(SYS_statfs, p.c_str(), &raw));
        EXPECT_EQ(raw.f_blocks, fs.f_blocks) << "the other fields are the real ones";
    }
}

TEST_F(StatTest, ErrnoIsKeptOnSuccessAndTheKernelsOnFailure) {
    std::string root = Path("vol/s1");
    struct stat st;
    struct statfs fs;
    // A value no call sets by itself, so any errno left behind by the simulator's own work on a
    // successful call shows.
    errno = 4242;
    ASSERT_EQ(0, stat(root.c_str(), &st));
    EXPECT_EQ(4242, errno);
    ASSERT_EQ(0, statfs(root.c_str(), &fs));
    EXPECT_EQ(4242, errno);
    EXPECT_EQ(-1, stat(Path("vol/missing").c_str(), &st));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(-1, statfs(Path("vol/missing").c_str(), &fs));
    EXPECT_EQ(ENOENT, errno);
}

TEST_F(StatTest, WithoutAStateEverythingIsTheKernels) {
    const char kDev[] = "/dev/sim-inert";
    // Added while the state is still in use, so that the device is known to the simulator and only
    // the missing variable can make it answer as the kernel does.
    ASSERT_EQ(0, ksim_quota_add_device(kDev, 2, 1));
    std::string root = Path("vol/s1");
    ASSERT_EQ(0, unsetenv(KSIM_STATE_ENV));
    struct stat st;
    ASSERT_EQ(0, stat(root.c_str(), &st));
    // vol/s1 is still recorded as a subvolume in the state file, yet 256 must not appear.
    EXPECT_EQ(RealIno(root), st.st_ino);
    struct statfs fs;
    ASSERT_EQ(0, statfs(root.c_str(), &fs));
    EXPECT_EQ(RealFsType(root), fs.f_type);
    ksim_dqblk a, b;
    EXPECT_EQ(RawQuotactl(QCmd(Q_GETQUOTA), kDev, 0, &b), Quotactl(QCmd(Q_GETQUOTA), kDev, 0, &a));
    // Without a state there is no log to count, which gives -1 and not 0.
    EXPECT_EQ(-1, ksim_log_count());

    // Back to the same state file, whose log can now be counted.
    ASSERT_EQ(0, setenv(KSIM_STATE_ENV, state_.c_str(), 1));
    EXPECT_EQ(0, ksim_log_count()) << "a request was logged while inert";
}

}  // namespace
}  // namespace ksimtest
