// Stores the process cannot write: a read-only file, a read-only directory, a
// store another process holds locked for less and for more than the busy
// timeout, and a store on a full filesystem. Each change fails as documented
// (or waits and succeeds), leaves the rows as they were, and nothing of a new
// store stays behind. And stores that users can reach: a directory or store
// file that is not the library's is not used, and a FIFO at the journal's name
// is never waited for.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "as_user.h"
#include "orvaquota_db.h"
#include "rel_world.h"

namespace {

using orvatest::ErrCode;
using orvatest::ErrReset;
using orvatest::Messages;
using storetest::Exists;
using storetest::ReadFile;
using Batch = std::map<unsigned int, unsigned long long>;
using Lines = std::vector<std::string>;

constexpr ORVAQuotaDB::DB_TABLE kUser = ORVAQuotaDB::DB_TABLE_USER;
constexpr uid_t kNobody = 65534;

double Now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Long enough for any open and read of a small store; a step still running
// then is waiting for something that never comes.
constexpr unsigned kHangSeconds = 20;

// Runs step in a child that an alarm ends after kHangSeconds, and returns what
// the step returned, or "hung" when the alarm ended it. A call that waits
// forever must fail the case, not hold the test run.
std::string WithoutHanging(const std::function<std::string()> &step) {
    int status = 0;
    const std::string out = reltest::InChild(
        [&](int fd) {
            alarm(kHangSeconds);
            reltest::WriteAll(fd, step());
        },
        &status);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return "hung";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "ended with status " + std::to_string(status);
    return out;
}

// Opens a store with open and reads user 1001 from it: "opened, query <rc>
// <value> 0x<code>" or "not opened 0x<code>", then the lines logged.
std::string OpenAndRead(const std::function<bool(ORVAQuotaDB &)> &open) {
    ErrReset(0);
    orvatest::ClearLogs();
    ORVAQuotaDB store;
    std::string r;
    char code[16];
    if (open(store)) {
        unsigned long long value = 0;
        const int q = store.Query(kUser, 1001, value);
        snprintf(code, sizeof(code), " 0x%04X", static_cast<unsigned>(ErrCode()));
        r = "opened, query " + std::to_string(q) + " " + std::to_string(value) + code;
    } else {
        snprintf(code, sizeof(code), " 0x%04X", static_cast<unsigned>(ErrCode()));
        r = std::string("not opened") + code;
    }
    for (const std::string &line : Messages()) r += ", " + line;
    return r;
}

class HostileStoreTest : public reltest::RelWorld {
protected:
    void TearDown() override {
        if (dropped_) setfsuid(0);
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
            umount2(it->c_str(), MNT_DETACH);
        }
        RelWorld::TearDown();
    }

    // A store at the ext volume with the rows u:1001=500.
    void MakeStore() {
        ORVAQuotaDB made;
        ASSERT_TRUE(made.Open(volStore));
        ASSERT_EQ(made.Modify(kUser, 1001, 500), 0);
    }

    // File permissions apply to this thread from now on, as to a process
    // without root's privileges: root's file system uid becomes another one.
    // The world's own directories get the search bit for everyone so the
    // volume can be reached.
    void DropFileRights() {
        if (geteuid() != 0) return;
        for (std::string p = dir(); p.size() > 1; p = p.substr(0, p.rfind('/'))) {
            struct stat st;
            if (stat(p.c_str(), &st) == 0 && st.st_uid == 0) chmod(p.c_str(), st.st_mode | 0111);
            if (p == getenv("ORVA_TEST_WORLD")) break;
        }
        setfsuid(kNobody);
        dropped_ = true;
    }

    // A tmpfs of size bytes at path, gone when the case ends.
    bool MountTmpfs(const std::string &path, const std::string &size) {
        std::string reason;
        if (!reltest::PrivateMounts(&reason)) {
            skipReason_ = reason;
            return false;
        }
        const std::string opts = "size=" + size + ",mode=0755";
        if (mount("tmpfs", path.c_str(), "tmpfs", 0, opts.c_str()) != 0) {
            ADD_FAILURE() << "mount tmpfs at " << path << ": " << strerror(errno);
            return false;
        }
        mounts_.push_back(path);
        return true;
    }

