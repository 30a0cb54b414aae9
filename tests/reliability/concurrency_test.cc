// Several processes changing one store at once, and a writer killed in the
// middle of a large batch. The store ends with exactly the rows that the same
// batches give one after another, passes SQLite's integrity check, and a
// killed batch leaves the rows that were there before it.
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "orvaquota_db.h"
#include "rel_world.h"

namespace {

using Batch = std::map<unsigned int, unsigned long long>;
constexpr ORVAQuotaDB::DB_TABLE kUser = ORVAQuotaDB::DB_TABLE_USER;
constexpr ORVAQuotaDB::DB_TABLE kGroup = ORVAQuotaDB::DB_TABLE_GROUP;

constexpr int kWriters = 4;
constexpr int kBatches = 25;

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
            int failed = 0;
            for (int b = 0; b < kBatches; ++b) {
                if (!Apply(volStore, kUser, BatchOf(w, b))) ++failed;
                if (!Apply(volStore, kGroup, BatchOf(w, b))) ++failed;
            }
            _exit(failed == 0 ? 0 : 10 + failed);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "writer status " << st;
    }
    ASSERT_TRUE(Apply(volStore, kUser, Batch{{1, 0}}));
    const std::string serial = reltest::RowsOf(serialStore);
    EXPECT_EQ(serial.size() > 1000, true);
    EXPECT_EQ(reltest::RowsOf(volStore), serial);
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
