/*
 * Checks how the platform library finds volumes from a definitions file, or from the mount table
 * when there is none. The fixture writes a volumes.conf under a test root, and a test then
 * enumerates all volumes, looks up the one holding a path, or parses a path, and compares the
 * records with expected values. Failed look-ups are told apart by the shared error code, so it is
 * cleared before calls whose code is checked. Some tests replace the file midway to show that
 * later calls follow it. The last two tests use roots of their own instead of the fixture.
 */
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statfs.h>

#include <string>
#include <vector>

#include "orvacore.h"
#include "orvasdk.h"
#include "orvastoragecore.h"
#include "platform_test_util.h"

namespace {

using platform_test::PlatformRoot;

constexpr const char kVolumes[] = "/etc/orvaplatform/volumes.conf";

// Owns an enumerated list and frees it on scope exit, which also covers the early return of a
// failed ASSERT. An enumeration that gave null hands null to the free call. Do not copy it: both
// copies would free the same nodes.
struct VolList {
    ORVAVOLInfo *head = nullptr;
    ~VolList() { ORVAMountVolInfoFree(head); }
};

class VolumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lines vary on purpose: runs of spaces, a trailing slash, a nested mount, and \040,
        // the escape for a space in a mount path. The last line names no filesystem, and the
        // enumeration test expects it to be left out.
        root_.Write(kVolumes,
                    "# dev mount fs options\n"
                    "/dev/sda3 /volume1 ext4\n"
                    "/dev/sdb1   /volume10/   btrfs\n"
                    "/dev/sdc1 /volume1/nested ext3\n"
                    "/dev/sdd1 /volumeUSB ext4 external=usb\n"
                    "/dev/sde1 /volumeESATA btrfs external=esata\n"
                    "/dev/sdf1 /volume\\040space xfs mounted=0 ready=0\n"
                    "/dev/sdg1 /volume2\n");
        OLIBCErrSetEx(0, "", 0);
    }
    PlatformRoot root_;
};

TEST_F(VolumeTest, EnumListsEveryDefinitionInOrder) {
    // Six rows for seven definitions, since /dev/sdg1 is not listed. The type codes follow the
    // names in the file: ext3 is 1, ext4 is 2, btrfs is 3 and xfs is 4. Both ready flags are 1
    // unless the line sets them to 0.
    struct Want {
        int fsType;
        const char *dev;
        const char *mount;
        int mountReady;
        int volumeReady;
    } want[] = {
        {2, "/dev/sda3", "/volume1", 1, 1},      {3, "/dev/sdb1", "/volume10", 1, 1},
        {1, "/dev/sdc1", "/volume1/nested", 1, 1}, {2, "/dev/sdd1", "/volumeUSB", 1, 1},
        {3, "/dev/sde1", "/volumeESATA", 1, 1},  {4, "/dev/sdf1", "/volume space", 0, 0},
    };
    VolList list;
    list.head = ORVAMountVolInfoEnum(0, 2);
    size_t i = 0;
    for (ORVAVOLInfo *v = list.head; v != nullptr; v = v->next, ++i) {
        // Stops before want is read past its end; the count check after the loop catches a list
        // that is too short.
        ASSERT_LT(i, sizeof want / sizeof want[0]) << "extra volume " << v->mountPath;
        EXPECT_EQ(want[i].fsType, v->fsType) << v->mountPath;
        EXPECT_STREQ(want[i].dev, v->devPath);
        EXPECT_STREQ(want[i].mount, v->mountPath);
        EXPECT_EQ(want[i].mountReady, v->mountReady) << v->mountPath;
        EXPECT_EQ(want[i].volumeReady, v->volumeReady) << v->mountPath;
    }
    EXPECT_EQ(sizeof want / sizeof want[0], i);
}

