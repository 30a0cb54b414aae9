// Changing an open store: a batch of quotas for one table, applied in one
// transaction, in which a quota of 0 deletes the row.

#include <sqlite3.h>

#include <map>

#include "common/alloc_guard.h"
#include "common/frame.h"
#include "orvaquota_db.h"
#include "store/sqlite_holders.h"
#include "store/store_bind.h"

namespace {

struct TableStatements {
    const char *write;
    const char *remove;
};

constexpr TableStatements kUserStatements = {
    "REPLACE INTO user_quota VALUES(@id, @quota_mb);",
    "DELETE FROM user_quota WHERE id == @id;",
};
constexpr TableStatements kGroupStatements = {
    "REPLACE INTO group_quota VALUES(@id, @quota_mb);",
    "DELETE FROM group_quota WHERE id == @id;",
};

// The two statements of one batch. Each is prepared on its first use and reused
// after a reset for every later entry, so a batch of any size prepares at most
// two statements. The holders finalize them when the batch ends.
class Batch {
public:
    Batch(sqlite3 *db, const TableStatements &sql) : db_(db), sql_(sql) {}

    bool deleted() const { return static_cast<bool>(remove_); }

    // Applies one entry inside the open transaction; false after logging the
    // failure and setting 0x2A00.
    bool Apply(unsigned int id, unsigned long long quota) {
        return quota != 0 ? Write(id, quota) : Delete(id);
    }

    // Finalizes both statements, so that COMMIT, ROLLBACK and VACUUM find no
    // statement of this batch still open on the connection.
    void Finish() {
        write_.reset();
        remove_.reset();
    }

private:
    // stmt is prepared from sql the first time, reset on every later use.
    bool Ready(orva::SqliteStmt &stmt, const char *sql) {
        if (stmt) {
            sqlite3_reset(stmt.get());
            return true;
        }
        if (sqlite3_prepare_v2(db_, sql, -1, stmt.out(), nullptr) != SQLITE_OK) {
            stmt.reset();
            ORVA_LOG("%s:%d Failed to prepare %s (%s)", sql, sqlite3_errmsg(db_));
            ORVA_ERR_SET(orva::kErrOperationFailed);
            return false;
        }
        return true;
    }

    bool BindId(sqlite3_stmt *stmt, unsigned int id) {
        const orva::NamedBind bind = orva::BindNamedInt64(stmt, "@id", id);
        if (bind.ok()) return true;
        ORVA_LOG("%s:%d Failed to bind id=%u with idx=%d (err=%d)", id, bind.idx, bind.err);
        ORVA_ERR_SET(orva::kErrOperationFailed);
        return false;
    }

    bool Write(unsigned int id, unsigned long long quota) {
        if (!Ready(write_, sql_.write) || !BindId(write_.get(), id)) return false;
        // Stored with the same 64 bits that are read back as unsigned.
        const orva::NamedBind bind =
            orva::BindNamedInt64(write_.get(), "@quota_mb", static_cast<sqlite3_int64>(quota));
        if (!bind.ok()) {
            ORVA_LOG("%s:%d Failed to bind quota=%llu with idx=%d (err=%d)", quota, bind.idx,
                     bind.err);
            ORVA_ERR_SET(orva::kErrOperationFailed);
            return false;
        }
        const int rc = sqlite3_step(write_.get());
        if (rc != SQLITE_DONE) {
            ORVA_LOG("%s:%d Update id=%u quota=%llu failed (err=%d)", id, quota, rc);
            ORVA_ERR_SET(orva::kErrOperationFailed);
            return false;
        }
        return true;
    }

    bool Delete(unsigned int id) {
        if (!Ready(remove_, sql_.remove) || !BindId(remove_.get(), id)) return false;
        const int rc = sqlite3_step(remove_.get());
        if (rc != SQLITE_DONE) {
            ORVA_LOG("%s:%d Delete id=%u failed (err=%d)", id, rc);
            ORVA_ERR_SET(orva::kErrOperationFailed);
            return false;
        }
        return true;
    }

    sqlite3 *db_;
    const TableStatements &sql_;
    orva::SqliteStmt write_;
    orva::SqliteStmt remove_;
};

}  // namespace

int ORVAQuotaDB::Modify(DB_TABLE table, const std::map<unsigned int, unsigned long long> &batch) {
    if (!opened || db == nullptr) {
        ORVA_ERR_SET(orva::kErrOperationFailed);
        return -1;
    }
    // Nothing to apply: no transaction, whatever the table.
    if (batch.empty()) return 0;
    if (table != DB_TABLE_USER && table != DB_TABLE_GROUP) {
        ORVA_ERR_SET(orva::kErrBadArgument);
        return -1;
    }

    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        ORVA_LOG("%s:%d Failed to begin transaction (%s)", sqlite3_errmsg(db));
        ORVA_ERR_SET(orva::kErrOperationFailed);
        return -1;
    }

    Batch work(db, table == DB_TABLE_USER ? kUserStatements : kGroupStatements);
    // The map gives the entries in ascending id order.
    for (const auto &entry : batch) {
        if (!work.Apply(entry.first, entry.second)) {
            work.Finish();
            // All or nothing: what the batch applied so far is undone. The
            // result is not looked at; when SQLite has already rolled back on
            // its own, this finds no transaction.
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            return -1;
        }
    }
    const bool deleted = work.deleted();
    work.Finish();

    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        ORVA_LOG("%s:%d Failed to commit transaction (%s)", sqlite3_errmsg(db));
        ORVA_ERR_SET(orva::kErrOperationFailed);
        // A failed COMMIT can leave the transaction open; it must not stay
        // open on the connection and take the next change into it.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return -1;
    }

    // Deleted rows leave free pages behind; VACUUM hands them back to the
    // filesystem so the store file shrinks. It runs after any batch that held
    // a delete, whether or not a row was found, and its result is not looked at.
    if (deleted) sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr);
    return 0;
}

int ORVAQuotaDB::Modify(DB_TABLE table, unsigned int id, unsigned long long quota) {
    return orva::GuardAlloc(-1, [&] {
        const std::map<unsigned int, unsigned long long> batch{{id, quota}};
        return Modify(table, batch);
    });
}
