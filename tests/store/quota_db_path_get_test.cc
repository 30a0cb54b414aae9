// Where stores live: PathGet of shares and volumes, and ORVAQuotaDbPathGet.

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "orva_errors.h"
#include "store_faults.h"
#include "store_world.h"

namespace {

using orvatest::ErrCode;
using orvatest::Messages;
using storetest::Exists;
using storetest::Triple;
using storetest::WriteFile;

// Checks where a quota store is said to live, asked in two ways: PathGet starts from a volume or
// share record already in hand, while ORVAQuotaDbPathGet starts from a path, finds the volume or
// share itself and fills a caller's buffer. A volume's store sits at its mount point, a btrfs
// share's under "@eaDir", which the asking creates. Refusals are judged by return value, error
// code, log lines and an output that keeps its marker text. Log and error state outlast a call, so
// the table loops that compare both clear them before each case.
class StorePath : public storetest::StoreWorld {
protected:
    // TearDown runs even when an ASSERT leaves a test early, so an injected fault cannot reach the
    // next test.
    void TearDown() override {
        storetest::ResetStoreFaults();
        StoreWorld::TearDown();
    }
};

TEST_F(StorePath, VolumeStoreIsAtTheMountPoint) {
    ORVAVOLInfo rec = VolumeRecord(ext, 2);
    snprintf(rec.mountPath, sizeof(rec.mountPath), "/mnt/v1");
    std::string path = "keep";
    ASSERT_TRUE(ORVAQuotaDB::PathGet(&rec, path));
    EXPECT_EQ(path, "/mnt/v1/orvaquota.db");

    // Neither the filesystem type nor the disk is looked at.
    rec.fsType = 3;
    rec.mountPath[0] = '\0';
    path = "keep";
    EXPECT_FALSE(ORVAQuotaDB::PathGet(&rec, path));
    EXPECT_EQ(ErrCode(), orva::kErrBadArgument);
    EXPECT_EQ(path, "keep");

    // The refusal above left the same code, which would satisfy the next check even if the null
    // record set none.
    orvatest::ErrReset(0);
    // The cast picks the overload; a bare nullptr would fit both the volume and the share version.
    EXPECT_FALSE(ORVAQuotaDB::PathGet(static_cast<ORVAVOLInfo *>(nullptr), path));
    EXPECT_EQ(ErrCode(), orva::kErrBadArgument);
    EXPECT_EQ(path, "keep");
    EXPECT_TRUE(Messages().empty());
}

TEST_F(StorePath, ShareStoreIsInTheShareMetadataDirectory) {
    auto rec = ShareOf("s1");
    std::string path = "keep";
    // The directory has to be absent beforehand, or finding it afterwards would not show that
    // PathGet made it.
    ASSERT_FALSE(Exists(btrfsShare.path + "/@eaDir"));
    ASSERT_TRUE(ORVAQuotaDB::PathGet(rec.get(), path));
    EXPECT_EQ(path, shareStore);
    struct stat st;
    ASSERT_EQ(stat((btrfsShare.path + "/@eaDir").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the directory is made; the store file inside it is not.
    EXPECT_FALSE(Exists(shareStore));

    path = "keep";
    EXPECT_FALSE(ORVAQuotaDB::PathGet(static_cast<_tag_ORVASHARE *>(nullptr), path));
    EXPECT_EQ(ErrCode(), orva::kErrBadArgument);
    EXPECT_EQ(path, "keep");
    EXPECT_TRUE(Messages().empty());
}

TEST_F(StorePath, MetadataDirectoryFailuresAreLogged) {
    const std::string eaDir = btrfsShare.path + "/@eaDir";
    // A record whose path names no directory: the platform cannot tell its
    // metadata directory.
    ORVASHARE pathless = {};
    char name[] = "pathless";
    char empty[] = "";
    pathless.name = name;
    pathless.path = empty;
    auto rec = ShareOf("s1");
    struct Case {
        const char *what;
        std::function<void()> make;
        ORVASHARE *share;
        std::string line;
    } cases[] = {
        {"not determined", nullptr, &pathless, "Failed to get @eaDir for pathless"},
        {"not made", [&] { WriteFile(eaDir, "not a directory"); }, rec.get(),
         "Failed to create " + eaDir},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Setup comes before the clearing, so nothing it logs or sets counts as the outcome of
        // PathGet. In the "not made" case it puts a regular file where the directory should go.
        if (c.make) c.make();
        orvatest::ClearLogs();
        orvatest::ErrReset(0);
        std::string path = "keep";
        EXPECT_FALSE(ORVAQuotaDB::PathGet(c.share, path));
        EXPECT_EQ(path, "keep");
        EXPECT_NE(ErrCode(), 0);
        EXPECT_EQ(Messages(), std::vector<std::string>{c.line + " " + Triple()});
    }
}

// Guards against making a missing share directory anew, as root, with its
// "@eaDir" (on a real system an empty directory where a volume belongs): the
// store path of a share whose directory is missing cannot be had, and nothing
// is made.
TEST_F(StorePath, ShareWhoseDirectoryIsMissingGetsNoStorePath) {
    const Share gone = AddShare("gone", btrfs);
    // The share stays registered and only its directory goes. rmdir takes empty directories only,
    // so the test stops here if the share was set up with contents.
    ASSERT_EQ(rmdir(gone.path.c_str()), 0);
    auto rec = ShareOf("gone");
    const std::string eaDir = gone.path + "/@eaDir";
    struct Case {
        const char *what;
        std::function<bool()> call;
    } cases[] = {
        {"PathGet",
         [&] {
             std::string path = "keep";
             const bool ok = ORVAQuotaDB::PathGet(rec.get(), path);
             EXPECT_EQ(path, "keep");
             return ok;
         }},
        {"ORVAQuotaDbPathGet",
         [&] {
             char buf[4096] = "keep";
             // The path lies below the missing directory, yet the lookup must still find the share
             // and fail at the same step as PathGet, with the same code and line.
             const int rc = ORVAQuotaDbPathGet((gone.path + "/docs").c_str(), buf, sizeof(buf));
             EXPECT_STREQ(buf, "keep");
             return rc == 0;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvatest::ClearLogs();
        orvatest::ErrReset(0);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(ErrCode(), 0x0600);
        EXPECT_EQ(Messages(), std::vector<std::string>{"Failed to create " + eaDir + " " + Triple()});
        EXPECT_FALSE(Exists(gone.path));
    }
}

TEST_F(StorePath, DbPathGetChecksItsArguments) {
    char buf[64] = "untouched";
    // Rows with several bad arguments pin the order of the checks: path, then buffer, then size.
    // With all three bad, only the path is reported. Unlike PathGet, which refuses a null record
    // silently, each refusal here logs one line, without an error triple.
    struct Case {
        const char *path;
        char *out;
        unsigned long long size;
        const char *line;
    } cases[] = {
        {nullptr, buf, sizeof(buf), "Invaild Argument (__null != szPath)=[0]"},
        {nullptr, nullptr, 0, "Invaild Argument (__null != szPath)=[0]"},
        {"/", nullptr, sizeof(buf), "Invaild Argument (__null != szDbPath)=[0]"},
        {"/", nullptr, 0, "Invaild Argument (__null != szDbPath)=[0]"},
        {"/", buf, 0, "Invaild Argument (0 < cbDbPath)=[0]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        orvatest::ClearLogs();
        orvatest::ErrReset(0);
        EXPECT_EQ(ORVAQuotaDbPathGet(c.path, c.out, c.size), -1);
        EXPECT_EQ(ErrCode(), orva::kErrBadArgument);
        EXPECT_EQ(Messages(), std::vector<std::string>{c.line});
        EXPECT_STREQ(buf, "untouched");
    }
}

TEST_F(StorePath, DbPathGetNeedsRoomForTheTerminator) {
    struct Case {
        std::string path;
        std::string store;
    } cases[] = {
        {extShare.path, volStore},
        {btrfsShare.path, shareStore},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        // The spare 8 bytes of 'x' make a write past the stated size visible. For a store path of
        // 20 characters the buffer has 28 bytes: size 20 is refused, size 21 succeeds, the
        // terminator lands at index 20 and index 21 must still be 'x'.
        std::vector<char> buf(c.store.size() + 8, 'x');
        const std::vector<char> before = buf;
        orvatest::ErrReset(0);
        EXPECT_EQ(ORVAQuotaDbPathGet(c.path.c_str(), buf.data(), c.store.size()), -1);
        EXPECT_EQ(ErrCode(), orva::kErrBufferTooSmall);
        // A refused call leaves no shortened path behind, since the whole buffer is compared.
        EXPECT_EQ(buf, before);

        ASSERT_EQ(ORVAQuotaDbPathGet(c.path.c_str(), buf.data(), c.store.size() + 1), 0);
        EXPECT_EQ(std::string(buf.data()), c.store);
        EXPECT_EQ(buf[c.store.size() + 1], 'x');
        // Naming a store never creates it.
        EXPECT_FALSE(Exists(c.store));
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(StorePath, DbPathGetRefusesFilesystemsWithoutStores) {
    Volume other = AddVolume("x1", "xfs");
    char buf[4096] = "untouched";
    // The volume itself is found, so the refusal is about its filesystem, and it sets a code
    // without logging, unlike the failed lookups in the next test.
    EXPECT_EQ(ORVAQuotaDbPathGet(other.mount.c_str(), buf, sizeof(buf)), -1);
    EXPECT_EQ(ErrCode(), orva::kErrNotSupported);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_TRUE(Messages().empty());
}

TEST_F(StorePath, DbPathGetLookupFailuresAreLogged) {
    const std::string outside = dir() + "/nowhere";
    // The directory really exists, so what the lookup lacks is a volume, not the path.
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    struct Case {
        const char *what;
        std::string path;
        std::function<void()> arm;
        std::string line;  // without its error triple
    } cases[] = {
        {"volume", outside, nullptr, "Failed to get volume info from " + outside},
        {"share name", btrfs.mount, nullptr, "Failed to get share name from " + btrfs.mount},
        // Unlike the open of a path, this line names the share as a share.
        {"share record", btrfsShare.path, [] { storetest::FailShareGet(0x4400); },
         "Failed to get share s1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvatest::ClearLogs();
        orvatest::ErrReset(0);
        if (c.arm) c.arm();
        char buf[4096] = "untouched";
        EXPECT_EQ(ORVAQuotaDbPathGet(c.path.c_str(), buf, sizeof(buf)), -1);
        // The fault is lifted before the checks, so ResetStoreFaults must leave the error state
        // alone: ErrCode is read after it.
        storetest::ResetStoreFaults();
        EXPECT_NE(ErrCode(), 0);
        EXPECT_EQ(Messages(), std::vector<std::string>{c.line + " " + Triple()});
        EXPECT_STREQ(buf, "untouched");
    }
    // The share record is needed before the metadata directory can be made, so a failed lookup
    // leaves nothing on disk.
    EXPECT_FALSE(Exists(btrfsShare.path + "/@eaDir"));
}

}  // namespace
