// Simulated mounts: the device that stat reports, the magic and figures of
// statfs, and the entries of the mount table.
#include <mntent.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include "ksim_fixture.h"

namespace ksimtest {
namespace {

dev_t RealDev(const std::string &path, int flags = 0) {
    struct stat st;
    EXPECT_EQ(0, syscall(SYS_newfstatat, AT_FDCWD, path.c_str(), &st, flags)) << path;
    return st.st_dev;
}

struct statfs RealStatfs(const std::string &path) {
    struct statfs fs;
    EXPECT_EQ(0, syscall(SYS_statfs, path.c_str(), &fs)) << path;
    return fs;
}

struct Entry {
    std::string fsname, dir, type;
};

std::vector<Entry> MountTable() {
    std::vector<Entry> out;
    FILE *fp = setmntent("/proc/mounts", "re");
    EXPECT_NE(nullptr, fp);
    if (fp == nullptr) return out;
    struct mntent ent;
    char buf[4096];
    while (getmntent_r(fp, &ent, buf, sizeof buf) != nullptr) {
        out.push_back({ent.mnt_fsname, ent.mnt_dir, ent.mnt_type});
    }
    endmntent(fp);
    return out;
}

class MountTest : public KsimTest {
protected:
    void SetUp() override {
        KsimTest::SetUp();
        for (const char *d : {"m/a/b", "m/inner/c", "mx", "out"}) MakeDir(d);
        ASSERT_EQ(0, close(open(Path("m/a/f").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)));
        ASSERT_EQ(0, symlink(Path("out").c_str(), Path("m/link-out").c_str()));
        ASSERT_EQ(0, ksim_mount_add("/dev/sim-m", Path("m").c_str(), "ext4"));
        ASSERT_EQ(0, ksim_mount_add(Path("m/a").c_str(), Path("m/inner").c_str(), "ecryptfs"));
    }
    dev_t DevOf(const std::string &mount) {
        struct stat st;
        EXPECT_EQ(0, stat(Path(mount).c_str(), &st));
        return st.st_dev;
    }
};

// Everything under a mount is on the mount's device, the innermost mount
// winning; every form of stat agrees, and paths outside keep the real device.
TEST_F(MountTest, StatReportsTheMountsDevice) {
    const dev_t m = DevOf("m"), inner = DevOf("m/inner");
    EXPECT_EQ(0u, major(m));
    EXPECT_NE(m, inner);
    EXPECT_NE(m, RealDev(Path("m")));
    struct Case {
        const char *path;
        dev_t want;
    } cases[] = {
        {"m", m},        {"m/a", m},           {"m/a/b", m},         {"m/a/f", m},
        {"m/inner", inner}, {"m/inner/c", inner}, {"mx", RealDev(Path("mx"))},
        {"out", RealDev(Path("out"))}, {"m/link-out", RealDev(Path("out"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const std::string p = Path(c.path);
        struct stat st;
        struct stat64 st64;
        ASSERT_EQ(0, stat(p.c_str(), &st));
        EXPECT_EQ(c.want, st.st_dev) << "stat";
        ASSERT_EQ(0, stat64(p.c_str(), &st64));
        EXPECT_EQ(c.want, st64.st_dev) << "stat64";
        ASSERT_EQ(0, fstatat(AT_FDCWD, p.c_str(), &st, 0));
        EXPECT_EQ(c.want, st.st_dev) << "fstatat";
        struct statx sx;
        ASSERT_EQ(0, statx(AT_FDCWD, p.c_str(), 0, STATX_BASIC_STATS, &sx));
        EXPECT_EQ(c.want, makedev(sx.stx_dev_major, sx.stx_dev_minor)) << "statx";
        Fd fd(open(p.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        ASSERT_EQ(0, fstat(fd.get(), &st));
        EXPECT_EQ(c.want, st.st_dev) << "fstat";
    }
    // A link not followed is the link itself, which lives in the mount.
    struct stat st;
    ASSERT_EQ(0, lstat(Path("m/link-out").c_str(), &st));
    EXPECT_EQ(m, st.st_dev);
    ASSERT_EQ(0, fstatat(AT_FDCWD, Path("m/link-out").c_str(), &st, AT_SYMLINK_NOFOLLOW));
    EXPECT_EQ(m, st.st_dev);
}

TEST_F(MountTest, StatfsReportsTheTypesMagicAndTheFiguresSet) {
    const struct statfs real = RealStatfs(Path("m"));
    struct statfs fs;
    ASSERT_EQ(0, statfs(Path("m/a").c_str(), &fs));
    EXPECT_EQ(0xEF53, fs.f_type);
    EXPECT_EQ(real.f_blocks, fs.f_blocks) << "figures stay real until set";
    ASSERT_EQ(0, statfs(Path("m/inner/c").c_str(), &fs));
    EXPECT_EQ(0xF15F, fs.f_type);

    ASSERT_EQ(0, ksim_mount_set_space(Path("m").c_str(), 1024, 400, 300, 200));
    for (const char *p : {"m", "m/a/f"}) {
        SCOPED_TRACE(p);
        struct statfs64 fs64;
        ASSERT_EQ(0, statfs64(Path(p).c_str(), &fs64));
        EXPECT_EQ(1024, fs64.f_bsize);
        EXPECT_EQ(1024, fs64.f_frsize);
        EXPECT_EQ(400u, fs64.f_blocks);
        EXPECT_EQ(300u, fs64.f_bfree);
        EXPECT_EQ(200u, fs64.f_bavail);
        Fd fd(open(Path(p).c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(0, fstatfs(fd.get(), &fs));
        EXPECT_EQ(200u, fs.f_bavail);
    }
    // The inner mount has figures of its own (the real ones).
    ASSERT_EQ(0, statfs(Path("m/inner").c_str(), &fs));
    EXPECT_EQ(real.f_blocks, fs.f_blocks);

    // A type without a known magic keeps the real one; a btrfs volume inside a
    // mount answers for its own tree.
    ASSERT_EQ(0, ksim_mount_add("/dev/sim-x", Path("mx").c_str(), "xfs"));
    ASSERT_EQ(0, statfs(Path("mx").c_str(), &fs));
    EXPECT_EQ(RealStatfs(Path("mx")).f_type, fs.f_type);
    ASSERT_EQ(0, ksim_btrfs_add_volume(Path("m/a").c_str()));
    ASSERT_EQ(0, statfs(Path("m/a/b").c_str(), &fs));
    EXPECT_EQ(0x9123683E, fs.f_type);
    ASSERT_EQ(0, statfs(Path("m").c_str(), &fs));
    EXPECT_EQ(0xEF53, fs.f_type);
}

// The table lists the real entries, then the simulated ones in the order they
// were added, with blanks in names written so that getmntent gives them back.
TEST_F(MountTest, MountTableListsTheSimulatedMounts) {
    MakeDir("with space");
    ASSERT_EQ(0, ksim_mount_add("/dev/sim space", Path("with space").c_str(), "ext4"));
    std::vector<Entry> table = MountTable();
    ASSERT_GE(table.size(), 3u);
    std::vector<Entry> tail(table.end() - 3, table.end());
    EXPECT_EQ("/dev/sim-m", tail[0].fsname);
    EXPECT_EQ(Path("m"), tail[0].dir);
    EXPECT_EQ("ext4", tail[0].type);
    EXPECT_EQ(Path("m/a"), tail[1].fsname);
    EXPECT_EQ(Path("m/inner"), tail[1].dir);
    EXPECT_EQ("ecryptfs", tail[1].type);
    EXPECT_EQ("/dev/sim space", tail[2].fsname);
    EXPECT_EQ(Path("with space"), tail[2].dir);

    // Re-adding a mount point replaces its entry.
    const size_t before = table.size();
    ASSERT_EQ(0, ksim_mount_add("/dev/sim-n", Path("m").c_str(), "ext3"));
    table = MountTable();
    ASSERT_EQ(before, table.size());
    EXPECT_EQ("/dev/sim-n", table[table.size() - 3].fsname);
    EXPECT_EQ("ext3", table[table.size() - 3].type);

    // Without simulated mounts the table is the kernel's.
    ASSERT_EQ(0, ksim_reset());
    EXPECT_EQ(table.size() - 3, MountTable().size());
}

TEST_F(MountTest, RefusedArguments) {
    errno = 0;
    EXPECT_EQ(-1, ksim_mount_add("/dev/x", Path("mx").c_str(), "two words"));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(-1, ksim_mount_add("", Path("mx").c_str(), "ext4"));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(-1, ksim_mount_set_space(Path("mx").c_str(), 4096, 1, 1, 1));
    EXPECT_EQ(ENOENT, errno);
}

}  // namespace
}  // namespace ksimtest
