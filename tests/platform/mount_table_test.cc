// The mount table reader and the path matcher of the stand-in's helper library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/path_match.h"
#include "internal/volume_table.h"
#include "platform_test_util.h"

namespace {

using orvaplat::VolumeDef;

TEST(MountTable, DataVolumesAreBlockDevicesWithExtOrBtrfs) {
    platform_test::TempDir dir;
    std::string mounts = dir / "mounts";
    // The doubled backslash puts \040 into the file, the mount table's octal escape for a space,
    // which the reader must decode to "/with space". The tmpfs, xfs and nfs lines must be left
    // out.
    platform_test::WriteFile(mounts,
                             "/dev/sda1 /volume1 ext4 rw,relatime 0 0\n"
                             "/dev/sdb1 /volume2 btrfs rw 0 0\n"
                             "/dev/sdb1 /volume2/@snap btrfs rw,subvol=/@snap 0 0\n"
                             "tmpfs /tmp tmpfs rw 0 0\n"
                             "/dev/sdc1 /mnt/x xfs rw 0 0\n"
                             "server:/export /mnt/nfs nfs rw 0 0\n"
                             "/dev/sdd1 /with\\040space ext3 rw 0 0\n"
                             "/dev/sde1 /volume1 ext2 rw 0 0\n");
    std::vector<VolumeDef> vols;
    ASSERT_EQ(0, orvaplat::ReadDataVolumes(mounts.c_str(), vols));
    struct Want {
        const char *dev;
        const char *mount;
        // In this table 3 goes with btrfs, and 1 with both ext3 and ext2.
        int fsType;
    } want[] = {
        {"/dev/sdb1", "/volume2", 3},
        {"/dev/sdb1", "/volume2/@snap", 3},
        {"/dev/sdd1", "/with space", 1},
        {"/dev/sde1", "/volume1", 1},  // mounted over /dev/sda1: the top one counts
    };
    // Stops the test on a different count, since the loop indexes want by the size of vols. Order
    // is compared too: the later /volume1 entry stands at its own place at the end, not where the
    // hidden one was.
    ASSERT_EQ(sizeof want / sizeof want[0], vols.size());
    for (size_t i = 0; i < vols.size(); ++i) {
        EXPECT_EQ(want[i].dev, vols[i].devPath);
        EXPECT_EQ(want[i].mount, vols[i].mountPath);
        EXPECT_EQ(want[i].fsType, vols[i].fsType);
    }
    // The reader returns the errno value itself instead of -1.
    EXPECT_EQ(ENOENT, orvaplat::ReadDataVolumes((dir / "none").c_str(), vols));
}

TEST(PathMatch, NormalFormAndComponentPrefix) {
    // Repeated slashes, "." parts and a trailing slash go, but ".." stays: after a symbolic link
    // it leads to the parent of the link's target, so cutting it from the text could name another
    // directory.
    struct Norm {
        const char *in;
        const char *out;
    } norms[] = {
        {"/", "/"},         {"//", "/"},           {"/a//b/", "/a/b"},
        {"/a/./b/.", "/a/b"}, {"/a/../b", "/a/../b"}, {"a/b/", "a/b"},
    };
    for (const Norm &n : norms) EXPECT_EQ(n.out, orvaplat::NormalPath(n.in)) << n.in;

    // A match must end at a component boundary: "/v10/x" starts with "/v1", but the next character
    // is 0 and not a slash. The root holds every absolute path and no relative one.
    struct Under {
        const char *path;
        const char *dir;
        bool under;
    } unders[] = {
        {"/v1/x", "/v1", true}, {"/v1", "/v1", true},    {"/v10/x", "/v1", false},
        {"/v1x", "/v1", false}, {"/anything", "/", true}, {"relative", "/", false},
        {"/v", "/v1", false},
    };
    for (const Under &u : unders) {
        EXPECT_EQ(u.under, orvaplat::PathIsUnder(u.path, u.dir)) << u.path << " in " << u.dir;
    }
}

}  // namespace
