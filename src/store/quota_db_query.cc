// Reading an open store: one row of either table and the largest quota among a
// set of groups. Nothing here changes the store.

#include <sqlite3.h>

#include <list>
#include <string>

#include "common/alloc_guard.h"
#include "common/frame.h"
#include "orvaquota_db.h"
#include "store/sqlite_holders.h"
#include "store/store_bind.h"
#include "store/store_values.h"

namespace {

constexpr const char kSelectUserRow[] = "SELECT quota_mb FROM user_quota WHERE id == @id;";
constexpr const char kSelectGroupRow[] = "SELECT quota_mb FROM group_quota WHERE id == @id;";

constexpr const char kSelectMaxHead[] = "SELECT MAX(quota_mb) FROM group_quota";
constexpr const char kSelectMaxFirst[] = " WHERE id == ?";
constexpr const char kSelectMaxNext[] = " OR id == ?";

// The quota in column 0 of a row: true with it in *value, false when the file
// holds something that is no quota (a negative number, text, a real number),
// which must never pass for a limit, huge or not. With nullIsNone, a NULL (the
// maximum over no rows) reads as 0, nothing configured.
bool ColumnQuota(sqlite3_stmt *stmt, bool nullIsNone, unsigned long long *value) {
    if (nullIsNone && sqlite3_column_type(stmt, 0) == SQLITE_NULL) {
        *value = 0;
        return true;
    }
    return orva::StoredQuota(stmt, 0, value);
}

}  // namespace

int ORVAQuotaDB::Query(DB_TABLE table, unsigned int id, unsigned long long &value) {
    if (!opened || db == nullptr) {
        ORVA_ERR_SET(orva::kErrOperationFailed);
        return -1;
    }
    if (table != DB_TABLE_USER && table != DB_TABLE_GROUP) {
        ORVA_ERR_SET(orva::kErrBadArgument);
        return -1;
    }
    const char *sql = table == DB_TABLE_USER ? kSelectUserRow : kSelectGroupRow;

    orva::SqliteStmt stmt;
    if (sqlite3_prepare_v2(db, sql, -1, stmt.out(), nullptr) != SQLITE_OK) {
        ORVA_LOG("%s:%d Failed to prepare %s (%s)", sql, sqlite3_errmsg(db));
        ORVA_ERR_SET(orva::kErrOperationFailed);
        return -1;
    }
    const orva::NamedBind bind = orva::BindNamedInt64(stmt.get(), "@id", id);
    if (!bind.ok()) {
        ORVA_LOG("%s:%d Failed to bind id=%u with idx=%d (err=%d)", id, bind.idx, bind.err);
        return -1;
    }

    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
        if (ColumnQuota(stmt.get(), false, &value)) return 1;
        // A row that holds no quota is not the same as no row either.
        ORVA_LOG("%s:%d Invalid quota %s of id=%u in %s", orva::DescribeStored(stmt.get(), 0).text,
                 id, table == DB_TABLE_USER ? "user_quota" : "group_quota");
        value = 0;
        ORVA_ERR_SET(orva::kErrOperationFailed);
        return -1;
    }
    value = 0;
    if (rc == SQLITE_DONE) return 0;
    // A row that cannot be read (store busy past the timeout, damaged file) is
    // not the same as no row: reading it as "nothing configured" would let the
    // caller write an unlimited or group quota over the user's own setting.
    ORVA_LOG("%s:%d Failed to step %s (%s)", sql, sqlite3_errmsg(db));
    ORVA_ERR_SET(orva::kErrOperationFailed);
    return -1;
}

int ORVAQuotaDB::GetGrpQuota(unsigned int gid, unsigned long long &value) {
    return Query(DB_TABLE_GROUP, gid, value) < 0 ? -1 : 0;
}

int ORVAQuotaDB::GetGrpQuota(const std::list<unsigned int> &gids, unsigned long long &value) {
    if (!opened || db == nullptr) {
        ORVA_ERR_SET(orva::kErrOperationFailed);
        return -1;
    }
    if (gids.empty()) {
        ORVA_ERR_SET(orva::kErrBadArgument);
        return -1;
    }
    if (gids.size() == 1) return GetGrpQuota(gids.front(), value);

    // One statement with one positional parameter per listed gid, duplicates
    // included, so the largest quota costs one prepare and one step whatever
    // the length of the list. SQLite's own limits decide how long a list it
    // takes; a list beyond them fails at the prepare below.
    std::string sql;
    const bool built = orva::GuardAlloc(false, [&] {
        sql.reserve(sizeof(kSelectMaxHead) + sizeof(kSelectMaxFirst) +
                    (gids.size() - 1) * (sizeof(kSelectMaxNext) - 1));
        sql += kSelectMaxHead;
        sql += kSelectMaxFirst;
        for (size_t i = 1; i < gids.size(); ++i) sql += kSelectMaxNext;
        return true;
    });
    if (!built) return -1;

    orva::SqliteStmt stmt;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, stmt.out(), nullptr) != SQLITE_OK) {
        ORVA_LOG("%s:%d Failed to prepare %s (%s)", sql.c_str(), sqlite3_errmsg(db));
        ORVA_ERR_SET(orva::kErrOperationFailed);
        return -1;
    }
    unsigned int idx = 1;
    for (unsigned int gid : gids) {
        const int err = sqlite3_bind_int64(stmt.get(), static_cast<int>(idx), gid);
        if (err != SQLITE_OK) {
            ORVA_LOG("%s:%d Failed to bind id=%u with idx=%u (err=%d)", gid, idx, err);
            ORVA_ERR_SET(orva::kErrOperationFailed);
            return -1;
        }
        ++idx;
    }

    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
        // MAX over no matching rows is NULL, which reads as 0: nothing configured.
        if (ColumnQuota(stmt.get(), true, &value)) return 0;
        ORVA_LOG("%s:%d Invalid quota %s as the largest of %zu groups in group_quota",
                 orva::DescribeStored(stmt.get(), 0).text, gids.size());
        value = 0;
        ORVA_ERR_SET(orva::kErrOperationFailed);
        return -1;
    }
    value = 0;
    if (rc == SQLITE_DONE) return 0;
    // As in Query: an unreadable maximum must not pass for "no group quota".
    ORVA_LOG("%s:%d Failed to step %s (%s)", sql.c_str(), sqlite3_errmsg(db));
    ORVA_ERR_SET(orva::kErrOperationFailed);
    return -1;
}
