// The storage functions on real ext4 and btrfs filesystems, loop-mounted from
// image files. Needs root, mkfs.ext4, mkfs.btrfs and loop devices; skipped
// where the machine lacks them.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "orvacore.h"
#include "orvastoragecore.h"
#include "platform_test_util.h"

namespace {

using platform_test::MakeDirs;
using platform_test::PlatformRoot;
using platform_test::TempDir;

// Success means that the shell ran and the command exited with 0; its output is thrown away. The
// text reaches the shell as it is, so paths in it must hold nothing the shell would split or
// expand.
bool Shell(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

class RealFsTest : public ::testing::Test {
protected:
    // Runs once before the first test and returns at the first step that fails. ready_ is set only
    // at the very end, so after an early return SetUp skips each test with the reason left in
    // skipReason_.
    static void SetUpTestSuite() {
        if (geteuid() != 0) {
            skipReason_ = "needs root for loop mounts";
            return;
        }
        dir_ = new TempDir;
        ext_ = *dir_ / "ext";
        btr_ = *dir_ / "btr";
        MakeDirs(ext_);
        MakeDirs(btr_);
        std::string extImg = *dir_ / "ext.img";
        std::string btrImg = *dir_ / "btr.img";
        if (!Shell("truncate -s 64M " + extImg) || !Shell("mkfs.ext4 -q -F " + extImg) ||
            !Shell("mount -o loop " + extImg + " " + ext_)) {
            skipReason_ = "cannot make and mount an ext4 image";
            return;
        }
        // Recorded directly after the mount, so that TearDownTestSuite unmounts ext4 even when a
        // later btrfs step gives up.
        extMounted_ = true;
        if (!Shell("truncate -s 160M " + btrImg) || !Shell("mkfs.btrfs -q -f " + btrImg) ||
            !Shell("mount -o loop " + btrImg + " " + btr_)) {
            skipReason_ = "cannot make and mount a btrfs image";
            return;
        }
        btrMounted_ = true;
        if (!Shell("btrfs subvolume create " + btr_ + "/sv")) {
            skipReason_ = "cannot create a btrfs subvolume";
            return;
        }
        MakeDirs(btr_ + "/plain");
        MakeDirs(btr_ + "/sv/inner");
        MakeDirs(ext_ + "/dir");
        ready_ = true;
    }
    static void TearDownTestSuite() {
        // The mount points and image files lie inside dir_, so unmounting has to come before the
        // directory object is deleted. Without root both flags stay false and dir_ stays null,
        // which delete accepts.
        if (btrMounted_) Shell("umount " + btr_);
        if (extMounted_) Shell("umount " + ext_);
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << skipReason_;
        OLIBCErrSetEx(0, "", 0);
    }

    // No volumes.conf under this root: the mount table decides.
    PlatformRoot root_;

    static TempDir *dir_;
    static std::string ext_;
    static std::string btr_;
    static bool extMounted_;
    static bool btrMounted_;
    static bool ready_;
    static const char *skipReason_;
};

TempDir *RealFsTest::dir_ = nullptr;
std::string RealFsTest::ext_;
std::string RealFsTest::btr_;
bool RealFsTest::extMounted_ = false;
bool RealFsTest::btrMounted_ = false;
bool RealFsTest::ready_ = false;
const char *RealFsTest::skipReason_ = "";

TEST_F(RealFsTest, TypesComeFromTheFilesystemMagic) {
    EXPECT_EQ(ORVA_FSTYPE_EXT4, ORVAGetFSType(ext_.c_str(), 0));
    EXPECT_EQ(ORVA_FSTYPE_EXT4, ORVAGetFSType((ext_ + "/dir").c_str(), 0));
    EXPECT_EQ(ORVA_FSTYPE_BTRFS, ORVAGetFSType(btr_.c_str(), 0));
    EXPECT_EQ(ORVA_FSTYPE_BTRFS, ORVAGetFSType((btr_ + "/sv/inner").c_str(), 0));
}

TEST_F(RealFsTest, SubvolumeRootsAreRecognised) {
    struct Case {
        std::string path;
        int result;
    } cases[] = {
        {btr_, 1},  // the top-level subvolume
        {btr_ + "/sv", 1},
        {btr_ + "/plain", 0},
        {btr_ + "/sv/inner", 0},
        {ext_, 0},
    };
    // Being the root of a mount is not enough: btr_ must give 1, but ext_ must give 0.
    for (const Case &c : cases) EXPECT_EQ(c.result, ORVABtrfsIsSubVol(c.path.c_str())) << c.path;
}

TEST_F(RealFsTest, MountedDataVolumesAreListedAndFound) {
    std::string extDev;
    std::string btrDev;
    ORVAVOLInfo *list = ORVAMountVolInfoEnum(0, 2);
    // The records go away with the list, so the device paths are copied into strings here and
    // compared with the other look-ups further down.
    for (ORVAVOLInfo *v = list; v != nullptr; v = v->next) {
        if (ext_ == v->mountPath) {
            extDev = v->devPath;
            EXPECT_EQ(ORVA_FSTYPE_EXT4, v->fsType);
        }
        if (btr_ == v->mountPath) {
            btrDev = v->devPath;
            EXPECT_EQ(ORVA_FSTYPE_BTRFS, v->fsType);
        }
    }
    ORVAMountVolInfoFree(list);
    // find gives 0 only when the text starts with /dev/loop. A volume missing from the list leaves
    // its string empty, find then gives npos, and the check fails.
    EXPECT_EQ(0u, extDev.find("/dev/loop")) << extDev;
    EXPECT_EQ(0u, btrDev.find("/dev/loop")) << btrDev;

    ORVAVOLInfo info;
    // The file is never created: the look-up must cope with a path that does not exist, and must
    // answer with the mount point btr_, not with the subvolume on the way.
    ASSERT_EQ(0, ORVAMountVolInfoGet((btr_ + "/sv/inner/file").c_str(), &info));
    EXPECT_EQ(btr_, info.mountPath);
    EXPECT_EQ(btrDev, info.devPath);

    ORVAFSINFO *fs = nullptr;
    // Success is 1 for this call, while the look-ups around it give 0.
    ASSERT_EQ(1, FSInfoGet(ext_.c_str(), &fs));
    EXPECT_EQ(extDev, fs->szDevPath);
    EXPECT_EQ(ORVA_FSTYPE_EXT4, fs->fsType);
    FSInfoFree(fs);

    ORVAVOLPATHINFO parsed = {};
    ASSERT_EQ(0, VolumePathParseEx((ext_ + "/dir").c_str(), &parsed));
    EXPECT_EQ(ext_, parsed.szVolPath);
    EXPECT_EQ(static_cast<unsigned int>(ORVA_DEVKIND_INTERNAL), parsed.devKind);
}

}  // namespace
