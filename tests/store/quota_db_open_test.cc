// Opening and creating stores for shares, volumes and paths.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "orva_errors.h"
#include "store_faults.h"
#include "store_world.h"

namespace {

using orvatest::ErrCode;
using orvatest::Messages;
using orvatest::OpenFdCount;
using storetest::ExecSql;
using storetest::Exists;
using storetest::FlagsOfFdsOn;
using storetest::Listing;
using storetest::ReadFile;
using storetest::ScalarOn;
using storetest::SchemaOf;
using storetest::StatOf;
using storetest::WriteFile;

const std::vector<std::string> kSchema = {
    "table group_quota CREATE TABLE group_quota(id INTEGER PRIMARY KEY, quota_mb INTEGER NOT NULL)",
    "index group_quota_idx CREATE UNIQUE INDEX group_quota_idx ON group_quota(id)",
    "table user_quota CREATE TABLE user_quota(id INTEGER PRIMARY KEY, quota_mb INTEGER NOT NULL)",
    "index user_quota_idx CREATE UNIQUE INDEX user_quota_idx ON user_quota(id)",
};

class StoreOpen : public storetest::StoreWorld {
protected:
    void TearDown() override {
        storetest::ResetStoreFaults();
        StoreWorld::TearDown();
    }
};

TEST_F(StoreOpen, MissingShareStoreIsCreatedRootOnlyWithBothTables) {
    ASSERT_FALSE(Exists(shareStore));
    auto rec = ShareOf("s1");
    ORVAQuotaDB h;
    // Under another group the new file would not be 0:0 without the chown.
    ASSERT_EQ(setegid(1234), 0);
    bool ok = h.Open(rec.get());
    ASSERT_EQ(setegid(0), 0);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(h.opened);
    EXPECT_NE(h.db, nullptr);
    // The handle holds its own copy: the caller's record stays the caller's.
    ASSERT_NE(h.share, nullptr);
    EXPECT_NE(h.share, rec.get());
    EXPECT_STREQ(h.share->name, "s1");
    EXPECT_EQ(h.volume.fsType, 3);
    EXPECT_EQ(std::string(h.volume.mountPath), btrfs.mount);

    struct stat st = StatOf(shareStore);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(SchemaOf(shareStore), kSchema);
    EXPECT_EQ(ScalarOn(h.db, "SELECT count(*) FROM user_quota"), 0);
    EXPECT_TRUE(Messages().empty());
}

// Guards against re-running the schema or re-owning an existing store.
TEST_F(StoreOpen, ExistingStoreIsUsedUnchanged) {
    auto rec = ShareOf("s1");
    {
        ORVAQuotaDB h;
        ASSERT_TRUE(h.Open(rec.get()));
    }
    // Marks that a second schema run or chown/chmod would wipe out.
    ExecSql(shareStore, "DROP TABLE group_quota; INSERT INTO user_quota VALUES(1001, 500);");
    // Still root's and written by no one else, so the store is used.
    ASSERT_EQ(chown(shareStore.c_str(), 0, 1235), 0);
    ASSERT_EQ(chmod(shareStore.c_str(), 0640), 0);

    ORVAQuotaDB h;
    ASSERT_TRUE(h.Open(rec.get()));
    EXPECT_EQ(ScalarOn(h.db, "SELECT quota_mb FROM user_quota WHERE id = 1001"), 500);
    EXPECT_EQ(ScalarOn(h.db, "SELECT count(*) FROM sqlite_master WHERE name = 'group_quota'"), 0);
    struct stat st = StatOf(shareStore);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 1235u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(StoreOpen, ShareOnExtVolumeOpensTheVolumeStore) {
    auto rec = ShareOf("e1");
    ORVAQuotaDB h;
    ASSERT_TRUE(h.Open(rec.get()));
    EXPECT_EQ(h.share, nullptr);
    EXPECT_EQ(std::string(h.volume.devPath), ext.dev);
    EXPECT_EQ(std::string(h.volume.mountPath), ext.mount);
    EXPECT_EQ(SchemaOf(volStore), kSchema);
    EXPECT_EQ(StatOf(volStore).st_mode & 07777, 0600u);
    EXPECT_FALSE(Exists(extShare.path + "/@eaDir/ORVA@.quota"));
}

TEST_F(StoreOpen, PathOpensTheStoreThatGovernsIt) {
    struct Case {
        std::string path;
        std::string store;
        bool shareStore;
    } cases[] = {
        {btrfsShare.path, shareStore, true},
        {ext.mount, volStore, false},
        {extShare.path, volStore, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        ORVAQuotaDB h;
        ASSERT_TRUE(h.Open(c.path));
        EXPECT_TRUE(h.opened);
        EXPECT_EQ(h.share != nullptr, c.shareStore);
        if (c.shareStore && h.share != nullptr) {
            EXPECT_STREQ(h.share->name, "s1");
        }
        EXPECT_EQ(SchemaOf(c.store), kSchema);
        EXPECT_EQ(FlagsOfFdsOn(c.store).size(), 1u);
    }
}

TEST_F(StoreOpen, VolumeRecordOfAnotherFilesystemIsRefusedTouchingNothing) {
    for (int fsType : {3, 0, 4}) {
        SCOPED_TRACE(fsType);
        ORVAVOLInfo rec = VolumeRecord(fsType == 3 ? btrfs : ext, fsType);
        auto before = Listing(rec.mountPath);
        ORVAQuotaDB h;
        EXPECT_FALSE(h.Open(&rec));
        EXPECT_EQ(ErrCode(), orva::kErrNotSupported);
        EXPECT_FALSE(h.opened);
        EXPECT_EQ(h.db, nullptr);
        EXPECT_EQ(Listing(rec.mountPath), before);
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(StoreOpen, VolumeRecordIsCopiedWhole) {
    ORVAVOLInfo rec = VolumeRecord(ext, 2);
    ORVAQuotaDB h;
    ASSERT_TRUE(h.Open(&rec));
    EXPECT_EQ(memcmp(&h.volume, &rec, sizeof(rec)), 0);
    EXPECT_EQ(h.share, nullptr);
    EXPECT_EQ(SchemaOf(volStore), kSchema);
}

// Guards against reading the caller's record after the entry close zeroed it,
// when the record is the handle's own.
TEST_F(StoreOpen, ReopenOnItsOwnVolumeRecord) {
    ORVAVOLInfo rec = VolumeRecord(ext, 2);
    ORVAQuotaDB h;
    ASSERT_TRUE(h.Open(&rec));
    EXPECT_TRUE(h.Open(&h.volume)) << std::hex << ErrCode();
    EXPECT_EQ(std::string(h.volume.mountPath), ext.mount);
}

// Guards against releasing the handle's own share in the entry close while it
// is still the target being read.
TEST_F(StoreOpen, ReopenOnItsOwnShareRecord) {
    auto rec = ShareOf("s1");
    ORVAQuotaDB h;
    ASSERT_TRUE(h.Open(rec.get()));
    EXPECT_TRUE(h.Open(h.share)) << std::hex << ErrCode();
    ASSERT_NE(h.share, nullptr);
    EXPECT_STREQ(h.share->name, "s1");
    EXPECT_EQ(FlagsOfFdsOn(shareStore).size(), 1u);
}

TEST_F(StoreOpen, GarbageFileOpensAndFailsOnFirstUse) {
    const std::string garbage(200, 'g');
    WriteFile(volStore, garbage);
    ASSERT_EQ(chmod(volStore.c_str(), 0644), 0);
    ORVAVOLInfo rec = VolumeRecord(ext, 2);
    ORVAQuotaDB h;
    ASSERT_TRUE(h.Open(&rec));
    EXPECT_EQ(ScalarOn(h.db, "SELECT quota_mb FROM user_quota"), -SQLITE_NOTADB);
    EXPECT_TRUE(h.Close());
    EXPECT_EQ(ReadFile(volStore), garbage);
    EXPECT_EQ(StatOf(volStore).st_mode & 07777, 0644u);
}

TEST_F(StoreOpen, NewFileWhoseSchemaFailsIsRemoved) {
    struct Case {
        const char *name;
        std::string store;
        std::string journalDir;
    } cases[] = {
        {"volume", volStore, volStore + "-journal"},
        {"share", shareStore, shareStore + "-journal"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A directory where SQLite wants its journal: the schema transaction
        // cannot write, even as root.
        ASSERT_EQ(system(("mkdir -p '" + c.journalDir + "'").c_str()), 0);
        orvatest::ClearLogs();
        int fds = OpenFdCount();
        {
            ORVAQuotaDB h;
            EXPECT_FALSE(c.name[0] == 'v' ? h.Open(ext.mount) : h.Open(btrfsShare.path));
            EXPECT_EQ(ErrCode(), orva::kErrOperationFailed);
            EXPECT_FALSE(h.opened);
            EXPECT_EQ(h.db, nullptr);
            EXPECT_FALSE(Exists(c.store));
            EXPECT_EQ(OpenFdCount(), fds);
        }
        EXPECT_EQ(Messages(),
                  std::vector<std::string>{"Failed to init quota DB (unable to open database file)"});
    }
}

// Guards against removing a store file that was there before the open.
TEST_F(StoreOpen, UnopenableExistingFileIsLeftInPlace) {
    struct Case {
        const char *what;
        std::function<int()> make;
    } cases[] = {
        {"directory", [&] { return mkdir(volStore.c_str(), 0755); }},
        // Its existence cannot be told either: it still counts as existing.
        {"symlink loop", [&] { return symlink(volStore.c_str(), volStore.c_str()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.make(), 0);
        orvatest::ClearLogs();
        int fds = OpenFdCount();
        ORVAVOLInfo rec = VolumeRecord(ext, 2);
        ORVAQuotaDB h;
        EXPECT_FALSE(h.Open(&rec));
        EXPECT_EQ(ErrCode(), orva::kErrOpenFailed);
        EXPECT_FALSE(h.opened);
        EXPECT_EQ(h.db, nullptr);
        EXPECT_EQ(OpenFdCount(), fds);
        EXPECT_TRUE(Exists(volStore));
        EXPECT_EQ(Messages(), std::vector<std::string>{"Failed to open " + volStore +
                                                       " (unable to open database file)"});
        ASSERT_EQ(system(("rm -rf '" + volStore + "'").c_str()), 0);
    }
}

TEST_F(StoreOpen, NullRecordLeavesAnOpenHandleOpen) {
    ORVAVOLInfo rec = VolumeRecord(ext, 2);
    ORVAQuotaDB h;
    ASSERT_TRUE(h.Open(&rec));
    sqlite3 *db = h.db;
    EXPECT_FALSE(h.Open(static_cast<ORVAVOLInfo *>(nullptr)));
    EXPECT_EQ(ErrCode(), orva::kErrBadArgument);
    orvatest::ErrReset(0);
    EXPECT_FALSE(h.Open(static_cast<_tag_ORVASHARE *>(nullptr)));
    EXPECT_EQ(ErrCode(), orva::kErrBadArgument);
    EXPECT_TRUE(h.opened);
    EXPECT_EQ(h.db, db);
    EXPECT_EQ(memcmp(&h.volume, &rec, sizeof(rec)), 0);
    EXPECT_EQ(ScalarOn(h.db, "SELECT count(*) FROM user_quota"), 0);
    EXPECT_EQ(FlagsOfFdsOn(volStore).size(), 1u);
    EXPECT_TRUE(Messages().empty());
}

// Guards against reading a share record whose name or path is missing: it is
// refused like a missing record, and the open handle keeps its store.
TEST_F(StoreOpen, ShareRecordWithoutNameOrPathIsRefused) {
    char name[] = "s1";
    std::string path = btrfsShare.path;
    const ORVASHARE records[] = {
        {nullptr, nullptr, &path[0], 0},
        {name, nullptr, nullptr, 0},
        {nullptr, nullptr, nullptr, 1},
    };
    ORVAVOLInfo rec = VolumeRecord(ext, 2);
    ORVAQuotaDB h;
    ASSERT_TRUE(h.Open(&rec));
    sqlite3 *const db = h.db;
    for (ORVASHARE share : records) {
        SCOPED_TRACE(share.name == nullptr ? "no name" : "no path");
        orvatest::ErrReset(0);
        EXPECT_FALSE(h.Open(&share));
        EXPECT_EQ(ErrCode(), orva::kErrBadArgument);
        EXPECT_TRUE(h.opened);
        EXPECT_EQ(h.db, db);
        EXPECT_EQ(h.share, nullptr);
        std::string store = "keep";
        EXPECT_FALSE(ORVAQuotaDB::PathGet(&share, store));
        EXPECT_EQ(ErrCode(), orva::kErrBadArgument);
        EXPECT_EQ(store, "keep");
    }
    EXPECT_FALSE(Exists(btrfsShare.path + "/@eaDir"));
    EXPECT_TRUE(Messages().empty());
}

// Guards against an open that refuses its target and leaves the first store open.
TEST_F(StoreOpen, ReopenClosesTheFirstStoreFirst) {
    const std::string outside = dir() + "/nowhere";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ORVAVOLInfo btrfsRec = VolumeRecord(btrfs, 3);
    ORVASHARE stray = {};
    char strayName[] = "stray";
    std::string strayPath = outside;
    stray.name = strayName;
    stray.path = &strayPath[0];

    struct Case {
        const char *what;
        std::function<bool(ORVAQuotaDB &)> reopen;
    } cases[] = {
        {"volume record", [&](ORVAQuotaDB &h) { return h.Open(&btrfsRec); }},
        {"path", [&](ORVAQuotaDB &h) { return h.Open(outside); }},
        {"share record", [&](ORVAQuotaDB &h) { return h.Open(&stray); }},
    };
    auto rec = ShareOf("s1");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ORVAQuotaDB h;
        ASSERT_TRUE(h.Open(rec.get()));
        ASSERT_EQ(FlagsOfFdsOn(shareStore).size(), 1u);
        EXPECT_FALSE(c.reopen(h));
        EXPECT_FALSE(h.opened);
        EXPECT_EQ(h.db, nullptr);
        EXPECT_EQ(h.share, nullptr);
        EXPECT_TRUE(FlagsOfFdsOn(shareStore).empty());
    }

    ORVAQuotaDB h;
    ASSERT_TRUE(h.Open(rec.get()));
    int withOneStore = OpenFdCount();
    ORVAVOLInfo extRec = VolumeRecord(ext, 2);
    ASSERT_TRUE(h.Open(&extRec));
    EXPECT_EQ(h.share, nullptr);
    EXPECT_TRUE(FlagsOfFdsOn(shareStore).empty());
    EXPECT_EQ(FlagsOfFdsOn(volStore).size(), 1u);
    EXPECT_EQ(OpenFdCount(), withOneStore);
}

// Guards against handing the store to child processes of the caller.
TEST_F(StoreOpen, StoreDescriptorsAreCloseOnExec) {
    ORVAQuotaDB h;
    ASSERT_TRUE(h.Open(btrfsShare.path));
    std::vector<int> flags = FlagsOfFdsOn(shareStore);
    ASSERT_FALSE(flags.empty());
    for (int f : flags) EXPECT_NE(f & O_CLOEXEC, 0) << std::oct << f;
}

TEST_F(StoreOpen, LookupFailuresAreLogged) {
    const std::string outside = dir() + "/nowhere";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ORVASHARE stray = {};
    char strayName[] = "stray";
    std::string strayPath = outside;
    stray.name = strayName;
    stray.path = &strayPath[0];
    auto s1 = ShareOf("s1");
    constexpr int kShareCode = 0x4400;  // what the platform's share look-up left

    struct Case {
        const char *what;
        std::function<void()> arm;
        std::function<bool(ORVAQuotaDB &)> open;
        std::string line;  // without its error triple; empty: no line
    } cases[] = {
        {"path off every volume", nullptr, [&](ORVAQuotaDB &h) { return h.Open(outside); },
         "Failed to get volume info of " + outside},
        {"btrfs path outside shares", nullptr, [&](ORVAQuotaDB &h) { return h.Open(btrfs.mount); },
         "Failed to get share name from " + btrfs.mount},
        // The open of a path names the share without the word "share".
        {"share of the path unavailable", [] { storetest::FailShareGet(kShareCode); },
         [&](ORVAQuotaDB &h) { return h.Open(btrfsShare.path); }, "Failed to get s1"},
        {"share off every volume", nullptr, [&](ORVAQuotaDB &h) { return h.Open(&stray); },
         "Failed to get volume info of " + outside},
        {"no copy of the share", [] { storetest::FailShareAlloc(kShareCode); },
         [&](ORVAQuotaDB &h) { return h.Open(s1.get()); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvatest::ClearLogs();
        orvatest::ErrReset(0);
        if (c.arm) c.arm();
        ORVAQuotaDB h;
        EXPECT_FALSE(c.open(h));
        storetest::ResetStoreFaults();
        EXPECT_FALSE(h.opened);
        EXPECT_EQ(h.db, nullptr);
        EXPECT_NE(ErrCode(), 0);
        if (c.line.empty()) {
            EXPECT_EQ(ErrCode(), kShareCode);
            EXPECT_EQ(Messages(), std::vector<std::string>{});
        } else {
            EXPECT_EQ(Messages(), std::vector<std::string>{c.line + " " + storetest::Triple()});
        }
        EXPECT_FALSE(Exists(shareStore));
    }
}

TEST_F(StoreOpen, FilesystemWithoutStoresIsRefused) {
    Volume other = AddVolume("x1", "xfs");
    Share onOther = AddShare("x", other);
    auto rec = ShareOf("x");
    struct Case {
        const char *what;
        std::function<bool(ORVAQuotaDB &)> open;
    } cases[] = {
        {"path", [&](ORVAQuotaDB &h) { return h.Open(onOther.path); }},
        {"share record", [&](ORVAQuotaDB &h) { return h.Open(rec.get()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvatest::ErrReset(0);
        ORVAQuotaDB h;
        EXPECT_FALSE(c.open(h));
        EXPECT_EQ(ErrCode(), orva::kErrNotSupported);
        EXPECT_FALSE(h.opened);
        EXPECT_EQ(h.share, nullptr);
        EXPECT_EQ(Listing(other.mount), std::set<std::string>{"x"});
        EXPECT_EQ(Listing(onOther.path), std::set<std::string>{});
    }
    EXPECT_TRUE(Messages().empty());
}

// Every store connection is read-write on the store VFS (the default one,
// reached through the store's directory descriptor), never has SQLite create
// the file (the library makes it), follows no symbolic link, and waits up to
// 3000 ms for a lock.
TEST_F(StoreOpen, ConnectionsAreReadWriteWithTheBusyTimeout) {
    auto rec = ShareOf("s1");
    ORVAVOLInfo vol = VolumeRecord(ext, 2);
    struct Case {
        const char *what;
        std::string store;
        std::function<bool(ORVAQuotaDB &)> open;
    } cases[] = {
        {"new share store", shareStore, [&](ORVAQuotaDB &h) { return h.Open(rec.get()); }},
        {"existing share store", shareStore,
         [&](ORVAQuotaDB &h) { return h.Open(btrfsShare.path); }},
        {"new volume store", volStore, [&](ORVAQuotaDB &h) { return h.Open(&vol); }},
        {"existing volume store", volStore, [&](ORVAQuotaDB &h) { return h.Open(extShare.path); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        storetest::ResetStoreFaults();
        ORVAQuotaDB h;
        ASSERT_TRUE(c.open(h));
        const std::vector<storetest::OpenCall> calls = storetest::OpenCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].path, c.store);
        EXPECT_EQ(calls[0].flags, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
        EXPECT_EQ(calls[0].vfs, "orvaquota-store");
        EXPECT_EQ(storetest::BusyTimeoutOf(h.db), 3000);
    }
}

// Guards against an open that drops a connection it could not close and goes
// on to open another store over it.
TEST_F(StoreOpen, OpenIsRefusedWhenTheFirstStoreDoesNotClose) {
    auto rec = ShareOf("s1");
    ORVAVOLInfo vol = VolumeRecord(ext, 2);
    struct Case {
        const char *what;
        std::function<bool(ORVAQuotaDB &)> reopen;
    } cases[] = {
        {"path", [&](ORVAQuotaDB &h) { return h.Open(ext.mount); }},
        {"volume record", [&](ORVAQuotaDB &h) { return h.Open(&vol); }},
        {"share record", [&](ORVAQuotaDB &h) { return h.Open(rec.get()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ORVAQuotaDB h;
        ASSERT_TRUE(h.Open(btrfsShare.path));
        sqlite3 *const conn = h.db;
        storetest::FailCloseOf(conn);
        orvatest::ClearLogs();
        orvatest::ErrReset(0);
        EXPECT_FALSE(c.reopen(h));
        EXPECT_EQ(ErrCode(), orva::kErrCloseFailed);
        EXPECT_EQ(Messages(), std::vector<std::string>{"Failed to close quota DB"});
        EXPECT_FALSE(h.opened);
        EXPECT_EQ(h.db, conn);
        EXPECT_FALSE(Exists(volStore));
        storetest::ResetStoreFaults();
    }
}

// Guards against an owner or mode that cannot be set stopping the open.
TEST_F(StoreOpen, OwnerAndModeFailuresAreLoggedOnly) {
    storetest::FailOwnerAndMode(EPERM);
    ORVAQuotaDB h;
    EXPECT_TRUE(h.Open(ext.mount));
    storetest::ResetStoreFaults();
    EXPECT_TRUE(h.opened);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Failed to chown. Operation not permitted",
                                                    "Failed to chmod. Operation not permitted"}));
    EXPECT_EQ(SchemaOf(volStore), kSchema);
}

// Guards against leaving behind a file that the failed open brought into being.
TEST_F(StoreOpen, NewFileThatFailsToOpenIsRemoved) {
    int fds = OpenFdCount();
    storetest::FailOpenOf(volStore);
    {
        ORVAQuotaDB h;
        EXPECT_FALSE(h.Open(ext.mount));
        EXPECT_EQ(ErrCode(), orva::kErrOpenFailed);
        EXPECT_FALSE(h.opened);
        EXPECT_EQ(h.db, nullptr);
    }
    EXPECT_FALSE(Exists(volStore));
    // The connection that the failed open handed out is closed too.
    EXPECT_EQ(OpenFdCount(), fds);
    // The reason is the connection's own message, not the text of the result
    // code: this connection itself saw no error.
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"Failed to open " + volStore + " (not an error)"});
}

// A file outside the share that a user points a link at, owned by someone else.
struct Outside {
    std::string path;
    std::string content;
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

void ExpectUntouched(const Outside &o) {
    ASSERT_TRUE(Exists(o.path)) << o.path;
    struct stat st = StatOf(o.path);
    EXPECT_EQ(ReadFile(o.path), o.content);
    EXPECT_EQ(st.st_uid, o.uid);
    EXPECT_EQ(st.st_gid, o.gid);
    EXPECT_EQ(st.st_mode & 07777, o.mode);
}

class StoreLinks : public StoreOpen {
protected:
    void SetUp() override {
        StoreOpen::SetUp();
        // The metadata directory is made as an open would make it.
        std::string path;
        auto rec = ShareOf("s1");
        ASSERT_TRUE(ORVAQuotaDB::PathGet(rec.get(), path));
        ASSERT_EQ(path, shareStore);
        target = {dir() + "/passwd", "root:x:0:0::/root:/bin/sh\n", 1234, 1235, 0644};
        WriteFile(target.path, target.content);
        ASSERT_EQ(chown(target.path.c_str(), target.uid, target.gid), 0);
        ASSERT_EQ(chmod(target.path.c_str(), target.mode), 0);
    }

    bool IsLink(const std::string &path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    }

    Outside target;
};

// Guards against root creating, writing, chowning or chmodding the file that a
// link planted at the store's name points to: the open fails as for a store
// that cannot be opened, and the link stays as it was.
TEST_F(StoreLinks, LinkAtTheStoreNameIsNotFollowed) {
    // A valid store elsewhere, so that a followed link would also be written.
    const std::string otherStore = dir() + "/other.quota";
    WriteFile(otherStore, "");
    ExecSql(otherStore, "CREATE TABLE user_quota(id INTEGER PRIMARY KEY, quota_mb INTEGER NOT NULL);");
    const std::string otherBytes = ReadFile(otherStore);
    const std::string missing = dir() + "/created-by-root";
    struct Case {
        const char *what;
        std::string to;
    } cases[] = {
        {"new store: link to a file that does not exist", missing},
        {"existing store: link to a system file", target.path},
        {"existing store: link to another store", otherStore},
    };
    auto rec = ShareOf("s1");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(symlink(c.to.c_str(), shareStore.c_str()), 0);
        orvatest::ClearLogs();
        orvatest::ErrReset(0);
        int fds = OpenFdCount();
        {
            ORVAQuotaDB h;
            EXPECT_FALSE(h.Open(rec.get()));
            EXPECT_EQ(ErrCode(), orva::kErrOpenFailed);
            EXPECT_FALSE(h.opened);
            EXPECT_EQ(h.db, nullptr);
            unsigned long long value = 0;
            EXPECT_EQ(h.Modify(ORVAQuotaDB::DB_TABLE_USER, 1001, 500), -1);
            EXPECT_EQ(h.Query(ORVAQuotaDB::DB_TABLE_USER, 1001, value), -1);
        }
        EXPECT_EQ(OpenFdCount(), fds);
        EXPECT_EQ(Messages(), std::vector<std::string>{"Failed to open " + shareStore +
                                                       " (unable to open database file)"});
        EXPECT_TRUE(IsLink(shareStore));
        EXPECT_FALSE(Exists(missing));
        EXPECT_FALSE(Exists(shareStore + "-journal"));
        ExpectUntouched(target);
        EXPECT_EQ(ReadFile(otherStore), otherBytes);
        ASSERT_EQ(unlink(shareStore.c_str()), 0);
    }
}

// Guards against making the store in another directory: a share's users can
// put a link in place of its metadata directory, and no component of the
// store's path is followed either.
TEST_F(StoreLinks, LinkAtTheMetadataDirectoryIsNotFollowed) {
    const std::string eaDir = btrfsShare.path + "/@eaDir";
    const std::string elsewhere = dir() + "/etc";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(rmdir(eaDir.c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), eaDir.c_str()), 0);
    auto rec = ShareOf("s1");
    ORVAQuotaDB h;
    EXPECT_FALSE(h.Open(rec.get()));
    EXPECT_EQ(ErrCode(), orva::kErrOpenFailed);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Failed to open " + shareStore +
                                                   " (unable to open database file)"});
    EXPECT_EQ(Listing(elsewhere), std::set<std::string>{});
    EXPECT_TRUE(IsLink(eaDir));
}

// Guards against writing through a link planted at the name of the store's
// rollback journal. SQLite opens its journal without following links: for a new
// store it removes the stale name before the schema transaction; for an
// existing one every statement that needs the journal fails instead.
TEST_F(StoreLinks, LinkAtTheJournalNameIsNotFollowed) {
    const std::string journal = shareStore + "-journal";
    auto rec = ShareOf("s1");
    {
        SCOPED_TRACE("new store");
        ASSERT_EQ(symlink(target.path.c_str(), journal.c_str()), 0);
        ORVAQuotaDB h;
        ASSERT_TRUE(h.Open(rec.get()));
        EXPECT_EQ(SchemaOf(shareStore), kSchema);
        EXPECT_EQ(h.Modify(ORVAQuotaDB::DB_TABLE_USER, 1001, 500), 0);
        EXPECT_FALSE(Exists(journal));
        ExpectUntouched(target);
    }
    {
        SCOPED_TRACE("existing store");
        ASSERT_EQ(symlink(target.path.c_str(), journal.c_str()), 0);
        const std::string before = ReadFile(shareStore);
        orvatest::ErrReset(0);
        ORVAQuotaDB h;
        ASSERT_TRUE(h.Open(rec.get()));
        unsigned long long value = 0;
        EXPECT_EQ(h.Modify(ORVAQuotaDB::DB_TABLE_USER, 1001, 700), -1);
        EXPECT_EQ(ErrCode(), orva::kErrOperationFailed);
        EXPECT_EQ(h.Query(ORVAQuotaDB::DB_TABLE_USER, 1001, value), -1);
        EXPECT_TRUE(h.Close());
        EXPECT_EQ(ReadFile(shareStore), before);
        EXPECT_TRUE(IsLink(journal));
        ExpectUntouched(target);
    }
}

// Guards against setting owner and mode by path, and against a connection on
// another file than the one that was made: a link swapped in at the store's
// name after SQLite opened the file must not hand the file it points to over
// to root with mode 0600, nor leave the handle on a store that its name no
// longer holds. Owner and mode are set on the descriptor the file was made
// with, before SQLite opens it; the name is looked at again after the open,
// finds the link, and the open fails.
TEST_F(StoreLinks, OwnerAndModeAreNotSetThroughALink) {
    storetest::SwapForLinkAfterOpen(shareStore, target.path);
    auto rec = ShareOf("s1");
    ORVAQuotaDB h;
    EXPECT_FALSE(h.Open(rec.get()));
    storetest::ResetStoreFaults();
    EXPECT_EQ(ErrCode(), orva::kErrOpenFailed);
    EXPECT_FALSE(h.opened);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Failed to open " + shareStore +
                                                    " (unable to open database file)"}));
    EXPECT_TRUE(IsLink(shareStore));
    ExpectUntouched(target);
    // What was made was made root's alone, on its own descriptor.
    struct stat made = StatOf(shareStore + ".made");
    EXPECT_EQ(made.st_uid, 0u);
    EXPECT_EQ(made.st_mode & 07777, 0600u);
}

// Guards against removing a new store that failed to open by its path: a
// share user who swaps the metadata directory for a link to another share's
// while the store is being made must not have root remove the other share's
// store. The file is removed from the directory it was made in.
TEST_F(StoreLinks, FailedNewStoreIsRemovedFromItsOwnDirectoryOnly) {
    const std::string eaDir = btrfsShare.path + "/@eaDir";
    const std::string otherDir = dir() + "/other-eaDir";
    const std::string otherStore = otherDir + "/ORVA@.quota";
    ASSERT_EQ(mkdir(otherDir.c_str(), 0755), 0);
    WriteFile(otherStore, "another share's store");
    storetest::SwapDirectoryForLinkAfterOpen(eaDir, otherDir);
    storetest::FailOpenOf(shareStore);
    auto rec = ShareOf("s1");
    ORVAQuotaDB h;
    EXPECT_FALSE(h.Open(rec.get()));
    storetest::ResetStoreFaults();
    EXPECT_EQ(ErrCode(), orva::kErrOpenFailed);
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"Failed to open " + shareStore + " (not an error)"});
    EXPECT_EQ(ReadFile(otherStore), "another share's store");
    EXPECT_TRUE(IsLink(eaDir));
    EXPECT_EQ(Listing(eaDir + ".made"), std::set<std::string>{});
}

// Guards against a store made by SQLite: when another process removed the
// store (a share clean replaces it) between the library's look at the file
// and SQLite's open, SQLite once made an empty file of its own there, mode
// 0644, which every later open took for the store and whose every statement
// then failed for want of a table. The open fails instead, and the next one
// makes a whole store.
TEST_F(StoreOpen, StoreRemovedJustBeforeTheOpenIsNotMadeBySqlite) {
    auto rec = ShareOf("s1");
    {
        ORVAQuotaDB h;
        ASSERT_TRUE(h.Open(rec.get()));
    }
    storetest::RemoveBeforeOpen(shareStore);
    orvatest::ErrReset(0);
    {
        ORVAQuotaDB h;
        EXPECT_FALSE(h.Open(rec.get()));
        EXPECT_FALSE(h.opened);
        EXPECT_EQ(ErrCode(), orva::kErrOpenFailed);
    }
    EXPECT_FALSE(Exists(shareStore));
    ORVAQuotaDB h;
    ASSERT_TRUE(h.Open(rec.get()));
    EXPECT_EQ(SchemaOf(shareStore), kSchema);
    EXPECT_EQ(StatOf(shareStore).st_mode & 07777, 0600u);
    EXPECT_EQ(h.Modify(ORVAQuotaDB::DB_TABLE_USER, 1001, 500), 0);
}

}  // namespace