TEST_F(VolumeTest, PathBelongsToLongestMountPathOnComponentBoundaries) {
    struct Case {
        const char *path;
        const char *mount;  // null: no volume
    } cases[] = {
        {"/volume1/share/file", "/volume1"},
        {"/volume1", "/volume1"},
        {"/volume10/x", "/volume10"},  // not /volume1
        {"/volume1/nested/a", "/volume1/nested"},
        {"/volume1//nested/", "/volume1/nested"},
        {"/volume1/nestedX/a", "/volume1"},
        {"/volume space/a", "/volume space"},
        {"/volume", nullptr},
        {"/volume100", nullptr},
        {"/elsewhere/x", nullptr},
        {"volume1/relative", nullptr},
    };
    for (const Case &c : cases) {
        ORVAVOLInfo info;
        // Filled with junk so that a field the look-up leaves unset shows up: next can only
        // compare equal to null below if the call wrote it.
        memset(&info, 0x5A, sizeof info);
        OLIBCErrSetEx(0, "", 0);
        int rc = ORVAMountVolInfoGet(c.path, &info);
        ORVAVOLPATHINFO parsed = {};
        int prc = VolumePathParseEx(c.path, &parsed);
        if (c.mount == nullptr) {
            EXPECT_GT(0, rc) << c.path;
            EXPECT_GT(0, prc) << c.path;
            // Read after both calls, so this is the code that stands once the parse has failed
            // too.
            EXPECT_EQ(0xBE00, OLIBCErrGet()) << c.path;
            continue;
        }
        ASSERT_EQ(0, rc) << c.path;
        EXPECT_STREQ(c.mount, info.mountPath) << c.path;
        EXPECT_EQ(nullptr, info.next);
        ASSERT_EQ(0, prc) << c.path;
        EXPECT_STREQ(c.mount, parsed.szVolPath) << c.path;
        EXPECT_STREQ(info.devPath, parsed.szDevPath) << c.path;
    }
}

// Guards against a kept parse of volumes.conf that misses a rewrite: whatever
// way the file is rewritten, the next look-up of a path and the next listing
// see it.
TEST_F(VolumeTest, EveryWayOfRewritingTheVolumesIsSeen) {
    // Checks the single look-up and the listing separately. The null next shows that nothing of
    // the earlier contents is still listed.
    auto expectVolume = [](const char *dev, int fsType) {
        ORVAVOLInfo info = {};
        ASSERT_EQ(0, ORVAMountVolInfoGet("/volume1/x", &info));
        EXPECT_STREQ(dev, info.devPath);
        EXPECT_EQ(fsType, info.fsType);
        VolList list;
        list.head = ORVAMountVolInfoEnum(0, 2);
        ASSERT_NE(nullptr, list.head);
        EXPECT_STREQ(dev, list.head->devPath);
        EXPECT_EQ(nullptr, list.head->next);
    };
    const std::string conf = root_.Host(kVolumes);
    for (const platform_test::RewriteWay &way : platform_test::kRewriteWays) {
        SCOPED_TRACE(way.what);
        platform_test::WriteBeforeRewrite(conf, "/dev/sda1 /volume1 ext4\n", way.how);
        // Makes the library read the old contents first; without this there would be no earlier
        // parse to go stale. Both versions are 24 bytes long, so the file size does not give the
        // rewrite away.
        expectVolume("/dev/sda1", 2);
        platform_test::RewriteFile(conf, "/dev/sdb1 /volume1 ext3\n", way.how);
        expectVolume("/dev/sdb1", 1);
    }
}

TEST_F(VolumeTest, ParseMarksExternalDevices) {
    struct Case {
        const char *path;
        unsigned int devKind;
    } cases[] = {
        {"/volumeUSB/a", ORVA_DEVKIND_USB},
        {"/volumeESATA/b", ORVA_DEVKIND_ESATA},
        {"/volume1/c", ORVA_DEVKIND_INTERNAL},
    };
    for (const Case &c : cases) {
        ORVAVOLPATHINFO info = {};
        ASSERT_EQ(0, VolumePathParseEx(c.path, &info)) << c.path;
        EXPECT_EQ(c.devKind, info.devKind) << c.path;
    }
}

TEST_F(VolumeTest, UnreadableDefinitionsFailWithCode) {
    root_.Write(kVolumes, "");
    // The file must go first, as a directory cannot be made where a file of that name exists.
    unlink(root_.Host(kVolumes).c_str());
    platform_test::MakeDirs(root_.Host(kVolumes));  // a directory cannot be read as a file
    EXPECT_EQ(nullptr, ORVAMountVolInfoEnum(0, 2));
    EXPECT_EQ(0x0900, OLIBCErrGet());
    ORVAVOLInfo info;
    // Clears the code left by the enumeration, so the second 0x0900 must come from the look-up.
    OLIBCErrSetEx(0, "", 0);
    EXPECT_GT(0, ORVAMountVolInfoGet("/volume1", &info));
    EXPECT_EQ(0x0900, OLIBCErrGet());
}

