/*
 * Reads, fills and damages store files beside the handle under test, and records what that
 * handle's connection runs. Row access goes through a short-lived connection that closes with its
 * scope; damage is written straight into the file's pages, once such a connection has told where
 * the table lies. The statement recorder hooks SQLite's trace callback for as long as it lives.
 * The fixture opens the store before a test body and closes it before the world is torn down.
 */
#include "store_rows.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace storetest {

namespace {

// A connection of the test's own, closed when it goes.
class Conn {
public:
    explicit Conn(const std::string &file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errmsg(db_);
        }
        // Waits up to 3 s for a lock, since the handle under test may have the same file open.
        sqlite3_busy_timeout(db_, 3000);
    }
    ~Conn() { sqlite3_close_v2(db_); }
    Conn(const Conn &) = delete;
    Conn &operator=(const Conn &) = delete;
    sqlite3 *get() const { return db_; }

    void Exec(const std::string &sql) {
        char *err = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (err ? err : "?");
        }
        // err stays null when the statement succeeds, and sqlite3_free takes null as a no-op.
        sqlite3_free(err);
    }

private:
    sqlite3 *db_ = nullptr;
};

// Widens each of the upper bytes before its shift, so a first byte of 0x80 or more does not run
// into an int's sign bit. Bytes 00 00 01 02 give 258.
uint32_t BigEndian32(const unsigned char *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

RawRows ReadRows(const std::string &file, const std::string &table) {
    Conn conn(file);
    RawRows rows;
    sqlite3_stmt *stmt = nullptr;
    // A table name cannot be a bound parameter, so it is pasted into the text; callers must pass a
    // plain SQL name.
    const std::string sql = "SELECT id, quota_mb FROM " + table;
    if (sqlite3_prepare_v2(conn.get(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(conn.get());
        return rows;
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        rows[sqlite3_column_int64(stmt, 0)] = sqlite3_column_int64(stmt, 1);
    }
    // The loop also ends on an error, as on a page zeroed by ZeroLastLeaf. That fails the test,
    // yet the rows read up to then are still returned.
    if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(conn.get());
    sqlite3_finalize(stmt);
    return rows;
}

void PutRows(const std::string &file, const std::string &table, const RawRows &rows) {
    Conn conn(file);
    conn.Exec("BEGIN");
    sqlite3_stmt *stmt = nullptr;
    const std::string sql = "INSERT INTO " + table + " VALUES(?, ?)";
    // On failure this returns from the function with stmt still null; closing conn then rolls back
    // the open transaction.
    ASSERT_EQ(sqlite3_prepare_v2(conn.get(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    for (const auto &row : rows) {
        // A statement that has been stepped refuses new bindings until it is reset; on the first
        // pass this does nothing.
        sqlite3_reset(stmt);
        sqlite3_bind_int64(stmt, 1, row.first);
        sqlite3_bind_int64(stmt, 2, row.second);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(conn.get());
    }
    sqlite3_finalize(stmt);
    conn.Exec("COMMIT");
}

bool ZeroLastLeaf(const std::string &file, const std::string &table) {
    sqlite3_int64 pageSize = 0, root = 0;
    {
        // This scope closes the connection before the file is opened for raw page access below.
        Conn conn(file);
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(conn.get(), "PRAGMA page_size", -1, &stmt, nullptr);
        if (sqlite3_step(stmt) == SQLITE_ROW) pageSize = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        sqlite3_prepare_v2(conn.get(), "SELECT rootpage FROM sqlite_master WHERE name == ?", -1,
                           &stmt, nullptr);
        sqlite3_bind_text(stmt, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) == SQLITE_ROW) root = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    if (pageSize <= 0 || root <= 0) {
        ADD_FAILURE() << "no table " << table << " in " << file;
        return false;
    }

    int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        ADD_FAILURE() << "cannot open " << file;
        return false;
    }
    std::vector<unsigned char> page(static_cast<size_t>(pageSize));
    // Pages count from 1, so with 4096-byte pages root 5 is read at offset 16384.
    bool ok = pread(fd, page.data(), page.size(), (root - 1) * pageSize) ==
              static_cast<ssize_t>(page.size());
    // The b-tree page header follows the 100-byte file header on page 1. An
    // interior table page (type 5) keeps its right-most child, the leaf with
    // the highest keys, at header offset 8.
    const size_t header = root == 1 ? 100 : 0;
    if (!ok || page[header] != 0x05) {
        ADD_FAILURE() << table << " fits in one page; put more rows in it";
        close(fd);
        return false;
    }
    // The child pointer is a big-endian page number, counted from 1 like root.
    const uint32_t leaf = BigEndian32(&page[header + 8]);
    std::vector<unsigned char> zeros(page.size(), 0);
    ok = pwrite(fd, zeros.data(), zeros.size(), (leaf - 1) * pageSize) ==
         static_cast<ssize_t>(zeros.size());
    close(fd);
    if (!ok) ADD_FAILURE() << "cannot write page " << leaf << " of " << file;
    return ok;
}

StatementLog::StatementLog(sqlite3 *conn) : conn_(conn) {
    sqlite3_trace_v2(conn_, SQLITE_TRACE_STMT, &StatementLog::OnTrace, this);
}

// An empty mask with a null callback ends tracing, so conn must still be open here and cannot call
// into a dead recorder.
StatementLog::~StatementLog() { sqlite3_trace_v2(conn_, 0, nullptr, nullptr); }

int StatementLog::OnTrace(unsigned type, void *ctx, void *p, void *x) {
    if (type != SQLITE_TRACE_STMT) return 0;
    const char *text = static_cast<const char *>(x);
    // Trigger programs are reported with their text as a "--" comment.
    if (text != nullptr && text[0] == '-' && text[1] == '-') return 0;
    char *expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt *>(p));
    auto *log = static_cast<StatementLog *>(ctx);
    // The expanded text is null when SQLite runs out of memory or passes its length limit; the
    // text with its placeholders is then kept.
    log->lines_.push_back(expanded != nullptr ? expanded : text);
    // The last argument 0 leaves the counter as it is, so it keeps growing from one start to the
    // next. Pushed right after the line, it keeps lines_ and runs_ at matching indexes.
    log->runs_.push_back(sqlite3_stmt_status(static_cast<sqlite3_stmt *>(p), SQLITE_STMTSTATUS_RUN, 0));
    sqlite3_free(expanded);
    return 0;
}

void StoreTest::SetUp() {
    StoreWorld::SetUp();
    ASSERT_TRUE(store_.Open(ext.mount));
    // Drops whatever opening the store logged or set as error, so a test sees only its own.
    orvatest::ClearLogs();
    orvatest::ErrReset();
}

void StoreTest::TearDown() {
    store_.Close();
    StoreWorld::TearDown();
}

}  // namespace storetest
