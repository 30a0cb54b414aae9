// What the store row tests share: a connection of the test's own to a store
// file, a record of the statements a handle's connection runs, a way to damage
// a table on disk, and the store world (store_world.h) with its ext volume's
// store open in a handle.
#ifndef ORVA_TESTS_STORE_STORE_ROWS_H
#define ORVA_TESTS_STORE_STORE_ROWS_H

#include <sqlite3.h>

#include <map>
#include <string>
#include <vector>

#include "orvaquota_db.h"
#include "store_world.h"

namespace storetest {

// Rows as the file holds them, read through a connection apart from the
// handle's: raw 64-bit id to raw 64-bit quota, so a sign slip shows.
using RawRows = std::map<sqlite3_int64, sqlite3_int64>;

RawRows ReadRows(const std::string &file, const std::string &table);
// Inserts rows into table through a connection of its own, in one transaction.
void PutRows(const std::string &file, const std::string &table, const RawRows &rows);

// Zeroes the page that holds the rows with the highest ids of table, so that
// reading those rows fails while the rows before them still read. The table
// must span more than one page. False (with a test failure) if it does not.
bool ZeroLastLeaf(const std::string &file, const std::string &table);

// Every statement that conn starts while the recorder lives, with its
// parameters filled in, in order. Statements run inside triggers are left out.
class StatementLog {
public:
    explicit StatementLog(sqlite3 *conn);
    ~StatementLog();
    StatementLog(const StatementLog &) = delete;
    StatementLog &operator=(const StatementLog &) = delete;
    const std::vector<std::string> &lines() const { return lines_; }
    // For each line, how many times SQLite had run that prepared statement
    // before this start (SQLITE_STMTSTATUS_RUN): a statement prepared once and
    // reset between uses shows 0, 1, 2, ...; one prepared anew shows 0 each time.
    const std::vector<int> &runs() const { return runs_; }
    void clear() {
        lines_.clear();
        runs_.clear();
    }

private:
    static int OnTrace(unsigned type, void *ctx, void *p, void *x);
    sqlite3 *conn_;
    std::vector<std::string> lines_;
    std::vector<int> runs_;
};

// The store world with the store of its ext4 volume (ext, volStore) open in
// store_, logs and error state cleared.
class StoreTest : public StoreWorld {
protected:
    void SetUp() override;
    void TearDown() override;

    ORVAQuotaDB store_;
};

}  // namespace storetest

#endif
