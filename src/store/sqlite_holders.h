// Owners of SQLite connections and statements. Each releases on every way out
// and keeps errno intact, so that a "%m" written after the release still tells
// the real cause.
#ifndef ORVA_STORE_SQLITE_HOLDERS_H
#define ORVA_STORE_SQLITE_HOLDERS_H

#include <errno.h>
#include <sqlite3.h>

namespace orva {

// A connection. sqlite3_close_v2 is used so that a statement still alive
// elsewhere cannot keep the connection from going away (it is then released
// together with the last statement).
class SqliteDb {
public:
    SqliteDb() = default;
    explicit SqliteDb(sqlite3 *db) : db_(db) {}
    ~SqliteDb() { reset(); }
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;
    sqlite3 *get() const { return db_; }
    // Address for sqlite3_open_v2; whatever it holds afterwards is owned, also
    // the connection that sqlite3_open_v2 hands out when it fails.
    sqlite3 **out() { return &db_; }
    sqlite3 *release() {
        sqlite3 *db = db_;
        db_ = nullptr;
        return db;
    }
    void reset(sqlite3 *db = nullptr) {
        if (db_ != nullptr) {
            int saved = errno;
            sqlite3_close_v2(db_);
            errno = saved;
        }
        db_ = db;
    }

private:
    sqlite3 *db_ = nullptr;
};

// A prepared statement, finalized when the holder goes.
class SqliteStmt {
public:
    SqliteStmt() = default;
    explicit SqliteStmt(sqlite3_stmt *stmt) : stmt_(stmt) {}
    ~SqliteStmt() { reset(); }
    SqliteStmt(const SqliteStmt &) = delete;
    SqliteStmt &operator=(const SqliteStmt &) = delete;
    sqlite3_stmt *get() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }
    // Address for sqlite3_prepare_v2.
    sqlite3_stmt **out() {
        reset();
        return &stmt_;
    }
    void reset(sqlite3_stmt *stmt = nullptr) {
        if (stmt_ != nullptr) {
            int saved = errno;
            sqlite3_finalize(stmt_);
            errno = saved;
        }
        stmt_ = stmt;
    }

private:
    sqlite3_stmt *stmt_ = nullptr;
};

}  // namespace orva

#endif
