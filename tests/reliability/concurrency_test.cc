// Several processes changing one store at once, and a writer killed in the
// middle of a large batch. The store ends with exactly the rows that the same
// batches give one after another, passes SQLite's integrity check, and a
// killed batch leaves the rows that were there before it.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orvaquota_db.h"
#include "rel_world.h"

namespace {

using Batch = std::map<unsigned int, unsigned long long>;
constexpr ORVAQuotaDB::DB_TABLE kUser = ORVAQuotaDB::DB_TABLE_USER;
constexpr ORVAQuotaDB::DB_TABLE kGroup = ORVAQuotaDB::DB_TABLE_GROUP;

constexpr int kWriters = 4;
constexpr int kBatches = 12;

// Batch b of writer w: fifty ids of its own written, and the ids that its
// previous batch wrote at odd positions deleted again; group rows alike.
Batch BatchOf(int w, int b) {
    Batch batch;
    const unsigned int base = 100000u * static_cast<unsigned>(w + 1);
    for (unsigned int j = 0; j < 50; ++j) {
        batch[base + static_cast<unsigned>(b) * 100 + j] = 1 + static_cast<unsigned>(b) * 7 + j;
        if (b > 0 && j % 2 == 1) batch[base + static_cast<unsigned>(b - 1) * 100 + j] = 0;
    }
    return batch;
}

// One call's worth of work, as a library caller does it: a handle of its own.
bool Apply(const std::string &path, ORVAQuotaDB::DB_TABLE table, const Batch &batch) {
    ORVAQuotaDB store;
    return store.Open(path) && store.Modify(table, batch) == 0 && store.Close();
}

// The rows of table with ids from lo to hi, "id=quota ", read with a
// connection of its own that waits for the writers.
std::string RangeOf(const std::string &file, const char *table, sqlite3_int64 lo,
                    sqlite3_int64 hi) {
    sqlite3 *db = nullptr;
    std::string out;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 60000);
        sqlite3_stmt *st = nullptr;
        const std::string sql = std::string("SELECT id, quota_mb FROM ") + table +
                                " WHERE id BETWEEN ? AND ? ORDER BY id";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            sqlite3_bind_int64(st, 1, lo);
            sqlite3_bind_int64(st, 2, hi);
            int rc;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                out += std::to_string(sqlite3_column_int64(st, 0)) + "=" +
                       std::to_string(sqlite3_column_int64(st, 1)) + " ";
            }
            if (rc != SQLITE_DONE) out += "!" + std::to_string(rc);
        } else {
            out = "!prepare";
        }
        sqlite3_finalize(st);
    } else {
        out = "!open";
    }
    sqlite3_close_v2(db);
    return out;
}

class ConcurrencyTest : public reltest::RelWorld {};

TEST_F(ConcurrencyTest, WritersAtOnceEndWithTheRowsOfASerialRun) {
    // The serial answer, on a second volume.
    const Volume serialVol = AddVolume("serial", "ext4");
    const std::string serialStore = serialVol.mount + "/orvaquota.db";
    for (int w = 0; w < kWriters; ++w) {
        for (int b = 0; b < kBatches; ++b) {
            ASSERT_TRUE(Apply(serialStore, kUser, BatchOf(w, b)));
            ASSERT_TRUE(Apply(serialStore, kGroup, BatchOf(w, b)));
        }
    }
    ASSERT_TRUE(Apply(volStore, kUser, Batch{{1, 1}}));  // the store exists before the race

    std::vector<pid_t> pids;
    fflush(nullptr);
    for (int w = 0; w < kWriters; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A batch may fail when the others hold the store for longer than
            // the busy timeout; then none of it may be in the store, and the
            // writer tries it again, as a caller would.
            const sqlite3_int64 lo = 100000 * (w + 1), hi = lo + 99999;
            for (int b = 0; b < kBatches; ++b) {
                for (ORVAQuotaDB::DB_TABLE table : {kUser, kGroup}) {
                    const char *name = table == kUser ? "user_quota" : "group_quota";
                    int tries = 0;
                    for (;;) {
                        const std::string before = RangeOf(volStore, name, lo, hi);
                        if (Apply(volStore, table, BatchOf(w, b))) break;
                        if (RangeOf(volStore, name, lo, hi) != before) _exit(20);  // half applied
                        if (++tries == 5) _exit(21);
                    }
                }
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        // 20: a failed batch left rows behind; 21: a batch failed five times.
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
            << "writer exit " << (WIFEXITED(st) ? WEXITSTATUS(st) : -1);
    }
    ASSERT_TRUE(Apply(volStore, kUser, Batch{{1, 0}}));
    const std::string serial = reltest::RowsOf(serialStore);
    ASSERT_GT(serial.size(), 1000u);
    // Compared without printing both (tens of kilobytes) on a mismatch.
    const std::string raced = reltest::RowsOf(volStore);
    EXPECT_TRUE(raced == serial) << "rows differ from the serial run; first at "
                                 << std::mismatch(raced.begin(), raced.end(), serial.begin(),
                                                  serial.end()).first - raced.begin();
    EXPECT_EQ(reltest::IntegrityOf(volStore), "ok");
}

TEST_F(ConcurrencyTest, WriterKilledInsideALargeBatchLeavesTheOldRows) {
    Batch old;
    for (unsigned int id = 1; id <= 300; ++id) old[id] = id * 3;
    ASSERT_TRUE(Apply(volStore, kUser, old));
    const std::string before = reltest::RowsOf(volStore);
    const std::string journal = volStore + "-journal";

    Batch big;
    for (unsigned int id = 1; id <= 400000; ++id) big[id] = id % 3 == 0 ? 0 : id;
    fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Apply(volStore, kUser, big);
        _exit(0);
    }
    // The batch is inside its transaction once the rollback journal exists;
    // give it a little longer so that pages of the store are being rewritten.
    bool inside = false;
    for (int i = 0; i < 20000 && !inside; ++i) {
        inside = storetest::Exists(journal);
        if (!inside) usleep(500);
    }
    usleep(20000);
    kill(pid, SIGKILL);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(inside) << "the writer never began its batch";
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << "the writer finished first";

    // The next reader rolls the hot journal back: the old rows, intact.
    EXPECT_EQ(reltest::RowsOf(volStore), before);
    EXPECT_EQ(reltest::IntegrityOf(volStore), "ok");
    ORVAQuotaDB store;
    ASSERT_TRUE(store.Open(volStore));
    unsigned long long value = 0;
    EXPECT_EQ(store.Query(kUser, 300, value), 1);
    EXPECT_EQ(value, 900u);
    EXPECT_EQ(store.Modify(kUser, 301, 5), 0);
    EXPECT_TRUE(store.Close());
    EXPECT_FALSE(storetest::Exists(journal));
}

}  // namespace