    // A change of 1001 to 900 fails with 0x2A00 and this line; the file and
    // its rows are as before.
    void ExpectRefusedChange(const std::string &line) {
        const std::string before = ReadFile(volStore);
        ORVAQuotaDB store;
        ASSERT_TRUE(store.Open(volStore));
        unsigned long long value = 0;
        EXPECT_EQ(store.Query(kUser, 1001, value), 1);  // reading still works
        EXPECT_EQ(value, 500u);
        ErrReset(0);
        orvatest::ClearLogs();
        EXPECT_EQ(store.Modify(kUser, Batch{{1001, 900}, {1002, 0}}), -1);
        EXPECT_EQ(ErrCode(), 0x2A00);
        EXPECT_EQ(Messages(), Lines{line});
        EXPECT_TRUE(store.Close());
        EXPECT_TRUE(ReadFile(volStore) == before);
        EXPECT_EQ(reltest::RowsOf(volStore), "u:1001=500 ");
    }

    std::string skipReason_;
    bool dropped_ = false;
    std::vector<std::string> mounts_;
};

TEST_F(HostileStoreTest, ReadOnlyFileIsReadButNotChanged) {
    MakeStore();
    ASSERT_EQ(chmod(volStore.c_str(), 0444), 0);
    DropFileRights();
    // SQLite opens a file it may not write read-only; the write is refused.
    ExpectRefusedChange("Update id=1001 quota=900 failed (err=8)");
}

