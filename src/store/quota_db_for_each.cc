// Walking every row of one table of an open store.

#include <sqlite3.h>

#include "common/frame.h"
#include "orvaquota_db.h"
#include "store/sqlite_holders.h"
#include "store/store_values.h"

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
        // The file is outside input: a row whose id is no uid or gid, or whose
        // quota is negative or not a number, is passed over rather than cut
        // into another user's id or read as a huge limit.
        unsigned int id = 0;
        unsigned long long quota = 0;
        if (!orva::StoredId(stmt.get(), 0, &id) || !orva::StoredQuota(stmt.get(), 1, &quota)) {
            ORVA_LOG("%s:%d Skipped a row of %s with id %s and quota %s", table == DB_TABLE_USER ? "user_quota" : "group_quota",
                     orva::DescribeStored(stmt.get(), 0).text, orva::DescribeStored(stmt.get(), 1).text);
            continue;
        }
        // A negative answer ends the walk; stopping early is not a failure.
        if (callback.Run(id, quota) < 0) return true;
    }
}