TEST_F(VolumeTest, EmptyDefinitionsMeanNoVolumes) {
    root_.Write(kVolumes, "# none yet\n");
    // Null alone does not tell an empty list from a failed read. The look-up below separates them:
    // 0xBE00 for no matching volume, against 0x0900 for an unreadable file.
    EXPECT_EQ(nullptr, ORVAMountVolInfoEnum(0, 2));
    ORVAVOLInfo info;
    EXPECT_GT(0, ORVAMountVolInfoGet("/volume1/x", &info));
    EXPECT_EQ(0xBE00, OLIBCErrGet());
}

// Without definitions the volumes are the system's mounted data volumes; each
// one listed must really carry the filesystem its type code says.
TEST(SystemVolumes, ComeFromTheMountTable) {
    PlatformRoot emptyRoot;
    VolList list;
    list.head = ORVAMountVolInfoEnum(0, 2);
    // On a machine with no such volumes the list is empty and the loop checks nothing.
    for (ORVAVOLInfo *v = list.head; v != nullptr; v = v->next) {
        EXPECT_EQ(0, strncmp(v->devPath, "/dev/", 5)) << v->devPath;
        struct statfs sfs;
        ASSERT_EQ(0, statfs(v->mountPath, &sfs)) << v->mountPath;
        if (v->fsType == ORVA_FSTYPE_BTRFS) {
            EXPECT_EQ(0x9123683EUL, static_cast<unsigned long>(sfs.f_type)) << v->mountPath;
        } else {
            EXPECT_TRUE(v->fsType == ORVA_FSTYPE_EXT3 || v->fsType == ORVA_FSTYPE_EXT4);
            // ext3 and ext4 report the same statfs magic, so this check cannot tell one from the
            // other.
            EXPECT_EQ(0xEF53UL, static_cast<unsigned long>(sfs.f_type)) << v->mountPath;
        }
        EXPECT_EQ(1, v->mountReady);
        EXPECT_EQ(1, v->volumeReady);
    }
}

// The fault: a definition could name its volume or share only by an absolute
// path, so a world copied to another folder went on naming the original's
// volumes. A relative path is taken from the platform root, each leading ".."
// stepping up from it.
TEST(DefinitionPathTest, RelativePathsAreTakenFromThePlatformRoot) {
    platform_test::TempDir world;
    char real[PATH_MAX];
    // Resolves symbolic links in the temporary folder's path, since the expected paths are
    // compared as plain text.
    ASSERT_NE(nullptr, realpath(world.path().c_str(), real));
    const std::string top = real, root = top + "/root";
    // The root is top + "/root", so "../vol1" becomes top + "/vol1", and "./inside//here/" becomes
    // root + "/inside/here" with the extra slashes dropped.
    platform_test::WriteFile(root + kVolumes,
                             "/dev/sim-a ../vol1 ext4\n"
                             "/dev/sim-b ./inside//here/ btrfs\n"
                             "/dev/sim-c ../../../../../../../../../../../../top ext4\n"
                             "/dev/sim-d /abs/vol ext4\n");
    platform_test::WriteFile(root + "/etc/orvaplatform/shares.conf",
                             "docs ../vol2/docs\n"
                             "vault ../vol2/@vault encrypted=../vol2/vault\n");
    platform_test::ScopedEnv env("ORVA_PLATFORM_ROOT", root);
    const struct {
        std::string path, mount;
    } cases[] = {
        {top + "/vol1/share/x", top + "/vol1"},
        {root + "/inside/here/x", root + "/inside/here"},
        {"/top/x", "/top"},  // above "/" is "/"
        {"/abs/vol", "/abs/vol"},
    };
    for (const auto &c : cases) {
        ORVAVOLInfo info;
        ASSERT_EQ(0, ORVAMountVolInfoGet(c.path.c_str(), &info)) << c.path;
        EXPECT_EQ(c.mount, info.mountPath) << c.path;
    }
    ORVASHARE *share = nullptr;
    ASSERT_EQ(0, ORVAShareGet("docs", &share));
    // EXPECT rather than ASSERT, so a mismatch still reaches the free call below.
    EXPECT_EQ(top + "/vol2/docs", share->path);
    ORVAShareFree(share);
    char plain[PATH_MAX];
    // Looks up the share by its absolute "@vault" path, so both the share path and its encrypted=
    // value must have been resolved from the root.
    ASSERT_EQ(0, OLIBShareEncryptPathGet((top + "/vol2/@vault").c_str(), plain, sizeof plain));
    EXPECT_EQ(top + "/vol2/vault", std::string(plain));
}

}  // namespace
