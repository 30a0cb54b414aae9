/*
 * Checks how single values and yes/no flags are read from key=value files, and how missing keys,
 * short buffers and unreadable files are reported. The fixture writes one settings file below a
 * temporary platform root, and the tests ask for it by its platform path. The lookup result has
 * three outcomes that callers must keep apart: positive for a key that was found, 0 for an absent
 * key, and negative with an error code for a file that cannot be read.
 */
#include <gtest/gtest.h>

#include <errno.h>

#include <string>

#include "orvacore.h"
#include "platform_test_util.h"

namespace {

using platform_test::PlatformRoot;

constexpr const char kInfo[] = "/etc.defaults/orvainfo.conf";

class KeyValueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each odd line backs a case below: a missing closing quote, spaces around key and value,
        // a repeated key whose first value wins, and a commented-out key that must stay hidden.
        root_.Write(kInfo,
                    "# the platform's settings\n"
                    "\n"
                    "supportquota=\"yes\"\n"
                    "plain=value with spaces  \n"
                    "  spaced_key = \"v\"  \n"
                    "empty=\"\"\n"
                    "unterminated=\"abc\n"
                    "long=\"0123456789\"\n"
                    "dup=first\n"
                    "dup=second\n"
                    "# hidden=\"yes\"\n"
                    "no equals sign here\n"
                    "supportquota_extra=\"no\"\n"
                    "support_share_user_quota=\"yes\"\n"
                    "support_off=\"no\"\n"
                    "support_upper=\"YES\"\n");
    }
    PlatformRoot root_;
};

TEST_F(KeyValueTest, ReadsQuotedAndUnquotedValues) {
    struct Case {
        const char *key;
        int result;  // 1 found, 0 absent
        const char *value;
    } cases[] = {
        {"supportquota", 1, "yes"},
        {"plain", 1, "value with spaces"},
        {"spaced_key", 1, "v"},
        {"empty", 1, ""},
        {"unterminated", 1, "abc"},
        {"dup", 1, "first"},
        {"hidden", 0, ""},
        {"missing", 0, ""},
        {"support", 0, ""},  // a prefix of a key is not that key
    };
    for (const Case &c : cases) {
        // The filler makes the "empty" case meaningful: an empty string is seen only if the call
        // really wrote a terminator.
        char buf[64] = "untouched";
        int rc = OLIBCFileGetKeyValue(kInfo, c.key, buf, sizeof buf, 0);
        if (c.result == 1) {
            EXPECT_LT(0, rc) << c.key;
            EXPECT_STREQ(c.value, buf) << c.key;
        } else {
            EXPECT_EQ(0, rc) << c.key;
        }
    }
}

// Guards against overrunning the caller's buffer: the 5-byte probe buffer.
TEST_F(KeyValueTest, CutsValueToTheBuffer) {
    // The array is one byte larger than the size passed. With 5 bytes, "0123456789" is cut to four
    // characters and a terminator, and the '#' behind them shows whether the call wrote too far.
    char buf[6] = {'x', 'x', 'x', 'x', 'x', '#'};
    EXPECT_LT(0, OLIBCFileGetKeyValue(kInfo, "long", buf, 5, 0));
    EXPECT_STREQ("0123", buf);
    EXPECT_EQ('#', buf[5]);
}

TEST_F(KeyValueTest, FailsWithCodeForUnreadableFile) {
    char buf[16];
    OLIBCErrSetEx(0, "", 0);
    EXPECT_GT(0, OLIBCFileGetKeyValue("/etc.defaults/none.conf", "k", buf, sizeof buf, 0));
    EXPECT_EQ(0x0600, OLIBCErrGet());
    EXPECT_EQ(ENOENT, errno);

    // A directory exists but cannot be read as a file, so it gets 0x0900 where the missing file
    // above got 0x0600.
    platform_test::MakeDirs(root_.Host("/etc/a_directory"));
    OLIBCErrSetEx(0, "", 0);
    EXPECT_GT(0, OLIBCFileGetKeyValue("/etc/a_directory", "k", buf, sizeof buf, 0));
    EXPECT_EQ(0x0900, OLIBCErrGet());
}

// Guards against reading the host's file instead of the one under the root.
TEST_F(KeyValueTest, LooksFilesUpUnderThePlatformRoot) {
    char buf[16];
    {
        // Points the lookup at a directory that does not exist. The block ends its life, so the
        // same calls succeed again afterwards and show that the root is not fixed at first use.
        platform_test::ScopedEnv otherRoot("ORVA_PLATFORM_ROOT", root_.path() + "/elsewhere");
        EXPECT_GT(0, OLIBCFileGetKeyValue(kInfo, "supportquota", buf, sizeof buf, 0));
        EXPECT_EQ(0, OLIBCFileExist(kInfo));
    }
    EXPECT_LT(0, OLIBCFileGetKeyValue(kInfo, "supportquota", buf, sizeof buf, 0));
    EXPECT_NE(0, OLIBCFileExist(kInfo));
    EXPECT_NE(0, OLIBCFileExist("/etc.defaults"));
    // The name of an existing file with something appended must not count as that file.
    EXPECT_EQ(0, OLIBCFileExist("/etc.defaults/orvainfo.conf.not"));
}

TEST_F(KeyValueTest, SupportFlagIsSetOnlyByYes) {
    EXPECT_EQ(1, OLIBCSupportGet("support_share_user_quota"));
    EXPECT_EQ(0, OLIBCSupportGet("support_off"));
    EXPECT_EQ(0, OLIBCSupportGet("support_upper"));
    EXPECT_EQ(0, OLIBCSupportGet("support_missing"));
    // With no settings file to read, the flag is 0 as well, so a caller cannot tell a read failure
    // from a feature that is off.
    platform_test::ScopedEnv otherRoot("ORVA_PLATFORM_ROOT", root_.path() + "/elsewhere");
    EXPECT_EQ(0, OLIBCSupportGet("support_share_user_quota"));
}

}  // namespace
