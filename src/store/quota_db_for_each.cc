// Walking every row of one table of an open store.

#include <sqlite3.h>

#include "common/frame.h"
#include "orvaquota_db.h"
#include "store/sqlite_holders.h"

namespace {

constexpr const char kSelectUsers[] = "SELECT * FROM user_quota";
constexpr const char kSelectGroups[] = "SELECT * FROM group_quota";

}  // namespace

// Rows come in the order SQLite returns them for the plain SELECT. An exception
// that the callback throws is the caller's own and passes through; the
// statement is finalized on the way out all the same.
bool ORVAQuotaDB::ForEach(DB_TABLE table, Callback &callback) {
    if (!opened || db == nullptr) {
        ORVA_ERR_SET(orva::kErrOperationFailed);
        return false;
    }
    if (table != DB_TABLE_USER && table != DB_TABLE_GROUP) {
        ORVA_ERR_SET(orva::kErrBadArgument);
        return false;
    }
    const char *sql = table == DB_TABLE_USER ? kSelectUsers : kSelectGroups;

    orva::SqliteStmt stmt;
    if (sqlite3_prepare_v2(db, sql, -1, stmt.out(), nullptr) != SQLITE_OK) {
        ORVA_LOG("%s:%d Failed to prepare %s (%s)", sql, sqlite3_errmsg(db));
        ORVA_ERR_SET(orva::kErrOperationFailed);
        return false;
    }
    for (;;) {
        const int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE) return true;
        if (rc != SQLITE_ROW) {
            ORVA_ERR_SET(orva::kErrStepFailed);
            return false;
        }
        // Ids are stored zero-extended; the low 32 bits are the uid or gid.
        const auto id = static_cast<unsigned int>(sqlite3_column_int64(stmt.get(), 0));
        const auto quota = static_cast<unsigned long long>(sqlite3_column_int64(stmt.get(), 1));
        // A negative answer ends the walk; stopping early is not a failure.
        if (callback.Run(id, quota) < 0) return true;
    }
}