TEST_F(HostileStoreTest, ReadOnlyDirectory) {
    MakeStore();
    // A process that is not root, on a store of its own in a directory it may
    // not write: the store could be written, but its rollback journal cannot
    // be made, so SQLite refuses the write as it does for a read-only
    // directory.
    ASSERT_EQ(chown(volStore.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(ext.mount.c_str(), 0555), 0);
    orvatest::OpenWayTo(ext.mount);
    const std::string before = ReadFile(volStore);
    const std::string got = orvatest::AsUser(kNobody, [&] {
        ORVAVOLInfo rec = VolumeRecord(ext, 2);
        ORVAQuotaDB store;
        if (!store.Open(&rec)) return std::string("not opened");
        unsigned long long value = 0;
        const int q = store.Query(kUser, 1001, value);
        std::string r = "query " + std::to_string(q) + " " + std::to_string(value);
        ErrReset(0);
        orvatest::ClearLogs();
        r += ", change " + std::to_string(store.Modify(kUser, Batch{{1001, 900}, {1002, 0}}));
        char code[16];
        snprintf(code, sizeof(code), " 0x%04X", ErrCode());
        r += code;
        for (const std::string &line : Messages()) r += ", " + line;
        return r;
    });
    EXPECT_EQ(got, "query 1 500, change -1 0x2A00, Update id=1001 quota=900 failed (err=8)");
    EXPECT_TRUE(ReadFile(volStore) == before);
    EXPECT_EQ(reltest::RowsOf(volStore), "u:1001=500 ");

    // No new store can be made there, and nothing of one stays behind.
    ASSERT_EQ(unlink(volStore.c_str()), 0);
    DropFileRights();
    ORVAQuotaDB store;
    orvatest::ClearLogs();
    EXPECT_FALSE(store.Open(volStore));
    EXPECT_EQ(ErrCode(), 0x0900);
    EXPECT_EQ(Messages(), Lines{"Failed to open " + volStore + " (unable to open database file)"});
    EXPECT_EQ(storetest::Listing(ext.mount), std::set<std::string>{"e1"});
}

// Guards against a volume's mount point that others may write, with the sticky
// bit or without, taken as a store directory: a user there makes a FIFO at the
// journal's name, and root's next read of the store waits for it forever.
TEST_F(HostileStoreTest, MountPointThatOthersMayWriteIsNoStoreDirectory) {
    MakeStore();
    const std::string journal = volStore + "-journal";
    orvatest::OpenWayTo(ext.mount);
    const struct {
        mode_t mode;
        const char *got;  // what the read gives; the line of the refusal follows
    } cases[] = {
        {01777, "not opened 0x0900"},
        {0777, "not opened 0x0900"},
        {0755, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(chmod(ext.mount.c_str(), c.mode), 0);
        const std::string planted = orvatest::AsUser(kNobody, [&] {
            return mkfifo(journal.c_str(), 0666) == 0 ? "" : strerror(errno);
        });
        char mode[8];
        snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(c.mode));
        const std::string got = WithoutHanging([&] {
            return OpenAndRead([&](ORVAQuotaDB &store) { return store.Open(volStore); });
        });
        if (c.got != nullptr) {
            EXPECT_EQ(planted, "");
            EXPECT_EQ(got, std::string(c.got) + ", Refused " + ext.mount + " owned by uid 0 with mode " +
                               mode + ", Failed to open " + volStore +
                               " (unable to open database file)");
        } else {
            EXPECT_EQ(planted, strerror(EACCES));
            EXPECT_EQ(got, "opened, query 1 500 0x0000");
        }
        unlink(journal.c_str());
    }
    EXPECT_EQ(reltest::RowsOf(volStore), "u:1001=500 ");
}

// A share whose directory its users can write: the hostile steps below run as
// one of them.
class PlantedStoreTest : public HostileStoreTest {
protected:
    void SetUp() override {
        HostileStoreTest::SetUp();
        eaDir = btrfsShare.path + "/@eaDir";
        ASSERT_EQ(chmod(btrfsShare.path.c_str(), 0777), 0);
        orvatest::OpenWayTo(btrfsShare.path);
        share = ShareOf("s1");
        Rebase();  // the case holds the share record until it ends
    }

    // The user makes a database of its own at path: rows that would give it
    // 16T and another user 1M.
    static std::string MakeOwnDatabase(const std::string &path) {
        sqlite3 *db = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                       nullptr);
        const int rc2 =
            rc != SQLITE_OK
                ? rc
                : sqlite3_exec(db,
                               "CREATE TABLE user_quota(id INTEGER PRIMARY KEY, quota_mb INTEGER NOT NULL);"
                               "CREATE TABLE group_quota(id INTEGER PRIMARY KEY, quota_mb INTEGER NOT NULL);"
                               "INSERT INTO user_quota VALUES(65534, 16777216), (1001, 1);",
                               nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
        return rc2 == SQLITE_OK ? "" : "cannot make " + path;
    }

    // Opening the share's store fails as an open failure, with the line that
    // names what was refused, and leaves nothing written.
    void ExpectRefused(const std::string &refused) {
        ORVAQuotaDB h;
        orvatest::ClearLogs();
        ErrReset(0);
        EXPECT_FALSE(h.Open(share.get()));
        EXPECT_EQ(ErrCode(), 0x0900);
        EXPECT_FALSE(h.opened);
        EXPECT_EQ(h.db, nullptr);
        EXPECT_EQ(Messages(), (Lines{refused, "Failed to open " + shareStore +
                                                  " (unable to open database file)"}));
        unsigned long long value = 0;
        EXPECT_EQ(h.Modify(kUser, 1001, 500), -1);
        EXPECT_EQ(h.Query(kUser, 1001, value), -1);
    }

    std::string eaDir;
    orvatest::ShareRecord share;
};

// Guards against root making its store in a metadata directory that a share
// user made before the first store (and could then replace the store in), or
// that others can write: the store is not made, and nothing is created there.
TEST_F(PlantedStoreTest, MetadataDirectoryThatIsNotTheLibrarysIsNotUsed) {
    struct Case {
        const char *what;
        std::function<void()> make;
        const char *refused;  // owner and mode in the line; null: the store is made
    } cases[] = {
        {"made by a share user",
         [&] {
             EXPECT_EQ(orvatest::AsUser(kNobody, [&] {
                           return mkdir(eaDir.c_str(), 0755) == 0 ? "" : strerror(errno);
                       }),
                       "");
         },
         "owned by uid 65534 with mode 0755"},
        {"made by a share user for everyone",
         [&] {
             EXPECT_EQ(orvatest::AsUser(kNobody, [&] {
                           return mkdir(eaDir.c_str(), 0700) == 0 && chmod(eaDir.c_str(), 0777) == 0
                                      ? ""
                                      : strerror(errno);
                       }),
                       "");
         },
         "owned by uid 65534 with mode 0777"},
        {"root's, writable by others",
         [&] { ASSERT_EQ(mkdir(eaDir.c_str(), 0700) || chmod(eaDir.c_str(), 0757), 0); },
         "owned by uid 0 with mode 0757"},
        {"root's, writable by the users' group",
         [&] {
             ASSERT_EQ(mkdir(eaDir.c_str(), 0700) || chmod(eaDir.c_str(), 0775) ||
                           chown(eaDir.c_str(), 0, 100),
                       0);
         },
         "owned by uid 0 with mode 0775"},
        {"root's, writable by root's group", [&] {
             ASSERT_EQ(mkdir(eaDir.c_str(), 0700) || chmod(eaDir.c_str(), 0775), 0);
         }, nullptr},
        {"as the library makes it", [] {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(system(("rm -rf '" + eaDir + "'").c_str()), 0);
        c.make();
        if (c.refused != nullptr) {
            ExpectRefused("Refused " + eaDir + " " + c.refused);
            EXPECT_EQ(storetest::Listing(eaDir), std::set<std::string>{});
        } else {
            ORVAQuotaDB h;
            EXPECT_TRUE(h.Open(share.get()));
            EXPECT_EQ(h.Modify(kUser, 1001, 500), 0);
            struct stat st = storetest::StatOf(shareStore);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }
    }
}

// Guards against using a store file that is not root's alone: a share user's
// own database put in the store's place (which a user could do while the
// metadata directory was theirs), or a store that others can write. The open
// fails like one that cannot be opened and writes nothing into the file.
TEST_F(PlantedStoreTest, StoreFileThatIsNotTheLibrarysIsNotUsed) {
    {
        ORVAQuotaDB made;
        ASSERT_TRUE(made.Open(share.get()));
    }
    const std::string planted = btrfsShare.path + "/planted";
    struct Case {
        const char *what;
        std::function<void()> make;
        const char *refused;  // owner and mode in the line; null: the store is used
    } cases[] = {
        {"a share user's own database",
         [&] {
             EXPECT_EQ(orvatest::AsUser(kNobody, [&] { return MakeOwnDatabase(planted); }), "");
             ASSERT_EQ(chmod(planted.c_str(), 0600), 0);
             ASSERT_EQ(rename(planted.c_str(), shareStore.c_str()), 0);
         },
         "owned by uid 65534 with mode 0600"},
        {"root's, writable by everyone",
         [&] {
             ASSERT_EQ(MakeOwnDatabase(planted), "");
             ASSERT_EQ(chmod(planted.c_str(), 0666), 0);
             ASSERT_EQ(rename(planted.c_str(), shareStore.c_str()), 0);
         },
         "owned by uid 0 with mode 0666"},
        {"root's, writable by its group",
         [&] {
             ASSERT_EQ(MakeOwnDatabase(planted), "");
             ASSERT_EQ(chmod(planted.c_str(), 0620), 0);
             ASSERT_EQ(rename(planted.c_str(), shareStore.c_str()), 0);
         },
         "owned by uid 0 with mode 0620"},
        {"root's, readable by others",
         [&] {
             ASSERT_EQ(MakeOwnDatabase(planted), "");
             ASSERT_EQ(chmod(planted.c_str(), 0644), 0);
             ASSERT_EQ(rename(planted.c_str(), shareStore.c_str()), 0);
         },
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(unlink(shareStore.c_str()), 0);
        c.make();
        const std::string before = ReadFile(shareStore);
        if (c.refused != nullptr) {
            ExpectRefused("Refused " + shareStore + " " + c.refused);
        } else {
            ORVAQuotaDB h;
            unsigned long long value = 0;
            EXPECT_TRUE(h.Open(share.get()));
            EXPECT_EQ(h.Query(kUser, 65534, value), 1);
            EXPECT_EQ(value, 16777216u);
        }
        EXPECT_TRUE(ReadFile(shareStore) == before) << "the store file was written";
        EXPECT_FALSE(Exists(shareStore + "-journal"));
    }
}

// Guards against a journal opened as the default VFS opens it, without
// O_NONBLOCK: whatever put a FIFO at the journal's name of a store in a
// directory only root can write (root itself here, as nobody else can), the
// read fails at once rather than waiting for a writer that never comes, and
// the store is used again once the name is clear.
TEST_F(PlantedStoreTest, FifoAtTheJournalNameIsNeverWaitedFor) {
    {
        ORVAQuotaDB made;
        ASSERT_TRUE(made.Open(share.get()));
        ASSERT_EQ(made.Modify(kUser, 1001, 500), 0);
    }
    const std::string journal = shareStore + "-journal";
    ASSERT_EQ(mkfifo(journal.c_str(), 0600), 0) << strerror(errno);
    const std::string got = WithoutHanging([&] {
        return OpenAndRead([&](ORVAQuotaDB &store) { return store.Open(share.get()); });
    });
    EXPECT_EQ(got, "opened, query -1 0 0x2A00, Failed to prepare SELECT quota_mb FROM user_quota "
                   "WHERE id == @id; (unable to open database file)");
    struct stat st;
    ASSERT_EQ(lstat(journal.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";

    ASSERT_EQ(unlink(journal.c_str()), 0);
    EXPECT_EQ(WithoutHanging([&] {
                  return OpenAndRead([&](ORVAQuotaDB &store) { return store.Open(share.get()); });
              }),
              "opened, query 1 500 0x0000");
}

// Another process holds the store with an exclusive transaction for holdMs
// milliseconds; returns its pid once it holds the lock.
pid_t HoldLocked(const std::string &file, int holdMs) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
            sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
            _exit(3);
        }
        reltest::WriteAll(fds[1], "L");
        usleep(static_cast<useconds_t>(holdMs) * 1000);
        int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
        _exit(rc == SQLITE_OK ? 0 : 4);
    }
    close(fds[1]);
    char c = 0;
    ssize_t n = read(fds[0], &c, 1);
    close(fds[0]);
    if (n != 1) {
        ADD_FAILURE() << "the holder did not take the lock";
        return -1;
    }
    return pid;
}

int Reap(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return st;
}

TEST_F(HostileStoreTest, LockHeldShorterThanTheBusyTimeoutIsWaitedFor) {
    MakeStore();
    ORVAQuotaDB store;
    ASSERT_TRUE(store.Open(volStore));
    const pid_t holder = HoldLocked(volStore, 700);
    ASSERT_GT(holder, 0);
    const double start = Now();
    EXPECT_EQ(store.Modify(kUser, Batch{{1001, 900}, {1002, 0}}), 0);
    EXPECT_GE(Now() - start, 0.5);  // it did wait for the holder
    EXPECT_EQ(Reap(holder), 0);
    EXPECT_EQ(reltest::RowsOf(volStore), "u:1001=900 ");
}

TEST_F(HostileStoreTest, LockHeldLongerThanTheBusyTimeoutFailsTheChange) {
    MakeStore();
    ORVAQuotaDB store;
    ASSERT_TRUE(store.Open(volStore));
    const pid_t holder = HoldLocked(volStore, 4500);
    ASSERT_GT(holder, 0);
    orvatest::ClearLogs();
    const double start = Now();
    EXPECT_EQ(store.Modify(kUser, Batch{{1001, 900}, {1002, 0}}), -1);
    EXPECT_GE(Now() - start, 2.9);  // the three seconds of the busy timeout
    EXPECT_EQ(ErrCode(), 0x2A00);
    // The first statement of the batch already waits for the lock: the table
    // cannot even be read to prepare it.
    EXPECT_EQ(Messages(), Lines{"Failed to prepare REPLACE INTO user_quota VALUES(@id, @quota_mb);"
                                " (database is locked)"});
    EXPECT_EQ(Reap(holder), 0);
    EXPECT_EQ(reltest::RowsOf(volStore), "u:1001=500 ");
    // Nothing of the failed batch stays open on the connection.
    EXPECT_EQ(store.Modify(kUser, 1001, 600), 0);
    EXPECT_EQ(reltest::RowsOf(volStore), "u:1001=600 ");
}

// Fills the filesystem holding dir with one file; its name.
std::string Fill(const std::string &dir) {
    const std::string filler = dir + "/filler";
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return filler;
    char block[4096] = {};
    while (write(fd, block, sizeof(block)) > 0) {
    }
    close(fd);
    return filler;
}

TEST_F(HostileStoreTest, FullFilesystem) {
    if (!MountTmpfs(ext.mount, "256k")) {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
        return;
    }
    // A new store on a full filesystem: the schema cannot be written, and the
    // file that opening made is removed again.
    const std::string filler = Fill(ext.mount);
    {
        ORVAQuotaDB store;
        orvatest::ClearLogs();
        EXPECT_FALSE(store.Open(volStore));
        EXPECT_EQ(ErrCode(), 0x2A00);
        EXPECT_EQ(Messages(), Lines{"Failed to init quota DB (database or disk is full)"});
        EXPECT_FALSE(Exists(volStore));
        EXPECT_FALSE(Exists(volStore + "-journal"));
    }
    ASSERT_EQ(unlink(filler.c_str()), 0);

    // An existing store: a large batch cannot be written and none of it is.
    MakeStore();
    ORVAQuotaDB store;
    ASSERT_TRUE(store.Open(volStore));
    Fill(ext.mount);
    Batch big;
    for (unsigned int id = 2000; id < 6000; ++id) big[id] = id;
    orvatest::ClearLogs();
    EXPECT_EQ(store.Modify(kUser, big), -1);
    EXPECT_EQ(ErrCode(), 0x2A00);
    ASSERT_FALSE(Messages().empty());
    EXPECT_EQ(reltest::RowsOf(volStore), "u:1001=500 ");
    EXPECT_EQ(reltest::IntegrityOf(volStore), "ok");
    // Room again: the same batch goes through whole.
    ASSERT_EQ(unlink(filler.c_str()), 0);
    EXPECT_EQ(store.Modify(kUser, big), 0);
    EXPECT_EQ(reltest::IntegrityOf(volStore), "ok");
    unsigned long long value = 0;
    EXPECT_EQ(store.Query(kUser, 5999, value), 1);
    EXPECT_EQ(value, 5999u);
}

}  // namespace
