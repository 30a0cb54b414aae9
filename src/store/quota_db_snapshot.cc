// Reading both tables of an open store into memory (quota_db_snapshot.h).

#include "store/quota_db_snapshot.h"

#include <stdint.h>

#include <sqlite3.h>

#include <algorithm>
#include <new>

#include "orvaquota_db.h"
#include "store/sqlite_holders.h"

namespace orva {

namespace {

// The columns by name, as the one-row query and the group maximum read them.
constexpr const char kSelectUsers[] = "SELECT id, quota_mb FROM user_quota";
constexpr const char kSelectGroups[] = "SELECT id, quota_mb FROM group_quota";

bool ById(const std::pair<unsigned int, unsigned long long> &a,
          const std::pair<unsigned int, unsigned long long> &b) {
    return a.first < b.first;
}

// One table into rows, sorted by id; budget is what is left of maxRows, and
// every row read counts against it, also one that is left out.
StoreSnapshot::Load ReadTable(sqlite3 *db, const char *sql, StoreSnapshot::Rows &rows,
                              size_t &budget) {
    SqliteStmt stmt;
    if (sqlite3_prepare_v2(db, sql, -1, stmt.out(), nullptr) != SQLITE_OK) {
        return StoreSnapshot::Load::kFailed;
    }
    for (;;) {
        const int rc = sqlite3_step(stmt.get());
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) return StoreSnapshot::Load::kFailed;
        if (budget == 0) return StoreSnapshot::Load::kTooLarge;
        --budget;
        // The store's queries compare ids as integers and read quotas as
        // 64-bit integers; a text, real, blob or null in either column could
        // compare or convert differently from anything held here.
        if (sqlite3_column_type(stmt.get(), 0) != SQLITE_INTEGER ||
            sqlite3_column_type(stmt.get(), 1) != SQLITE_INTEGER) {
            return StoreSnapshot::Load::kIrregular;
        }
        const sqlite3_int64 id = sqlite3_column_int64(stmt.get(), 0);
        const sqlite3_int64 quota = sqlite3_column_int64(stmt.get(), 1);
        // The group maximum orders quotas as signed numbers, the reader hands
        // them out unsigned; only for quotas of 0 and more do the two agree.
        if (quota < 0) return StoreSnapshot::Load::kIrregular;
        // Ids are bound zero-extended from an unsigned int, so a row outside
        // 0..4294967295 is never any uid's or gid's row. Cutting it to 32 bits
        // would hand it to another user.
        if (id < 0 || id > static_cast<sqlite3_int64>(UINT32_MAX)) continue;
        rows.emplace_back(static_cast<unsigned int>(id), static_cast<unsigned long long>(quota));
    }
    // A table with an integer primary key comes in id order already.
    if (!std::is_sorted(rows.begin(), rows.end(), ById)) {
        std::sort(rows.begin(), rows.end(), ById);
    }
    // An id twice (a table without its key): which row a one-row query gives
    // is up to SQLite's plan.
    for (size_t i = 1; i < rows.size(); ++i) {
        if (rows[i].first == rows[i - 1].first) return StoreSnapshot::Load::kIrregular;
    }
    return StoreSnapshot::Load::kRead;
}

// Ends the read transaction it began on every way out. A read transaction
// changes nothing, so how it ends does not matter; the connection must only be
// left outside it.
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3 *db) : db_(db) {}
    ~ReadTransaction() {
        if (!begun_) return;
        if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    ReadTransaction(const ReadTransaction &) = delete;
    ReadTransaction &operator=(const ReadTransaction &) = delete;
    // False when a transaction should have begun and did not.
    bool Begin() {
        // A transaction the connection is in already holds one picture of both
        // tables; it is not ours to end.
        if (sqlite3_get_autocommit(db_) == 0) return true;
        begun_ = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
        return begun_;
    }

private:
    sqlite3 *db_;
    bool begun_ = false;
};

}  // namespace

StoreSnapshot::Load StoreSnapshot::Read(ORVAQuotaDB &store, size_t maxRows) {
    users_.clear();
    groups_.clear();
    if (!store.opened || store.db == nullptr) return Load::kFailed;

    Load result = Load::kFailed;
    try {
        ReadTransaction txn(store.db);
        if (!txn.Begin()) return Load::kFailed;
        size_t budget = maxRows;
        result = ReadTable(store.db, kSelectUsers, users_, budget);
        if (result == Load::kRead) result = ReadTable(store.db, kSelectGroups, groups_, budget);
    } catch (const std::bad_alloc &) {
        result = Load::kFailed;
    }
    if (result != Load::kRead) {
        users_.clear();
        groups_.clear();
    }
    return result;
}

int StoreSnapshot::UserRow(unsigned int uid, unsigned long long &value) const {
    const auto it = std::lower_bound(users_.begin(), users_.end(),
                                     std::make_pair(uid, 0ULL), ById);
    if (it != users_.end() && it->first == uid) {
        value = it->second;
        return 1;
    }
    value = 0;
    return 0;
}

unsigned long long StoreSnapshot::GroupMax(const std::list<unsigned int> &gids) const {
    // Every quota held is 0 or more, so a group without a row (0) never
    // outweighs one with a row, and no row at all gives 0.
    unsigned long long largest = 0;
    for (unsigned int gid : gids) {
        const auto it = std::lower_bound(groups_.begin(), groups_.end(),
                                         std::make_pair(gid, 0ULL), ById);
        if (it != groups_.end() && it->first == gid && it->second > largest) largest = it->second;
    }
    return largest;
}

}  // namespace orva
