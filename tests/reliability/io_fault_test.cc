// SQLite's own file operations failing in turn: a VFS in front of the default
// one (made the default, so the library's connections use it) fails the Nth
// read, write, truncate, sync, open or delete, for N = 1, 2, ... until a run
// gets through. A change is then all-or-nothing, the store passes SQLite's
// integrity check once it is opened again, and a store that opening made and
// could not initialise is gone.
#include <string.h>

#include <list>
#include <map>
#include <string>
#include <vector>

#include "kernelsim.h"
#include "orvaquota_db.h"
#include "rel_world.h"

namespace {

using Batch = std::map<unsigned int, unsigned long long>;
constexpr ORVAQuotaDB::DB_TABLE kUser = ORVAQuotaDB::DB_TABLE_USER;
constexpr ORVAQuotaDB::DB_TABLE kGroup = ORVAQuotaDB::DB_TABLE_GROUP;

// The fault: operation number failAt (counted from arming) fails.
struct IoFault {
    long count = 0;
    long failAt = 0;  // 0: none armed
    bool hit = false;
    sqlite3_vfs *real = nullptr;
} g_io;

bool FailNow() {
    if (g_io.failAt == 0) return false;
    if (++g_io.count != g_io.failAt) return false;
    g_io.hit = true;
    return true;
}

struct FaultFile {
    sqlite3_file base;
    sqlite3_file *real;  // the default VFS's file, in the bytes after this one
};

sqlite3_file *Real(sqlite3_file *f) { return reinterpret_cast<FaultFile *>(f)->real; }

int Close(sqlite3_file *f) { return Real(f)->pMethods->xClose(Real(f)); }
int Read(sqlite3_file *f, void *buf, int n, sqlite3_int64 off) {
    if (FailNow()) return SQLITE_IOERR_READ;
    return Real(f)->pMethods->xRead(Real(f), buf, n, off);
}
int Write(sqlite3_file *f, const void *buf, int n, sqlite3_int64 off) {
    if (FailNow()) return SQLITE_FULL;
    return Real(f)->pMethods->xWrite(Real(f), buf, n, off);
}
int Truncate(sqlite3_file *f, sqlite3_int64 size) {
    if (FailNow()) return SQLITE_IOERR_TRUNCATE;
    return Real(f)->pMethods->xTruncate(Real(f), size);
}
int Sync(sqlite3_file *f, int flags) {
    if (FailNow()) return SQLITE_IOERR_FSYNC;
    return Real(f)->pMethods->xSync(Real(f), flags);
}
int FileSize(sqlite3_file *f, sqlite3_int64 *size) {
    return Real(f)->pMethods->xFileSize(Real(f), size);
}
int Lock(sqlite3_file *f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int Unlock(sqlite3_file *f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int CheckReserved(sqlite3_file *f, int *out) {
    return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file *f, int op, void *arg) {
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file *f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file *f) {
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}

// Version 1 methods: no shared memory or memory mapping, which rollback
// journals do without.
const sqlite3_io_methods kMethods = {
    1, Close, Read, Write, Truncate, Sync, FileSize, Lock, Unlock, CheckReserved,
    FileControl, SectorSize, DeviceCharacteristics,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

int Open(sqlite3_vfs *, const char *name, sqlite3_file *f, int flags, int *outFlags) {
    auto *ff = reinterpret_cast<FaultFile *>(f);
    ff->base.pMethods = nullptr;
    if (FailNow()) return SQLITE_CANTOPEN;
    ff->real = reinterpret_cast<sqlite3_file *>(ff + 1);
    const int rc = g_io.real->xOpen(g_io.real, name, ff->real, flags, outFlags);
    if (rc == SQLITE_OK) ff->base.pMethods = &kMethods;
    return rc;
}
int Delete(sqlite3_vfs *, const char *name, int syncDir) {
    if (FailNow()) return SQLITE_IOERR_DELETE;
    return g_io.real->xDelete(g_io.real, name, syncDir);
}
int Access(sqlite3_vfs *, const char *name, int flags, int *out) {
    return g_io.real->xAccess(g_io.real, name, flags, out);
}
int FullPath(sqlite3_vfs *, const char *name, int n, char *out) {
    return g_io.real->xFullPathname(g_io.real, name, n, out);
}
int Randomness(sqlite3_vfs *, int n, char *out) {
    return g_io.real->xRandomness(g_io.real, n, out);
}
int Sleep(sqlite3_vfs *, int us) { return g_io.real->xSleep(g_io.real, us); }
int CurrentTime(sqlite3_vfs *, double *t) { return g_io.real->xCurrentTime(g_io.real, t); }
int LastError(sqlite3_vfs *, int n, char *buf) {
    return g_io.real->xGetLastError ? g_io.real->xGetLastError(g_io.real, n, buf) : 0;
}

sqlite3_vfs g_vfs;

// Makes the fault VFS the default once per process.
void Install() {
    if (g_io.real != nullptr) return;
    g_io.real = sqlite3_vfs_find(nullptr);
    memset(&g_vfs, 0, sizeof(g_vfs));
    g_vfs.iVersion = 1;
    g_vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + g_io.real->szOsFile;
    g_vfs.mxPathname = g_io.real->mxPathname;
    g_vfs.zName = "iofault";
    g_vfs.xOpen = Open;
    g_vfs.xDelete = Delete;
    g_vfs.xAccess = Access;
    g_vfs.xFullPathname = FullPath;
    g_vfs.xRandomness = Randomness;
    g_vfs.xSleep = Sleep;
    g_vfs.xCurrentTime = CurrentTime;
    g_vfs.xGetLastError = LastError;
    ASSERT_EQ(sqlite3_vfs_register(&g_vfs, 1), SQLITE_OK);
}

void Arm(long n) {
    g_io.count = 0;
    g_io.failAt = n;
    g_io.hit = false;
}

// Stops failing; whether the armed fault was hit stays readable.
void Disarm() { g_io.failAt = 0; }

class IoFaultTest : public reltest::RelWorld {
protected:
    void SetUp() override {
        Install();
        RelWorld::SetUp();
    }
    void TearDown() override {
        Arm(0);
        RelWorld::TearDown();
    }
};

TEST_F(IoFaultTest, BatchIsAllOrNothingWhateverOperationFails) {
    {
        ORVAQuotaDB s;
        ASSERT_TRUE(s.Open(volStore));
        Batch rows;
        for (unsigned int id = 2000; id < 2600; ++id) rows[id] = id;
        ASSERT_EQ(s.Modify(kUser, rows), 0);
    }
    const std::string saved = storetest::ReadFile(volStore);
    const std::string before = reltest::RowsOf(volStore);
    // Writes over many pages, deletes (and so the VACUUM after the commit).
    Batch change;
    for (unsigned int id = 2000; id < 2600; id += 3) change[id] = 0;
    for (unsigned int id = 2600; id < 3400; ++id) change[id] = 7;
    std::string after;
    std::vector<std::string> applied;  // rows after faulted runs that succeeded
    int faults = 0;
    for (long n = 1;; ++n) {
        storetest::WriteFile(volStore, saved);
        unlink((volStore + "-journal").c_str());
        int rc;
        {
            ORVAQuotaDB s;
            ASSERT_TRUE(s.Open(volStore));
            Arm(n);
            rc = s.Modify(kUser, change);
            Disarm();
        }
        if (!g_io.hit) {
            EXPECT_EQ(rc, 0);
            after = reltest::RowsOf(volStore);
            break;
        }
        ++faults;
        SCOPED_TRACE("operation " + std::to_string(n) + " failed, result " + std::to_string(rc));
        // The next connection rolls back what a failed commit left behind.
        const std::string rows = reltest::RowsOf(volStore);
        if (rc != 0) {
            EXPECT_TRUE(rows == before) << "a failed batch left rows behind";
        } else {
            applied.push_back(rows);  // the fault hit the VACUUM after the commit
        }
        EXPECT_EQ(reltest::IntegrityOf(volStore), "ok");
        ASSERT_LT(n, 5000);
    }
    EXPECT_GT(faults, 5);
    EXPECT_FALSE(after == before);
    for (const std::string &rows : applied) EXPECT_TRUE(rows == after) << "a batch half applied";
    RecordProperty("io_faults", faults);
    printf("io fault sweep (batch): %d operations failed in turn\n", faults);
}

TEST_F(IoFaultTest, NewStoreIsMadeWholeOrRemoved) {
    int faults = 0;
    for (long n = 1;; ++n) {
        unlink(volStore.c_str());
        unlink((volStore + "-journal").c_str());
        bool opened;
        {
            ORVAQuotaDB s;
            Arm(n);
            opened = s.Open(volStore);
            Disarm();
        }
        if (!g_io.hit) {
            EXPECT_TRUE(opened);
            break;
        }
        ++faults;
        SCOPED_TRACE("operation " + std::to_string(n) + " failed");
        if (opened) {
            EXPECT_EQ(reltest::RowsOf(volStore), "");  // both tables, empty
        } else {
            EXPECT_FALSE(storetest::Exists(volStore)) << "a half-made store stayed behind";
            EXPECT_NE(orvatest::ErrCode(), 0);
        }
        ASSERT_LT(n, 1000);
    }
    EXPECT_GT(faults, 2);
    printf("io fault sweep (new store): %d operations failed in turn\n", faults);
}

// Guards against a read of the store that fails part way through a list of
// users being taken for the store's rows: whichever read fails, every listed
// user ends with the rule's value or with the limit it had, the call fails
// exactly when one was left, and the connection is outside any transaction.
TEST_F(IoFaultTest, ListFlushWritesNothingWrongWhateverReadFails) {
    AddUser("alice", 2001, 100);
    AddUser("bob", 2002, 200);
    AddUser("carl", 4500, 200);  // his own row is the store's last
    AddGroup("staff", 100, {"alice"});
    AddGroup("dev", 200, {"alice", "bob"});
    {
        ORVAQuotaDB s;
        ASSERT_TRUE(s.Open(volStore));
        // Rows over several pages, so that a table takes many reads.
        Batch rows{{2002, 450}};
        for (unsigned int id = 3000; id <= 4500; ++id) rows[id] = id;
        ASSERT_EQ(s.Modify(kUser, rows), 0);
        ASSERT_EQ(s.Modify(kGroup, Batch{{100, 700}, {200, 800}}), 0);
    }
    const std::map<unsigned int, uint64_t> want{{2001, 800}, {2002, 450}, {4500, 4500}};
    constexpr uint64_t kBeforeMB = 99;
    // Uids that carry no quota make the list long enough to read the store whole.
    std::list<unsigned int> uids{2001, 2002, 4500};
    uids.insert(uids.end(), 30, 1000);
    const ORVAVOLInfo vol = VolumeRecord(ext, 2);

    int faults = 0;
    for (long n = 1;; ++n) {
        for (const auto &w : want) {
            ksim_dqblk rec{};
            rec.dqb_bhardlimit = rec.dqb_bsoftlimit = kBeforeMB * 1024;
            ASSERT_EQ(ksim_quota_put(ext.dev.c_str(), w.first, &rec), 0);
        }
        bool ok;
        {
            ORVAQuotaDB s;
            ORVAVOLInfo v = vol;
            ASSERT_TRUE(s.Open(&v));
            Arm(n);
            ok = s.Flush(uids);
            Disarm();
            EXPECT_NE(sqlite3_get_autocommit(s.db), 0) << "operation " << n;
        }
        if (!g_io.hit) {
            EXPECT_TRUE(ok);
            break;
        }
        ++faults;
        SCOPED_TRACE("operation " + std::to_string(n) + " failed, result " + std::to_string(ok));
        bool left = false;
        for (const auto &w : want) {
            ksim_dqblk rec{};
            ASSERT_GE(ksim_quota_get(ext.dev.c_str(), w.first, &rec), 0);
            const uint64_t mb = rec.dqb_bhardlimit / 1024;
            EXPECT_TRUE(mb == w.second || mb == kBeforeMB) << "uid " << w.first << ": " << mb;
            left = left || mb != w.second;
        }
        EXPECT_EQ(ok, !left);
        ASSERT_LT(n, 5000);
    }
    EXPECT_GT(faults, 2);
    printf("io fault sweep (list flush): %d operations failed in turn\n", faults);
}

}  // namespace
