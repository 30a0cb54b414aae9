// The quota store through the library: Modify batches, the largest quota of a
// list of groups, and the query of one row, on the volume store of a plain
// directory volume. A batch is one transaction, so its cost should be one
// commit plus a small share per entry; the group list is one statement and one
// step whatever its length.
//
// Beside each measured path is its floor: the cheapest sound way to do the
// same work on the same store file with the same statements, issued directly
// on the store's own connection. A batch: the write statement prepared once
// and bound by index in one transaction (and, reported, the same on a table
// without the schema's second index). A one-row query: the statement prepared
// once and stepped inside one read transaction. The group maximum: the
// one-row statement prepared once and stepped per gid inside one read
// transaction (and, reported, one statement over json_each). The table runner
// sets each path and its floor side by side.
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_world.h"
#include "orvaquota_db.h"
#include "orvastoragecore.h"

namespace {

using Batch = std::map<unsigned int, unsigned long long>;

constexpr unsigned int kFirstId = 1000;
constexpr unsigned int kTableRows = 10000;

// Opens the volume store after removing what an earlier benchmark left, so
// every benchmark starts from an empty store.
bool OpenFreshStore(ORVAQuotaDB &db, benchmark::State &state) {
    const std::string mount = orvabench::VolumeMount();
    unlink((mount + "/orvaquota.db").c_str());
    unlink((mount + "/orvaquota.db-journal").c_str());
    ORVAVOLInfo vol;
    if (ORVAMountVolInfoGet(mount.c_str(), &vol) < 0) {
        state.SkipWithError("the platform does not know the volume");
        return false;
    }
    if (!db.Open(&vol)) {
        state.SkipWithError("cannot open the volume store");
        return false;
    }
    return true;
}

// A quota that differs from row to row, never 0.
unsigned long long QuotaOf(unsigned int i) { return 1 + (i * 7919ULL) % 100003; }

// Two batches of n entries over the same ids, used in turn. Writes: each
// rewrites every row with a new value. Mixed: each writes half of the ids and
// deletes the other half, the halves swapping from one batch to the next, so
// every delete after the first batch removes a row and every batch ends with a
// VACUUM. A batch of one entry thus alternates one write and one delete.
void MakeBatches(unsigned int n, bool mixed, Batch out[2]) {
    for (unsigned int i = 0; i < n; ++i) {
        if (mixed) {
            out[0][kFirstId + i] = (i % 2 == 0) ? QuotaOf(i) : 0;
            out[1][kFirstId + i] = (i % 2 == 0) ? 0 : QuotaOf(i);
        } else {
            out[0][kFirstId + i] = QuotaOf(i);
            out[1][kFirstId + i] = QuotaOf(i) + 1;
        }
    }
}

void RunModify(benchmark::State &state, bool mixed) {
    const unsigned int n = static_cast<unsigned int>(state.range(0));
    ORVAQuotaDB db;
    if (!OpenFreshStore(db, state)) return;
    Batch batches[2];
    MakeBatches(n, mixed, batches);

    size_t turn = 0;
    for (auto _ : state) {
        if (db.Modify(ORVAQuotaDB::DB_TABLE_USER, batches[turn % 2]) != 0) {
            state.SkipWithError("Modify failed");
            break;
        }
        ++turn;
    }
    if (state.error_occurred()) return;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);

    // The store must hold the last batch: its first entry, written or deleted.
    const unsigned long long want = batches[(turn - 1) % 2].begin()->second;
    unsigned long long got = 0;
    if (db.Query(ORVAQuotaDB::DB_TABLE_USER, kFirstId, got) < 0 || got != want) {
        state.SkipWithError("the store does not hold the last batch");
    }
}

void BM_ModifyWrite(benchmark::State &state) { RunModify(state, false); }
void BM_ModifyMixed(benchmark::State &state) { RunModify(state, true); }

