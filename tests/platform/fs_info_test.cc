#include <gtest/gtest.h>

#include <errno.h>

#include <string>

#include "orvacore.h"
#include "orvastoragecore.h"
#include "platform_test_util.h"

namespace {

using platform_test::MakeDirs;
using platform_test::PlatformRoot;
using platform_test::TempDir;

constexpr const char kVolumes[] = "/etc/orvaplatform/volumes.conf";

// Volumes defined over plain directories of a temporary tree.
class FsInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeDirs(tree_ / "vb/share/sub");
        MakeDirs(tree_ / "ve/dir");
        MakeDirs(tree_ / "vdown/dir");
        root_.Write(kVolumes, "/dev/sim1 " + (tree_ / "vb") + " btrfs\n" +
                                  "/dev/sim2 " + (tree_ / "ve") + " ext3\n" +
                                  "/dev/sim3 " + (tree_ / "vdown") + " ext4 mounted=0\n");
        OLIBCErrSetEx(0, "", 0);
    }
    TempDir tree_;
    PlatformRoot root_;
};

// The tree lies outside the platform root: a type at all also shows that the
// caller's paths are not looked up under the root.
TEST_F(FsInfoTest, TypeComesFromDefinitionElseFromStatfs) {
    EXPECT_EQ(ORVA_FSTYPE_BTRFS, ORVAGetFSType((tree_ / "vb/share/sub").c_str(), 0));
    EXPECT_EQ(ORVA_FSTYPE_EXT3, ORVAGetFSType((tree_ / "ve").c_str(), 0));
    // /proc carries its own magic: neither ext nor btrfs.
    EXPECT_EQ(ORVA_FSTYPE_OTHER, ORVAGetFSType("/proc/self", 0));
    // A volume that is not mounted does not decide; the directory's own
    // filesystem does, which is not the defined ext4 one.
    int own = ORVAGetFSType(tree_.path().c_str(), 0);
    EXPECT_EQ(own, ORVAGetFSType((tree_ / "vdown/dir").c_str(), 0));
}

// Guards against reporting a defined type for a path that does not exist:
// callers tell ENOENT from other failures.
TEST_F(FsInfoTest, MissingPathFailsWithEnoent) {
    errno = 0;
    EXPECT_GT(0, ORVAGetFSType((tree_ / "vb/no-such-share").c_str(), 0));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(0x0600, OLIBCErrGet());

    OLIBCErrSetEx(0, "", 0);
    EXPECT_GT(0, ORVABtrfsIsSubVol((tree_ / "vb/no-such-share").c_str()));
    EXPECT_EQ(0x0600, OLIBCErrGet());
}

TEST_F(FsInfoTest, FsInfoPrefersDefinitionsThenTheMountTable) {
    struct Case {
        std::string mountPoint;
        int result;
        const char *dev;
        int fsType;
    } cases[] = {
        {tree_ / "vb", 1, "/dev/sim1", ORVA_FSTYPE_BTRFS},
        {tree_ / "ve/", 1, "/dev/sim2", ORVA_FSTYPE_EXT3},
        {"/proc/", 1, "proc", ORVA_FSTYPE_OTHER},  // no definition: the mount table
        {tree_ / "vb/share", 0, nullptr, 0},        // inside a volume, not its mount point
        {tree_ / "vdown", 0, nullptr, 0},           // defined, not mounted
    };
    for (const Case &c : cases) {
        ORVAFSINFO *info = nullptr;
        OLIBCErrSetEx(0, "", 0);
        int rc = FSInfoGet(c.mountPoint.c_str(), &info);
        EXPECT_EQ(c.result, rc) << c.mountPoint;
        if (rc == 1 && info != nullptr) {
            EXPECT_STREQ(c.dev, info->szDevPath) << c.mountPoint;
            EXPECT_EQ(c.fsType, info->fsType) << c.mountPoint;
        } else {
            EXPECT_EQ(nullptr, info) << c.mountPoint;
            EXPECT_EQ(0xBE00, OLIBCErrGet()) << c.mountPoint;
        }
        FSInfoFree(info);
    }
}

TEST_F(FsInfoTest, PlainDirectoryIsNoSubvolume) {
    EXPECT_EQ(0, ORVABtrfsIsSubVol(tree_.path().c_str()));
    OLIBCErrSetEx(0, "", 0);
    EXPECT_GT(0, ORVABtrfsIsSubVol(nullptr));
    EXPECT_EQ(0x0D00, OLIBCErrGet());
}

}  // namespace
