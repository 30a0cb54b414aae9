// The volume and the share of a caller's path are those of the directory the
// kernel reaches through it: ".." and symbolic links inside the path count,
// paths that do not exist are named through the part of them that does.
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>

#include "orvacore.h"
#include "orvasdk.h"
#include "orvastoragecore.h"
#include "platform_test_util.h"

namespace {

using platform_test::MakeDirs;
using platform_test::PlatformRoot;
using platform_test::TempDir;

// Two volumes as plain directories: v (ext4) with the shares docs and media,
// w (btrfs, on a USB disk) with the share data. Inside docs, links lead to
// media and to w's data.
class PathResolveTest : public ::testing::Test {
protected:
    void SetUp() override {
        MakeDirs(tree_ / "v/docs/sub");
        MakeDirs(tree_ / "v/media");
        MakeDirs(tree_ / "w/data");
        ASSERT_EQ(0, symlink((tree_ / "v/media").c_str(), (tree_ / "v/docs/tomedia").c_str()));
        ASSERT_EQ(0, symlink("../../w/data", (tree_ / "v/docs/todata").c_str()));
        root_.Write("/etc/orvaplatform/volumes.conf",
                    "/dev/sda1 " + V("") + " ext4\n/dev/sdb1 " + W("") + " btrfs external=usb\n");
        root_.Write("/etc/orvaplatform/shares.conf", "docs " + V("/docs") + "\nmedia " +
                                                         V("/media") + "\ndata " + W("/data") +
                                                         "\n");
        OLIBCErrSetEx(0, "", 0);
    }
    std::string V(const std::string &rest) const { return tree_ / "v" + rest; }
    std::string W(const std::string &rest) const { return tree_ / "w" + rest; }

    TempDir tree_;
    PlatformRoot root_;
};

// Guards against matching the words of a path: "docs/../media" named docs'
// store while the kernel (and the space check) went to media.
TEST_F(PathResolveTest, VolumeAndShareAreThoseTheKernelReaches) {
    struct Case {
        std::string path;
        const char *share;  // null: no share holds the path
        char volume;        // 'v' or 'w'
        bool exists;        // the path exists, so its type can be asked too
    } cases[] = {
        {V("/docs/../media/x"), "media", 'v', false},
        {V("/docs/../media"), "media", 'v', true},
        {V("/./docs"), "docs", 'v', true},
        {V("/docs/.."), nullptr, 'v', true},
        {V("/docs///"), "docs", 'v', true},
        {V("/docs/sub/"), "docs", 'v', true},
        {V("/docs/tomedia/x"), "media", 'v', false},  // absolute link
        {V("/docs/todata"), "data", 'w', true},        // relative link to another volume
        {V("/docs/todata/f/g"), "data", 'w', false},
        {V("/docs/todata/.."), nullptr, 'w', true},    // ".." after a link: its parent
        {V("/docs/../../w/data"), "data", 'w', true},
        {V("/docs/missing/x"), "docs", 'v', false},
        {V("/docs/missing/../../media/y"), "media", 'v', false},
        {V("/docs/missing/../todata/z"), "data", 'w', false},  // a link reached again
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const std::string mount = c.volume == 'v' ? V("") : W("");
        OLIBCErrSetEx(0, "", 0);
        char name[493] = "";
        char dir[4096] = "";
        int rc = ORVAShareNamePathGet(c.path.c_str(), name, sizeof name, dir, sizeof dir);
        if (c.share == nullptr) {
            EXPECT_GT(0, rc);
            EXPECT_EQ(0xF400, OLIBCErrGet());
        } else {
            ASSERT_EQ(0, rc);
            EXPECT_STREQ(c.share, name);
            EXPECT_EQ(mount + "/" + c.share, dir);
        }

        ORVAVOLInfo info = {};
        ASSERT_EQ(0, ORVAMountVolInfoGet(c.path.c_str(), &info));
        EXPECT_EQ(mount, info.mountPath);
        ORVAVOLPATHINFO parsed = {};
        ASSERT_EQ(0, VolumePathParseEx(c.path.c_str(), &parsed));
        EXPECT_EQ(mount, parsed.szVolPath);
        EXPECT_EQ(c.volume == 'w' ? 4u : 1u, parsed.devKind);
        if (c.exists) {
            EXPECT_EQ(c.volume == 'w' ? 3 : 2, ORVAGetFSType(c.path.c_str(), 0));
        }
    }
}

}  // namespace
