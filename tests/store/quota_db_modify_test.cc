// Store changes: batches of quotas in one transaction, deletes by quota 0 and
// the VACUUM after them, all-or-nothing on every failure, and waiting for a
// store that another process holds locked.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "orvaquota_db.h"
#include "store_rows.h"
#include "store_faults.h"

namespace {

using orvatest::ErrCode;
using orvatest::ErrReset;
using orvatest::Messages;
using storetest::ExecSql;
using storetest::PutRows;
using storetest::RawRows;
using storetest::ReadRows;
using storetest::StatementLog;
using Batch = std::map<unsigned int, unsigned long long>;
using Lines = std::vector<std::string>;
using Table = ORVAQuotaDB::DB_TABLE;

constexpr Table kUser = ORVAQuotaDB::DB_TABLE_USER;
constexpr Table kGroup = ORVAQuotaDB::DB_TABLE_GROUP;
// Error code set before a call that should succeed. Finding it unchanged afterwards shows that the
// call left the error state alone, which a preset of 0 could not tell from a reset.
constexpr int kPoison = 0x4242;

// Answers -1 when stat fails, a value no real file size can have.
off_t FileSize(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class ModifyTest : public storetest::StoreTest {
protected:
    // Injected faults are lifted before the base class tears down, so they reach neither its
    // clean-up nor the next test, even when an ASSERT ended the test body early.
    void TearDown() override {
        storetest::ResetStoreFaults();
        StoreTest::TearDown();
    }
};

TEST_F(ModifyTest, SingleEntryWritesThenDeletesInEitherTable) {
    for (Table table : {kUser, kGroup}) {
        const std::string name = table == kUser ? "user_quota" : "group_quota";
        const std::string other = table == kUser ? "group_quota" : "user_quota";
        SCOPED_TRACE(name);
        // Both passes share one store. The first leaves row 1001 with quota 42 in group_quota, the
        // very table the second pass changes.
        ExecSql(volStore, "DELETE FROM user_quota; DELETE FROM group_quota;");
        // The other table holds the same id, so a statement aimed at the wrong table would change
        // or delete this row and show up below.
        PutRows(volStore, other, {{1001, 42}});
        ErrReset(kPoison);

        EXPECT_EQ(store_.Modify(table, 1001, 500), 0);
        EXPECT_EQ(ReadRows(volStore, name), (RawRows{{1001, 500}}));
        EXPECT_EQ(store_.Modify(table, 1001, 650), 0);  // a second write replaces the row
        EXPECT_EQ(ReadRows(volStore, name), (RawRows{{1001, 650}}));

        // Attached only now, so the log holds the delete alone and not the two writes above.
        StatementLog log(store_.db);
        EXPECT_EQ(store_.Modify(table, 1001, 0), 0);
        EXPECT_EQ(ReadRows(volStore, name), RawRows{});
        EXPECT_EQ(ReadRows(volStore, other), (RawRows{{1001, 42}}));
        // The log shows statements with their bound values filled in, hence 1001 where the
        // prepared text has @id. VACUUM has to come after COMMIT because SQLite refuses to run it
        // inside a transaction.
        EXPECT_EQ(log.lines(),
                  (Lines{"BEGIN", "DELETE FROM " + name + " WHERE id == 1001;", "COMMIT", "VACUUM"}));
        EXPECT_EQ(ErrCode(), kPoison);
    }
    EXPECT_EQ(Messages(), Lines{});
}

TEST_F(ModifyTest, MixedBatchIsOneTransactionInIdOrder) {
    PutRows(volStore, "user_quota", {{1002, 50}});
    StatementLog log(store_.db);
    // The map sorts its keys, so entries given as 1003, 1001, 1002 are carried out as 1001, 1002,
    // 1003. Quota 0 turns the middle one into a delete.
    EXPECT_EQ(store_.Modify(kUser, Batch{{1003, 700}, {1001, 500}, {1002, 0}}), 0);
    EXPECT_EQ(ReadRows(volStore, "user_quota"), (RawRows{{1001, 500}, {1003, 700}}));
    EXPECT_EQ(log.lines(), (Lines{"BEGIN", "REPLACE INTO user_quota VALUES(1001, 500);",
                                  "DELETE FROM user_quota WHERE id == 1002;",
                                  "REPLACE INTO user_quota VALUES(1003, 700);", "COMMIT", "VACUUM"}));
}

// Guards against preparing a statement again for each entry: SQLite's own run
// count of each statement shows that every later entry reuses the statement
// that the first one prepared.
TEST_F(ModifyTest, BatchPreparesEachStatementOnce) {
    PutRows(volStore, "group_quota", {{2002, 50}, {2004, 60}});
    StatementLog log(store_.db);
    // Writes and deletes alternate, so each of the two statements has to survive the use of the
    // other between its own runs.
    EXPECT_EQ(store_.Modify(kGroup, Batch{{2001, 500}, {2002, 0}, {2003, 700}, {2004, 0},
                                          {2005, 900}}),
              0);
    EXPECT_EQ(log.lines(), (Lines{"BEGIN", "REPLACE INTO group_quota VALUES(2001, 500);",
                                  "DELETE FROM group_quota WHERE id == 2002;",
                                  "REPLACE INTO group_quota VALUES(2003, 700);",
                                  "DELETE FROM group_quota WHERE id == 2004;",
                                  "REPLACE INTO group_quota VALUES(2005, 900);", "COMMIT",
                                  "VACUUM"}));
    // BEGIN, COMMIT and VACUUM are statements of sqlite3_exec, each run once.
    EXPECT_EQ(log.runs(), (std::vector<int>{0, 0, 0, 1, 1, 2, 0, 0}));
}

// The VACUUM depends on the batch holding an entry with quota 0, not on a row having gone:
// deleting id 1005, which does not exist, still brings one.
TEST_F(ModifyTest, VacuumFollowsABatchWithADeleteOnly) {
    struct Case {
        const char *what;
        Batch batch;
        bool vacuum;
    } cases[] = {
        {"writes only", {{1001, 1}, {1002, 2}}, false},
        {"delete of a missing row", {{1005, 0}}, true},
        {"write and delete", {{1001, 0}, {1002, 3}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StatementLog log(store_.db);
        EXPECT_EQ(store_.Modify(kGroup, c.batch), 0);
        // Calling back() on an empty vector is undefined, so the test stops here if nothing was
        // logged.
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().back(), c.vacuum ? "VACUUM" : "COMMIT");
    }
}

TEST_F(ModifyTest, DeletingManyRowsShrinksTheFile) {
    Batch batch;
    // Makes 20000 rows, ids 2000 to 21999, enough to spread the table over many pages.
    for (unsigned int id = 2000; id < 22000; ++id) batch[id] = id;
    ASSERT_EQ(store_.Modify(kUser, batch), 0);
    const off_t full = FileSize(volStore);
    // The same ids with quota 0 turn the whole batch into deletes.
    for (auto &entry : batch) entry.second = 0;
    ASSERT_EQ(store_.Modify(kUser, batch), 0);
    EXPECT_EQ(ReadRows(volStore, "user_quota"), RawRows{});
    // By default SQLite keeps emptied pages in the file for reuse, so deletes alone would leave
    // the size as it was. Only the VACUUM rebuilds the file smaller; the remaining quarter leaves
    // room for the schema's own pages.
    EXPECT_LT(FileSize(volStore), full / 4);
}

// Guards against ids or quotas passing through 32-bit or signed values.
TEST_F(ModifyTest, StoresIdsZeroExtendedAndQuotasWhole) {
    // As signed 32-bit values the ids would turn into -1 and -2147483648, and a quota of 1 << 40
    // cut to 32 bits would become 0, which means delete.
    EXPECT_EQ(store_.Modify(kUser, Batch{{4294967295u, 1ULL << 40}, {2147483648u, 7}}), 0);
    EXPECT_EQ(ReadRows(volStore, "user_quota"),
              (RawRows{{2147483648LL, 7}, {4294967295LL, 1LL << 40}}));
}

TEST_F(ModifyTest, EmptyBatchTouchesNothing) {
    StatementLog log(store_.db);
    // Table 2 is refused with 0x0D00 when the batch has an entry, yet passes here: an empty batch
    // is answered before the table is checked.
    for (int table : {0, 1, 2, -1}) {
        SCOPED_TRACE(table);
        ErrReset(kPoison);
        EXPECT_EQ(store_.Modify(static_cast<Table>(table), Batch{}), 0);
        EXPECT_EQ(ErrCode(), kPoison);
    }
    EXPECT_EQ(log.lines(), Lines{});
}

// The cases fix the order of the checks. A closed handle is reported first, even for table 2 or an
// empty batch, and the table is checked only on an open handle.
TEST_F(ModifyTest, RefusesBadTableAndClosedHandle) {
    // Watches the open handle, to show that a refused call sends not even a BEGIN.
    StatementLog log(store_.db);
    ORVAQuotaDB closed;
    struct Case {
        const char *what;
        std::function<int()> call;
        int code;
    } cases[] = {
        {"table 2, batch", [&] { return store_.Modify(static_cast<Table>(2), Batch{{1001, 5}}); }, 0x0D00},
        {"table 2, one entry", [&] { return store_.Modify(static_cast<Table>(2), 1001, 5); }, 0x0D00},
        {"closed, batch", [&] { return closed.Modify(kUser, Batch{{1001, 5}}); }, 0x2A00},
        {"closed, table 2", [&] { return closed.Modify(static_cast<Table>(2), Batch{{1001, 5}}); },
         0x2A00},
        {"closed, empty batch", [&] { return closed.Modify(kUser, Batch{}); }, 0x2A00},
        {"closed, one entry", [&] { return closed.Modify(kUser, 1001, 5); }, 0x2A00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the code of the previous case, which could otherwise satisfy this one.
        ErrReset();
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(ErrCode(), c.code);
    }
    EXPECT_EQ(log.lines(), Lines{});
    EXPECT_EQ(Messages(), Lines{});
}

// A failure anywhere in a batch leaves every row as it was and no transaction
// open on the handle's connection.
TEST_F(ModifyTest, FailedBatchLeavesEveryRowAsBefore) {
    const RawRows before{{1001, 100}, {1002, 200}, {1003, 300}};
    // Entries run in id order, so a failure at 1003 comes after 1001 was rewritten and 1002
    // deleted, and the rollback has both to undo. All ids and quotas differ, so a fault keyed to
    // one value, such as 333, hits exactly one bind.
    const Batch batch{{1001, 111}, {1002, 0}, {1003, 333}, {1004, 444}};
    // The err numbers are SQLite result codes: 19 constraint, 8 read-only, 25 range. An idx of 0
    // is what SQLite's parameter look-up answers for an unknown name. In the last case every entry
    // succeeds and COMMIT itself fails, because a deferred foreign key is checked only then;
    // SQLite keeps that transaction open, so it still needs a ROLLBACK.
    struct Case {
        const char *what;
        std::string fault;                // SQL run on the store before the batch
        std::function<void(sqlite3 *)> onHandle;  // set-up on the handle's connection
        Lines messages;
    } cases[] = {
        {"write in the middle aborted by a trigger",
         "CREATE TRIGGER fail BEFORE INSERT ON user_quota WHEN NEW.id == 1003 "
         "BEGIN SELECT RAISE(ABORT, 'injected'); END;",
         nullptr,
         {"Update id=1003 quota=333 failed (err=19)"}},
        {"delete in the middle aborted by a trigger",
         "CREATE TRIGGER fail BEFORE DELETE ON user_quota WHEN OLD.id == 1002 "
         "BEGIN SELECT RAISE(ABORT, 'injected'); END;",
         nullptr,
         {"Delete id=1002 failed (err=19)"}},
        {"read-only store", "", [](sqlite3 *db) { sqlite3_exec(db, "PRAGMA query_only = 1", 0, 0, 0); },
         {"Update id=1001 quota=111 failed (err=8)"}},
        {"id of a write cannot be bound", "",
         [](sqlite3 *) { storetest::FailBindOf(1003, SQLITE_RANGE); },
         {"Failed to bind id=1003 with idx=1 (err=25)"}},
        {"id of a delete cannot be bound", "",
         [](sqlite3 *) { storetest::FailBindOf(1002, SQLITE_RANGE); },
         {"Failed to bind id=1002 with idx=1 (err=25)"}},
        {"id parameter missing", "", [](sqlite3 *) { storetest::HideParameter("@id"); },
         {"Failed to bind id=1001 with idx=0 (err=0)"}},
        {"quota cannot be bound", "", [](sqlite3 *) { storetest::FailBindOf(333, SQLITE_RANGE); },
         {"Failed to bind quota=333 with idx=2 (err=25)"}},
        {"quota parameter missing", "", [](sqlite3 *) { storetest::HideParameter("@quota_mb"); },
         {"Failed to bind quota=111 with idx=0 (err=0)"}},
        {"commit refused by a deferred reference to a deleted row",
         "CREATE TABLE holder(uid INTEGER REFERENCES user_quota(id) DEFERRABLE INITIALLY DEFERRED);"
         "INSERT INTO holder VALUES(1002);",
         [](sqlite3 *db) { sqlite3_exec(db, "PRAGMA foreign_keys = ON", 0, 0, 0); },
         {"Failed to commit transaction (FOREIGN KEY constraint failed)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(store_.Close());
        ASSERT_EQ(unlink(volStore.c_str()), 0);
        ASSERT_TRUE(store_.Open(ext.mount));
        // The rows go in before the fault, since the insert trigger would also abort the seeding
        // of id 1003.
        PutRows(volStore, "user_quota", before);
        if (!c.fault.empty()) ExecSql(volStore, c.fault);
        if (c.onHandle) c.onHandle(store_.db);
        orvatest::ClearLogs();
        ErrReset();

        StatementLog log(store_.db);
        EXPECT_EQ(store_.Modify(kUser, batch), -1);
        // Lifted before the checks, so that reading the rows back does not run into the injected
        // fault.
        storetest::ResetStoreFaults();
        EXPECT_EQ(ErrCode(), 0x2A00);
        EXPECT_EQ(Messages(), c.messages);
        EXPECT_EQ(ReadRows(volStore, "user_quota"), before);
        // SQLite reports autocommit as nonzero only while no transaction is open.
        EXPECT_NE(sqlite3_get_autocommit(store_.db), 0) << "transaction left open";
        ASSERT_FALSE(log.lines().empty());
        EXPECT_EQ(log.lines().back(), "ROLLBACK");
    }
}

TEST_F(ModifyTest, StatementThatCannotBePreparedRollsBack) {
    ExecSql(volStore, "DROP TABLE group_quota");
    PutRows(volStore, "user_quota", {{1001, 100}});
    // Reopened, so the connection does not prepare against the schema it knew.
    ASSERT_TRUE(store_.Close());
    ASSERT_TRUE(store_.Open(ext.mount));
    StatementLog log(store_.db);
    // Id 1001 comes first and is a delete, so the DELETE text is the one named in the message.
    EXPECT_EQ(store_.Modify(kGroup, Batch{{1001, 0}, {1002, 5}}), -1);
    EXPECT_EQ(ErrCode(), 0x2A00);
    EXPECT_EQ(Messages(), Lines{"Failed to prepare DELETE FROM group_quota WHERE id == @id; "
                                "(no such table: group_quota)"});
    // The statement that failed to prepare did not run and so is not logged. BEGIN standing before
    // the ROLLBACK shows that preparing happens inside the transaction.
    EXPECT_EQ(log.lines(), (Lines{"BEGIN", "ROLLBACK"}));
    EXPECT_EQ(ReadRows(volStore, "user_quota"), (RawRows{{1001, 100}}));
}

TEST_F(ModifyTest, TransactionThatCannotBeginFails) {
    // A transaction already open on the connection makes BEGIN fail.
    ASSERT_EQ(sqlite3_exec(store_.db, "BEGIN", 0, 0, 0), SQLITE_OK);
    EXPECT_EQ(store_.Modify(kUser, 1001, 5), -1);
    EXPECT_EQ(ErrCode(), 0x2A00);
    EXPECT_EQ(Messages(), Lines{"Failed to begin transaction (cannot start a transaction within a "
                                "transaction)"});
    // Ends the transaction that the test itself opened, so that the connection is not torn down in
    // the middle of it.
    sqlite3_exec(store_.db, "ROLLBACK", 0, 0, 0);
}

// Another process holds the store in an exclusive transaction for about a
// second; the handle's statements wait for it instead of failing at once.
class LockedStoreTest : public storetest::StoreTest {
protected:
    // Runs op while a child process holds the store locked with row
    // (1500, 15) written but not yet committed.
    void WhileLockedByChild(const std::function<void()> &op) {
        // The child must not inherit an open connection of this process.
        ASSERT_TRUE(store_.Close());
        // Carries one byte from the child, 'y' once it holds the lock and 'n' if it failed, so
        // that op does not start before the lock is in place.
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(ready[0]);
            sqlite3 *db = nullptr;
            // Without SQLITE_OPEN_CREATE a missing store is an error here instead of a new, empty
            // file.
            int rc = sqlite3_open_v2(volStore.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
            if (rc == SQLITE_OK) {
                // EXCLUSIVE takes the lock at BEGIN and, with a rollback journal, keeps readers
                // out as well as writers, which the query test relies on.
                rc = sqlite3_exec(db, "BEGIN EXCLUSIVE; INSERT INTO user_quota VALUES(1500, 15);",
                                  0, 0, 0);
            }
            const char answer = rc == SQLITE_OK ? 'y' : 'n';
            (void)!write(ready[1], &answer, 1);
            // Must stay well below the handle's busy timeout, which the open tests expect to be
            // 3000 ms; otherwise the waiting statement would give up.
            sleep(1);
            if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", 0, 0, 0);
            sqlite3_close(db);
            // _exit skips the exit handlers and stdio buffers copied from the parent, so the child
            // neither runs the test program's clean-up nor prints its output twice.
            _exit(rc == SQLITE_OK ? 0 : 1);
        }
        // With the parent's write end closed, the read below returns 0 if the child dies without
        // answering, instead of blocking forever.
        close(ready[1]);
        char answer = 0;
        const bool locked = read(ready[0], &answer, 1) == 1 && answer == 'y';
        close(ready[0]);
        if (locked) {
            // Opening an existing store reads nothing, so it does not wait.
            EXPECT_TRUE(store_.Open(ext.mount));
            op();
        }
        // The child is reaped before the lock result is asserted, so a failed lock leaves no
        // zombie behind.
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(locked) << "the child could not lock the store";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
};

TEST_F(LockedStoreTest, ChangeWaitsForTheLock) {
    WhileLockedByChild([&] { EXPECT_EQ(store_.Modify(kUser, 1001, 500), 0); });
    // Both rows are there: the child's commit went through, and the change was then added to it.
    EXPECT_EQ(ReadRows(volStore, "user_quota"), (RawRows{{1001, 500}, {1500, 15}}));
    EXPECT_EQ(Messages(), Lines{});
}

TEST_F(LockedStoreTest, QueryWaitsForTheLock) {
    unsigned long long value = 0;
    // Query answers -1 on failure, so -2 remaining here would mean that it was not called at all.
    int result = -2;
    WhileLockedByChild([&] { result = store_.Query(kUser, 1500, value); });
    // The row exists only once the child has committed: the query waited.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(value, 15u);
    EXPECT_EQ(Messages(), Lines{});
}

}  // namespace