// The floor of a batch of writes, the cheapest sound form of the same work:
// BEGIN, the store's write statement prepared once, its parameters' indexes
// looked up once, then per entry a reset, two binds by index and a step,
// COMMIT.
bool RawWriteBatch(sqlite3 *db, const Batch &batch) {
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    sqlite3_stmt *stmt = nullptr;
    bool ok = sqlite3_prepare_v2(db, "REPLACE INTO user_quota VALUES(@id, @quota_mb);", -1,
                                 &stmt, nullptr) == SQLITE_OK;
    const int idIdx = ok ? sqlite3_bind_parameter_index(stmt, "@id") : 0;
    const int quotaIdx = ok ? sqlite3_bind_parameter_index(stmt, "@quota_mb") : 0;
    ok = ok && idIdx != 0 && quotaIdx != 0;
    for (auto it = batch.begin(); ok && it != batch.end(); ++it) {
        sqlite3_reset(stmt);
        ok = sqlite3_bind_int64(stmt, idIdx, it->first) == SQLITE_OK &&
             sqlite3_bind_int64(stmt, quotaIdx, static_cast<sqlite3_int64>(it->second)) ==
                 SQLITE_OK &&
             sqlite3_step(stmt) == SQLITE_DONE;
    }
    sqlite3_finalize(stmt);
    if (ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

void BM_ModifyWriteRaw(benchmark::State &state) {
    const unsigned int n = static_cast<unsigned int>(state.range(0));
    ORVAQuotaDB db;
    if (!OpenFreshStore(db, state)) return;
    Batch batches[2];
    MakeBatches(n, false, batches);

    size_t turn = 0;
    for (auto _ : state) {
        if (!RawWriteBatch(db.db, batches[turn % 2])) {
            state.SkipWithError("the raw batch failed");
            break;
        }
        ++turn;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// The same floor on a database beside the store whose table has no second
// index: the store's schema keeps a unique index on the id, which is already
// the table's key, so every write there updates two b-trees. What that costs.
void BM_ModifyWriteNoIndex(benchmark::State &state) {
    const unsigned int n = static_cast<unsigned int>(state.range(0));
    const std::string path = orvabench::VolumeMount() + "/one_index.db";
    unlink(path.c_str());
    unlink((path + "-journal").c_str());
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK ||
        sqlite3_exec(db,
                     "CREATE TABLE user_quota(id INTEGER PRIMARY KEY, quota_mb INTEGER NOT NULL);",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        state.SkipWithError("cannot make the database without the second index");
        return;
    }
    Batch batches[2];
    MakeBatches(n, false, batches);
    size_t turn = 0;
    for (auto _ : state) {
        if (!RawWriteBatch(db, batches[turn % 2])) {
            state.SkipWithError("the raw batch failed");
            break;
        }
        ++turn;
    }
    sqlite3_close_v2(db);
    unlink(path.c_str());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

// An empty store with kTableRows rows in table, ids from kFirstId.
bool FillStore(ORVAQuotaDB &db, ORVAQuotaDB::DB_TABLE table, benchmark::State &state) {
    if (!OpenFreshStore(db, state)) return false;
    Batch rows;
    for (unsigned int i = 0; i < kTableRows; ++i) rows[kFirstId + i] = QuotaOf(i);
    if (db.Modify(table, rows) != 0) {
        state.SkipWithError("cannot fill the store");
        return false;
    }
    return true;
}

// The group benchmarks' world: a store filled by FillStore with group rows,
// state.range(0) distinct gids spread over them (7919 is prime to the table's
// size) and the largest of their quotas.
struct GroupCase {
    ORVAQuotaDB db;
    unsigned int n = 0;
    std::list<unsigned int> gids;
    unsigned long long want = 0;

    bool Ready(benchmark::State &state) {
        n = static_cast<unsigned int>(state.range(0));
        if (!FillStore(db, ORVAQuotaDB::DB_TABLE_GROUP, state)) return false;
        for (unsigned int i = 0; i < n; ++i) {
            const unsigned int row = (i * 7919U) % kTableRows;
            gids.push_back(kFirstId + row);
            want = std::max(want, QuotaOf(row));
        }
        return true;
    }
};

void BM_GetGrpQuotaList(benchmark::State &state) {
    GroupCase c;
    if (!c.Ready(state)) return;
    unsigned long long got = 0;
    if (c.db.GetGrpQuota(c.gids, got) != 0 || got != c.want) {
        state.SkipWithError("GetGrpQuota gives a wrong maximum");
        return;
    }

    for (auto _ : state) {
        if (c.db.GetGrpQuota(c.gids, got) != 0) {
            state.SkipWithError("GetGrpQuota failed");
            break;
        }
        benchmark::DoNotOptimize(got);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * c.n);
}

// A read transaction held over a whole run of statements: one shared lock of
// the store for all of them instead of one per statement.
struct ReadTransaction {
    sqlite3 *db;
    bool ok;
    explicit ReadTransaction(sqlite3 *d)
        : db(d), ok(sqlite3_exec(d, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) {}
    ~ReadTransaction() {
        if (ok) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
};

// The floor of the group maximum: the one-row statement of the group table
// prepared once, stepped once per gid inside one read transaction, the
// maximum taken here.
void BM_GetGrpQuotaPerGidPrepared(benchmark::State &state) {
    GroupCase c;
    if (!c.Ready(state)) return;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(c.db.db, "SELECT quota_mb FROM group_quota WHERE id == ?;", -1, &stmt,
                           nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot prepare the one-row statement");
        return;
    }
    {
        ReadTransaction txn(c.db.db);
        for (auto _ : state) {
            unsigned long long max = 0;
            for (unsigned int gid : c.gids) {
                sqlite3_reset(stmt);
                if (sqlite3_bind_int64(stmt, 1, gid) != SQLITE_OK) break;
                const int rc = sqlite3_step(stmt);
                if (rc == SQLITE_ROW) {
                    max = std::max(max, static_cast<unsigned long long>(
                                            sqlite3_column_int64(stmt, 0)));
                } else if (rc != SQLITE_DONE) {
                    break;
                }
            }
            if (!txn.ok || max != c.want) {
                state.SkipWithError("the prepared statement gives a wrong maximum");
                break;
            }
        }
    }
    sqlite3_finalize(stmt);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * c.n);
}

// Another form of one statement for any number of gids: the list as one JSON
// array bound to one parameter, prepared once. The array's text is made in
// every call, as a caller would have to.
void BM_GetGrpQuotaJsonEach(benchmark::State &state) {
    GroupCase c;
    if (!c.Ready(state)) return;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(c.db.db,
                           "SELECT MAX(quota_mb) FROM group_quota WHERE id IN "
                           "(SELECT value FROM json_each(?));",
                           -1, &stmt, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot prepare the json_each statement");
        return;
    }
    std::string list;
    for (auto _ : state) {
        list = "[";
        for (unsigned int gid : c.gids) {
            if (list.size() > 1) list += ',';
            list += std::to_string(gid);
        }
        list += ']';
        sqlite3_reset(stmt);
        const bool ok = sqlite3_bind_text(stmt, 1, list.data(), static_cast<int>(list.size()),
                                          SQLITE_STATIC) == SQLITE_OK &&
                        sqlite3_step(stmt) == SQLITE_ROW;
        const unsigned long long got =
            ok ? static_cast<unsigned long long>(sqlite3_column_int64(stmt, 0)) : 0;
        if (got != c.want) {
            state.SkipWithError("the json_each statement gives a wrong maximum");
            break;
        }
    }
    sqlite3_finalize(stmt);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * c.n);
}

// What a caller without the list form would do: one Query per gid.
void BM_GetGrpQuotaPerGid(benchmark::State &state) {
    GroupCase c;
    if (!c.Ready(state)) return;

    for (auto _ : state) {
        unsigned long long max = 0;
        for (unsigned int gid : c.gids) {
            unsigned long long value = 0;
            if (c.db.Query(ORVAQuotaDB::DB_TABLE_GROUP, gid, value) < 0) {
                state.SkipWithError("Query failed");
                break;
            }
            max = std::max(max, value);
        }
        if (state.error_occurred()) break;
        if (max != c.want) {
            state.SkipWithError("the queries give a wrong maximum");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * c.n);
}

void BM_QueryOneRow(benchmark::State &state) {
    ORVAQuotaDB db;
    if (!FillStore(db, ORVAQuotaDB::DB_TABLE_USER, state)) return;

    unsigned int i = 0;
    for (auto _ : state) {
        unsigned long long got = 0;
        if (db.Query(ORVAQuotaDB::DB_TABLE_USER, kFirstId + i, got) != 1) {
            state.SkipWithError("Query misses a row");
            break;
        }
        benchmark::DoNotOptimize(got);
        i = (i + 1) % kTableRows;
    }
}

// The floor of a one-row query: the statement prepared once and stepped for
// one row after another inside one read transaction, so that neither the
// prepare nor the store's lock is paid per query.
void BM_QueryOneRowPrepared(benchmark::State &state) {
    ORVAQuotaDB db;
    if (!FillStore(db, ORVAQuotaDB::DB_TABLE_USER, state)) return;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db.db, "SELECT quota_mb FROM user_quota WHERE id == @id;", -1, &stmt,
                           nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot prepare the one-row statement");
        return;
    }
    const int idx = sqlite3_bind_parameter_index(stmt, "@id");
    {
        ReadTransaction txn(db.db);
        unsigned int i = 0;
        for (auto _ : state) {
            sqlite3_reset(stmt);
            const bool ok = txn.ok && idx != 0 &&
                            sqlite3_bind_int64(stmt, idx, kFirstId + i) == SQLITE_OK &&
                            sqlite3_step(stmt) == SQLITE_ROW;
            const unsigned long long got =
                ok ? static_cast<unsigned long long>(sqlite3_column_int64(stmt, 0)) : 0;
            if (got != QuotaOf(i)) {
                state.SkipWithError("the prepared query misses a row");
                break;
            }
            i = (i + 1) % kTableRows;
        }
    }
    sqlite3_finalize(stmt);
}

}  // namespace

BENCHMARK(BM_ModifyWrite)->ArgName("entries")->Arg(1)->Arg(100)->Arg(10000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModifyMixed)->ArgName("entries")->Arg(1)->Arg(100)->Arg(10000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModifyWriteRaw)->ArgName("entries")->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ModifyWriteNoIndex)->ArgName("entries")->Arg(10000)->Unit(benchmark::kMicrosecond);
// 900 is near the longest list the statement can hold: SQLite's expression
// depth limit of 1000 makes the prepare fail from 1000 gids on.
BENCHMARK(BM_GetGrpQuotaList)->ArgName("gids")->Arg(1)->Arg(10)->Arg(100)->Arg(900)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetGrpQuotaPerGid)->ArgName("gids")->Arg(900)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetGrpQuotaPerGidPrepared)->ArgName("gids")->Arg(900)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetGrpQuotaJsonEach)->ArgName("gids")->Arg(900)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryOneRow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QueryOneRowPrepared)->Unit(benchmark::kMicrosecond);
