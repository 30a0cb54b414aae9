// Writing a share's store again (sync) and dropping it (clean), read back from
// the store file and the simulated kernel.
#include <errno.h>
#include <string.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "as_user.h"
#include "btrfs/btrfs_ioctl.h"
#include "engine_world.h"
#include "store/store_faults.h"
#include "store/store_names.h"
#include "store/store_rows.h"

namespace {

using enginetest::Kind;
using enginetest::kAlice;
using enginetest::kBob;
using enginetest::kCarol;
using enginetest::kDave;
using enginetest::kUntouchedMB;
using orvatest::ErrCode;
using orvatest::Messages;
using storetest::PutRows;
using storetest::ReadRows;
using Lines = std::vector<std::string>;

constexpr unsigned int kErin = 1030;  // in no group with a row, named by no row
constexpr unsigned int kUsers = 100;  // every user's primary group

// A btrfs share store in which alice and bob have rows of their own and the
// group users (alice, bob, carol, dave) has one.
class ShareStoreTest : public enginetest::EngineWorld {
protected:
    void SetUp() override {
        EngineWorld::SetUp();
        AddUser("erin", kErin, 300);
        ORVAQuotaDB store;
        ASSERT_TRUE(OpenStore(Kind::kBtrfsShare, store));
        PutRows(shareStore, "user_quota", {{kAlice, 500}, {kBob, 600}});
        PutRows(shareStore, "group_quota", {{kUsers, 250}});
        PutUntouched(Kind::kBtrfsShare, {kAlice, kBob, kCarol, kDave, kErin});
        orvatest::ClearLogs();
    }
    uint64_t Limit(unsigned int uid) { return KernelLimitMB(Kind::kBtrfsShare, uid); }
    // Limit requests sent since the log was last cleared.
    int LimitRequests() {
        int n = 0;
        for (int i = 0; i < ksim_log_count(); ++i) {
            ksim_request req{};
            ksim_log_get(i, &req);
            n += req.cmd == orva::btrfs::BTRFS_IOC_USRQUOTA_LIMIT;
        }
        return n;
    }
};

TEST_F(ShareStoreTest, SyncWritesOwnRowsAndTheMembersOfGroupsWithARow) {
    EXPECT_EQ(ORVAQuotaShareQuotaSync(btrfsRec.get()), 0);
    EXPECT_EQ(Limit(kAlice), 500u);
    EXPECT_EQ(Limit(kBob), 600u);
    EXPECT_EQ(Limit(kCarol), 0u);  // an administrator
    EXPECT_EQ(Limit(kDave), 250u);
    EXPECT_EQ(Limit(kErin), kUntouchedMB);
    // The rows stay as they were.
    EXPECT_EQ(ReadRows(shareStore, "user_quota"), (storetest::RawRows{{kAlice, 500}, {kBob, 600}}));
    EXPECT_EQ(Messages(), Lines{});
}

TEST_F(ShareStoreTest, SyncAndCleanSucceedWhenOneWriteFails) {
    struct Case {
        const char *what;
        int (*call)(ORVASHARE *);
        uint64_t alice, bob, dave;
    } cases[] = {
        {"sync", ORVAQuotaShareQuotaSync, kUntouchedMB, 600, 250},
        // alice is also a member of users, whose refresh writes her 0 after
        // her own write failed.
        {"clean", ORVAQuotaShareQuotaClean, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvatest::ClearLogs();
        // The first write, alice's, is refused by the kernel.
        ASSERT_EQ(ksim_fault_add(orva::btrfs::BTRFS_IOC_USRQUOTA_LIMIT, 1, EIO), 0);
        EXPECT_EQ(c.call(btrfsRec.get()), 0);
        EXPECT_EQ(Limit(kAlice), c.alice);
        EXPECT_EQ(Limit(kBob), c.bob);
        EXPECT_EQ(Limit(kDave), c.dave);
        const Lines lines = Messages();
        // The setter's own line, then the flush's.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].find("Failed to share usrquota path=" + btrfsShare.path + ", user=alice"),
                  0u)
            << lines[0];
        EXPECT_EQ(lines[1], "Failed to dump quota for alice [0x2A00 *]");
    }
}

TEST_F(ShareStoreTest, CleanWritesNoLimitForEveryoneTheStoreNamedAndEmptiesIt) {
    EXPECT_EQ(ORVAQuotaShareQuotaClean(btrfsRec.get()), 0);
    for (unsigned int uid : {kAlice, kBob, kCarol, kDave}) EXPECT_EQ(Limit(uid), 0u) << uid;
    EXPECT_EQ(Limit(kErin), kUntouchedMB);  // named by no row
    ASSERT_TRUE(storetest::Exists(shareStore));
    EXPECT_EQ(ReadRows(shareStore, "user_quota"), storetest::RawRows{});
    EXPECT_EQ(ReadRows(shareStore, "group_quota"), storetest::RawRows{});
    EXPECT_EQ(Messages(), Lines{});

    // A second clean finds nothing to write.
    ASSERT_EQ(ksim_log_clear(), 0);
    EXPECT_EQ(ORVAQuotaShareQuotaClean(btrfsRec.get()), 0);
    EXPECT_EQ(LimitRequests(), 0);
    EXPECT_TRUE(storetest::Exists(shareStore));
}

TEST_F(ShareStoreTest, CleanOfAShareWithoutAStoreLeavesAnEmptyOne) {
    ASSERT_EQ(unlink(shareStore.c_str()), 0);
    ASSERT_EQ(ksim_log_clear(), 0);
    EXPECT_EQ(ORVAQuotaShareQuotaClean(btrfsRec.get()), 0);
    EXPECT_TRUE(storetest::Exists(shareStore));
    EXPECT_EQ(LimitRequests(), 0);
    EXPECT_EQ(Messages(), Lines{});
}

// Guards against going on with the groups alone when the user rows cannot be
// read: their members would be written as if no user had a row of its own.
TEST_F(ShareStoreTest, UserTableThatCannotBeWalkedStopsSyncAndClean) {
    storetest::ExecSql(shareStore, "DROP TABLE user_quota");
    for (bool sync : {true, false}) {
        SCOPED_TRACE(sync ? "sync" : "clean");
        orvatest::ClearLogs();
        orvatest::ErrReset();
        EXPECT_EQ(sync ? ORVAQuotaShareQuotaSync(btrfsRec.get())
                       : ORVAQuotaShareQuotaClean(btrfsRec.get()),
                  -1);
        EXPECT_EQ(ErrCode(), 0x2A00);
        EXPECT_EQ(Messages(),
                  (Lines{"Failed to prepare SELECT * FROM user_quota (no such table: user_quota)",
                         "Failed to enum quota DB for s1 [0x2A00 *]"}));
        for (unsigned int uid : {kAlice, kCarol, kDave}) EXPECT_EQ(Limit(uid), kUntouchedMB) << uid;
        EXPECT_EQ(ReadRows(shareStore, "group_quota"), (storetest::RawRows{{kUsers, 250}}));
    }
}

// Guards against a clean that writes the old store's users again, or none at
// all, when the store cannot be closed, removed or made anew.
TEST_F(ShareStoreTest, CleanWhoseStoreCannotBeReplacedWritesNothing) {
    struct Case {
        const char *what;
        std::function<void()> arm;
        int code;
        Lines lines;
        bool storeKept;
    } cases[] = {
        {"close refused", [this] { storetest::FailNextCloseOfFile(shareStore); }, 0xE300,
         {"Failed to close quota DB"}, true},
        {"removal refused",
         [this] { storetest::FailUnlinkOf(shareStore, storetest::UnlinkFault::kRefuse); },
         0x3900, {"Failed to remove " + shareStore + " (Device or resource busy)"}, true},
        {"new store cannot be opened",
         [this] {
             storetest::FailUnlinkOf(shareStore, storetest::UnlinkFault::kReplaceByDirectory);
         },
         0x0900, {"Failed to open " + shareStore + " (unable to open database file)"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvatest::ClearLogs();
        orvatest::ErrReset();
        c.arm();
        const int rc = ORVAQuotaShareQuotaClean(btrfsRec.get());
        storetest::ResetStoreFaults();
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(ErrCode(), c.code);
        EXPECT_EQ(Messages(), c.lines);
        for (unsigned int uid : {kAlice, kBob, kDave}) EXPECT_EQ(Limit(uid), kUntouchedMB) << uid;
        if (c.storeKept) {
            EXPECT_EQ(ReadRows(shareStore, "user_quota"),
                      (storetest::RawRows{{kAlice, 500}, {kBob, 600}}));
        }
    }
}

// Guards against the clean's removal following a link: a share user swaps the
// share's "@eaDir" for a link to another share's between the clean's reading
// of the store and its removal. The other share's store survives, the clean
// fails as a refused removal, and nothing is written.
TEST_F(ShareStoreTest, CleanDoesNotRemoveThroughALinkSwappedInAfterTheRead) {
    const Share other = AddShare("s2", btrfs);
    orvatest::ShareRecord otherRec = ShareOf("s2");
    const std::string otherStore = other.path + "/@eaDir/ORVA@.quota";
    ASSERT_EQ(ORVAQuotaUsrQuotaSet(otherRec.get(), kErin, 700), 0);
    const std::string eaDir = btrfsShare.path + "/@eaDir";
    ASSERT_EQ(chmod(btrfsShare.path.c_str(), 0777), 0);
    orvatest::OpenWayTo(btrfsShare.path);
    storetest::AfterNextCloseOf(shareStore, [&] {
        EXPECT_EQ(orvatest::AsUser(kAlice, [&] {
                      return rename(eaDir.c_str(), (eaDir + ".old").c_str()) == 0 &&
                                     symlink((other.path + "/@eaDir").c_str(), eaDir.c_str()) == 0
                                 ? std::string()
                                 : strerror(errno);
                  }),
                  "");
    });
    orvatest::ClearLogs();
    orvatest::ErrReset();
    EXPECT_EQ(ORVAQuotaShareQuotaClean(btrfsRec.get()), -1);
    EXPECT_FALSE(storetest::CloseStepPending()) << "the link was not swapped in";
    EXPECT_EQ(ErrCode(), 0x3900);
    EXPECT_EQ(Messages(),
              Lines{"Failed to remove " + shareStore + " (Too many levels of symbolic links)"});
    EXPECT_EQ(ReadRows(otherStore, "user_quota"), (storetest::RawRows{{kErin, 700}}));
    EXPECT_EQ(ReadRows(eaDir + ".old/ORVA@.quota", "user_quota"),
              (storetest::RawRows{{kAlice, 500}, {kBob, 600}}));
    for (unsigned int uid : {kAlice, kBob, kDave}) EXPECT_EQ(Limit(uid), kUntouchedMB) << uid;
}

TEST_F(ShareStoreTest, FailuresBeforeAnythingIsWritten) {
    ORVASHARE noPath{};
    char name[] = "s1";
    noPath.name = name;
    struct Case {
        const char *what;
        std::function<void()> arm;
        ORVASHARE *share;
        int code;
        Lines syncLines, cleanLines;
    } cases[] = {
        {"null share", [] {}, nullptr, 0x0D00, {}, {}},
        {"share without a path", [] {}, &noPath, 0x0D00, {}, {}},
        {"table that cannot be walked",
         [this] { storetest::ExecSql(shareStore, "DROP TABLE group_quota"); }, btrfsRec.get(),
         0x2A00,
         {"Failed to prepare SELECT * FROM group_quota (no such table: group_quota)",
          "Failed to enum quota DB for s1 [0x2A00 *]"},
         {"Failed to prepare SELECT * FROM group_quota (no such table: group_quota)",
          "Failed to enum quota DB for s1 [0x2A00 *]"}},
        {"store that cannot be opened",
         [this] {
             ASSERT_EQ(unlink(shareStore.c_str()), 0);
             ASSERT_EQ(mkdir(shareStore.c_str(), 0700), 0);
         },
         btrfsRec.get(), 0x0900,
         {"Failed to open " + shareStore + " (unable to open database file)",
          "Failed to open quota DB for s1 [0x0900 *]"},
         {"Failed to open " + shareStore + " (unable to open database file)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.arm();
        for (bool sync : {true, false}) {
            SCOPED_TRACE(sync ? "sync" : "clean");
            orvatest::ClearLogs();
            orvatest::ErrReset();
            EXPECT_EQ(sync ? ORVAQuotaShareQuotaSync(c.share) : ORVAQuotaShareQuotaClean(c.share), -1);
            EXPECT_EQ(ErrCode(), c.code);
            EXPECT_EQ(Messages(), sync ? c.syncLines : c.cleanLines);
        }
        // Nothing reached the kernel, and a store stays as it was.
        EXPECT_EQ(Limit(kAlice), kUntouchedMB);
        EXPECT_EQ(Limit(kDave), kUntouchedMB);
        struct stat st;
        if (stat(shareStore.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ(ReadRows(shareStore, "user_quota"),
                      (storetest::RawRows{{kAlice, 500}, {kBob, 600}}));
        }
    }
}

}  // namespace
