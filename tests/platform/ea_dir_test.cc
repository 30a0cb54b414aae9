#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <string>

#include "orvacore.h"
#include "orvafileop.h"
#include "platform_test_util.h"

namespace {

using platform_test::TempDir;

bool IsDir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(EaDir, PathIsTheMetadataDirectoryOfThePath) {
    char buf[4096];
    ASSERT_EQ(0, ORVAEADirPath(0, "/volume1/docs/", buf, sizeof buf));
    EXPECT_STREQ("/volume1/docs/@eaDir", buf);

    // "/volume1/docs/@eaDir" is 20 characters: 20 bytes lack the terminator.
    char small[21];
    strcpy(small, "untouched");
    OLIBCErrSetEx(0, "", 0);
    EXPECT_GT(0, ORVAEADirPath(0, "/volume1/docs", small, 20));
    EXPECT_EQ(0x0100, OLIBCErrGet());
    EXPECT_STREQ("untouched", small);
    EXPECT_EQ(0, ORVAEADirPath(0, "/volume1/docs", small, 21));
    EXPECT_STREQ("/volume1/docs/@eaDir", small);
}

// Guards against making a missing share directory (or volume mount point)
// anew as root: with either flag only the last component is made, inside a
// directory that exists.
TEST(EaDir, MkDirMakesNoParentEvenWhenAsked) {
    TempDir dir;
    std::string deep = dir / "share/a/@eaDir";
    for (int flags : {0, 1}) {
        SCOPED_TRACE(flags);
        OLIBCErrSetEx(0, "", 0);
        EXPECT_GT(0, ORVAEAMKDir(flags, deep.c_str()));
        EXPECT_EQ(0x0600, OLIBCErrGet());
        EXPECT_FALSE(IsDir(dir / "share"));
    }
    ASSERT_EQ(0, mkdir((dir / "share").c_str(), 0755));
    ASSERT_EQ(0, mkdir((dir / "share/a").c_str(), 0755));
    ASSERT_EQ(0, ORVAEAMKDir(1, deep.c_str()));
    EXPECT_TRUE(IsDir(deep));
    EXPECT_EQ(0, ORVAEAMKDir(1, deep.c_str()));  // existing is fine
    EXPECT_EQ(0, ORVAEAMKDir(0, deep.c_str()));

    platform_test::WriteFile(dir / "file", "x");
    OLIBCErrSetEx(0, "", 0);
    EXPECT_GT(0, ORVAEAMKDir(1, (dir / "file").c_str()));
    EXPECT_EQ(0x2A00, OLIBCErrGet());
    OLIBCErrSetEx(0, "", 0);
    EXPECT_GT(0, ORVAEAMKDir(1, (dir / "file/@eaDir").c_str()));
    EXPECT_EQ(0x2A00, OLIBCErrGet());
}

}  // namespace
