/*
 * Checks how shares defined in shares.conf are found by name, by a path inside them and by volume,
 * and how an encrypted share is tied to its plain directory. The fixture writes volumes.conf and
 * shares.conf below a platform root of its own, and the tests then call the library, which reads
 * them through that root. Some tests rewrite shares.conf between look-ups to show that no old
 * answer survives. Failures are read in two parts, a negative result and a code from OLIBCErrGet,
 * so the code is cleared before it matters.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "orva_holders.h"
#include "orvacore.h"
#include "orvasdk.h"
#include "platform_test_util.h"

namespace {

using platform_test::PlatformRoot;

using ShareHolder = orva::Owned<ORVASHARE, ORVAShareFree>;

class ShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        // /volume1 is a leading part of the text /volume10 and also holds the mount point
        // /volume1/inner. A look-up that compared only leading characters would mix up the shares
        // of all three.
        root_.Write("/etc/orvaplatform/volumes.conf",
                    "/dev/sda3 /volume1 btrfs\n"
                    "/dev/sdb3 /volume10 btrfs\n"
                    "/dev/sdc3 /volume1/inner ext4\n");
        // The entries cover the odd forms: docs ends in a slash that the result must not have,
        // \040 in the file stands for a space, secret names a stored and a plain directory, and
        // broken has no path, so looking it up must fail.
        root_.Write("/etc/orvaplatform/shares.conf",
                    "# name path [encrypted=plainDir]\n"
                    "public /volume1/public\n"
                    "docs /volume1/docs/\n"
                    "my\\040share /volume1/my\\040share\n"
                    "secret /volume1/@secret@ encrypted=/volume1/secret\n"
                    "ten /volume10/ten\n"
                    "innershare /volume1/inner/s\n"
                    "broken\n");
        OLIBCErrSetEx(0, "", 0);
    }
    PlatformRoot root_;
};

TEST_F(ShareTest, GetAndAllocGiveRecordsOfTheirOwn) {
    ShareHolder share;
    ASSERT_EQ(0, ORVAShareGet("docs", share.out()));
    ASSERT_NE(nullptr, share.get());
    EXPECT_STREQ("docs", share->name);
    EXPECT_STREQ("/volume1/docs", share->path);
    EXPECT_EQ(0, share->encrypted);

    ShareHolder copy;
    copy.reset(ORVAShareAlloc(share.get()));
    ASSERT_NE(nullptr, copy.get());
    // Compares the pointers, not the text: the copy must have strings of its own.
    EXPECT_NE(share->name, copy->name);
    EXPECT_NE(share->path, copy->path);
    // The first record is freed before the copy is read again, so a copy that still pointed into
    // it would show up here.
    share.reset();
    EXPECT_STREQ("docs", copy->name);
    EXPECT_STREQ("/volume1/docs", copy->path);

    ShareHolder spaced;
    ASSERT_EQ(0, ORVAShareGet("my share", spaced.out()));
    EXPECT_STREQ("/volume1/my share", spaced->path);

    ShareHolder none;
    EXPECT_GT(0, ORVAShareGet("nope", none.out()));
    EXPECT_EQ(0xF400, OLIBCErrGet());
    EXPECT_EQ(nullptr, none.get());
    EXPECT_GT(0, ORVAShareGet("broken", none.out()));
}

// A look-up that kept the parse of an earlier shares.conf would miss a rewrite
// of the same length made within the same tick of the file's clock.
TEST_F(ShareTest, GetSeesEveryRewriteOfTheShares) {
    // Each text written is 17 bytes long, so the file size never gives the change away. The third
    // round returns to the first directory, which a parse kept from the second round would miss.
    for (const char *dir : {"/volume1/d1", "/volume1/d2", "/volume1/d1"}) {
        root_.Write("/etc/orvaplatform/shares.conf", std::string("docs ") + dir + "\n");
        ShareHolder share;
        ASSERT_EQ(0, ORVAShareGet("docs", share.out()));
        EXPECT_STREQ(dir, share->path);
    }
    root_.Write("/etc/orvaplatform/shares.conf", "");
    ShareHolder none;
    EXPECT_GT(0, ORVAShareGet("docs", none.out()));
    EXPECT_EQ(0xF400, OLIBCErrGet());
}

// Guards against a kept parse of shares.conf that misses a rewrite: whatever
// way the file is rewritten, the next look-up by name and by path sees it.
TEST_F(ShareTest, EveryWayOfRewritingTheSharesIsSeen) {
    // docs, by name and by a path inside it, is at dir; the other directory
    // holds no share.
    auto expectDocsAt = [](const std::string &dir, const std::string &other) {
        ShareHolder share;
        ASSERT_EQ(0, ORVAShareGet("docs", share.out()));
        EXPECT_EQ(dir, share->path);
        char name[493] = "";
        char got[4096] = "";
        ASSERT_EQ(0, ORVAShareNamePathGet((dir + "/x").c_str(), name, sizeof name, got, sizeof got));
        EXPECT_EQ(dir, got);
        // The directory not in use must fail, otherwise an old entry that lived on beside the new
        // one would go unnoticed.
        EXPECT_GT(0, ORVAShareNamePathGet((other + "/x").c_str(), name, sizeof name, got,
                                          sizeof got));
    };
    const std::string conf = root_.Host("/etc/orvaplatform/shares.conf");
    for (const platform_test::RewriteWay &way : platform_test::kRewriteWays) {
        SCOPED_TRACE(way.what);
        platform_test::WriteBeforeRewrite(conf, "docs /volume1/d1\n", way.how);
        // This look-up has to come before the rewrite: it gives the library the chance to keep a
        // parse, without which the check after RewriteFile would prove nothing.
        expectDocsAt("/volume1/d1", "/volume1/d2");
        platform_test::RewriteFile(conf, "docs /volume1/d2\n", way.how);
        expectDocsAt("/volume1/d2", "/volume1/d1");
    }
}

TEST_F(ShareTest, NamePathGetFindsTheShareHoldingThePath) {
    struct Case {
        const char *path;
        const char *name;  // null: no share
        const char *dir;
    } cases[] = {
        {"/volume1/docs/a/b", "docs", "/volume1/docs"},
        {"/volume1/docs", "docs", "/volume1/docs"},
        {"/volume1/docsX/a", nullptr, nullptr},
        {"/volume1/secret/f", "secret", "/volume1/@secret@"},  // the plain view
        {"/volume1/@secret@/f", "secret", "/volume1/@secret@"},
        {"/volume1/my share/x", "my share", "/volume1/my share"},
        {"/volume1", nullptr, nullptr},
    };
    // A share holds its own directory and what lies below it, matched by whole path components, so
    // /volume1/docsX is not in docs. For secret the stored directory is reported even when the
    // path came in by the plain one.
    for (const Case &c : cases) {
        char name[493] = "";
        char dir[4096] = "";
        OLIBCErrSetEx(0, "", 0);
        int rc = ORVAShareNamePathGet(c.path, name, sizeof name, dir, sizeof dir);
        if (c.name == nullptr) {
            EXPECT_GT(0, rc) << c.path;
            EXPECT_EQ(0xF400, OLIBCErrGet()) << c.path;
            continue;
        }
        ASSERT_EQ(0, rc) << c.path;
        EXPECT_STREQ(c.name, name) << c.path;
        EXPECT_STREQ(c.dir, dir) << c.path;
    }
}

TEST_F(ShareTest, NamePathGetWritesNothingIntoSmallBuffers) {
    char name[5] = "????";
    char dir[64] = "untouched";
    // "public" needs 7 bytes with its NUL and name has 5. dir would be large enough, yet it must
    // stay as it was too, so nothing may be written before both sizes are known to do.
    EXPECT_GT(0, ORVAShareNamePathGet("/volume1/public/x", name, sizeof name, dir, sizeof dir));
    EXPECT_EQ(0x0100, OLIBCErrGet());
    EXPECT_STREQ("????", name);
    EXPECT_STREQ("untouched", dir);
    // "docs" and its NUL fill the 5 bytes exactly, the smallest size that must work.
    EXPECT_EQ(0, ORVAShareNamePathGet("/volume1/docs/x", name, sizeof name, dir, sizeof dir));
    EXPECT_STREQ("docs", name);
}

TEST_F(ShareTest, EnumListsTheSharesOfOneVolume) {
    struct Case {
        const char *mountPath;
        std::vector<std::string> names;
    } cases[] = {
        {"/volume1", {"public", "docs", "my share", "secret"}},
        {"/volume1/", {"public", "docs", "my share", "secret"}},
        {"/volume10", {"ten"}},
        {"/volume1/inner", {"innershare"}},
        {"/volume2", {}},
    };
    for (const Case &c : cases) {
        POLIBCSZLIST list = OLIBCSzListAlloc(1);  // small, so that it has to grow
        ASSERT_NE(nullptr, list);
        // The list goes in by address because growing can move it. A result of 0 is accepted, as
        // /volume2 has no shares.
        ASSERT_LE(0, ORVAShareEnumByMntPathAndEnumType(&list, c.mountPath, 0x2307)) << c.mountPath;
        std::vector<std::string> got(list->pszItem, list->pszItem + list->nItem);
        EXPECT_EQ(c.names, got) << c.mountPath;
        OLIBCSzListFree(list);
    }
}

TEST_F(ShareTest, EncryptedShareGivesItsPlainDirectory) {
    ShareHolder secret;
    ShareHolder docs;
    ASSERT_EQ(0, ORVAShareGet("secret", secret.out()));
    ASSERT_EQ(0, ORVAShareGet("docs", docs.out()));
    int flag = -1;
    ASSERT_EQ(0, OLIBShareIsEncryptionGet(secret.get(), &flag));
    EXPECT_NE(0, flag);
    // flag is still nonzero from the secret share, so reading 0 shows that the call wrote it.
    ASSERT_EQ(0, OLIBShareIsEncryptionGet(docs.get(), &flag));
    EXPECT_EQ(0, flag);

    char buf[4096] = "";
    ASSERT_EQ(0, OLIBShareEncryptPathGet(secret->path, buf, sizeof buf));
    EXPECT_STREQ("/volume1/secret", buf);

    struct Failure {
        const char *path;
        size_t cb;
        int code;
    } failures[] = {
        {"/volume1/docs", sizeof buf, 0xF500},   // not encrypted
        {"/volume1/none", sizeof buf, 0xF400},   // no such share
        {"/volume1/@secret@", 15, 0x0100},       // "/volume1/secret" needs 16
    };
    for (const Failure &f : failures) {
        OLIBCErrSetEx(0, "", 0);
        // Filled anew for each case, so that a write by a failing call is seen.
        strcpy(buf, "untouched");
        EXPECT_GT(0, OLIBShareEncryptPathGet(f.path, buf, f.cb)) << f.path;
        EXPECT_EQ(f.code, OLIBCErrGet()) << f.path;
        EXPECT_STREQ("untouched", buf) << f.path;
    }
}

TEST(ShareWithoutDefinitions, NoShareExists) {
    // The fixture is not used here, since it would write the configuration files that this test
    // needs to be absent.
    PlatformRoot emptyRoot;
    ShareHolder share;
    EXPECT_GT(0, ORVAShareGet("public", share.out()));
    EXPECT_EQ(0xF400, OLIBCErrGet());
    char name[64];
    char dir[64];
    EXPECT_GT(0, ORVAShareNamePathGet("/volume1/public", name, sizeof name, dir, sizeof dir));
}

}  // namespace
