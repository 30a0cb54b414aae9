// Iteration over the rows of a store with a caller's visitor.
#include <stdio.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "orvaquota_db.h"
#include "store_rows.h"

namespace {

using orvatest::ErrCode;
using orvatest::ErrReset;
using orvatest::Messages;
using storetest::PutRows;
using storetest::RawRows;
using Lines = std::vector<std::string>;
using Table = ORVAQuotaDB::DB_TABLE;

constexpr Table kUser = ORVAQuotaDB::DB_TABLE_USER;
constexpr Table kGroup = ORVAQuotaDB::DB_TABLE_GROUP;

// Records every row it is handed; answers the n-th call (from 1) with stopAt's
// answer, every other call with goOn.
class Recorder : public ORVAQuotaDB::Callback {
public:
    explicit Recorder(int stopAt = 0, int goOn = 0) : stopAt_(stopAt), goOn_(goOn) {}
    int Run(unsigned int id, unsigned long long quota) override {
        rows.emplace_back(id, quota);
        return static_cast<int>(rows.size()) == stopAt_ ? -1 : goOn_;
    }
    std::vector<std::pair<unsigned int, unsigned long long>> rows;

private:
    int stopAt_;
    int goOn_;
};

class ForEachTest : public storetest::StoreTest {};

TEST_F(ForEachTest, HandsEveryRowOfTheChosenTable) {
    // Rows with the largest uid and a quota beyond 32 bits come back whole.
    PutRows(volStore, "user_quota", {{1001, 500}, {1025, 1}, {4294967295LL, 1LL << 40}});
    PutRows(volStore, "group_quota", {{0, 9}, {2001, 200}});
    struct Case {
        Table table;
        std::map<unsigned int, unsigned long long> rows;
    } cases[] = {
        {kUser, {{1001, 500}, {1025, 1}, {4294967295u, 1ULL << 40}}},
        {kGroup, {{0, 9}, {2001, 200}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        ErrReset(0x4242);
        Recorder rec(0, 7);  // any answer of 0 or more goes on
        EXPECT_TRUE(store_.ForEach(c.table, rec));
        const std::map<unsigned int, unsigned long long> seen(rec.rows.begin(), rec.rows.end());
        EXPECT_EQ(seen, c.rows);
        EXPECT_EQ(rec.rows.size(), c.rows.size());
        EXPECT_EQ(ErrCode(), 0x4242);
    }
    EXPECT_EQ(Messages(), Lines{});
}

TEST_F(ForEachTest, NegativeAnswerStopsTheWalkWithSuccess) {
    PutRows(volStore, "user_quota", {{1001, 1}, {1002, 2}, {1003, 3}});
    Recorder rec(2);
    EXPECT_TRUE(store_.ForEach(kUser, rec));
    EXPECT_EQ(rec.rows.size(), 2u);
}

TEST_F(ForEachTest, EmptyTableCallsNothing) {
    Recorder rec;
    EXPECT_TRUE(store_.ForEach(kGroup, rec));
    EXPECT_TRUE(rec.rows.empty());
}

TEST_F(ForEachTest, RefusesBadTableAndClosedHandle) {
    PutRows(volStore, "user_quota", {{1001, 1}});
    ORVAQuotaDB closed;
    struct Case {
        const char *what;
        ORVAQuotaDB &store;
        Table table;
        int code;
    } cases[] = {
        {"table 2", store_, static_cast<Table>(2), 0x0D00},
        {"closed", closed, kUser, 0x2A00},
        {"closed, table 2", closed, static_cast<Table>(2), 0x2A00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ErrReset();
        Recorder rec;
        EXPECT_FALSE(c.store.ForEach(c.table, rec));
        EXPECT_EQ(ErrCode(), c.code);
        EXPECT_TRUE(rec.rows.empty());
    }
    EXPECT_EQ(Messages(), Lines{});
}

TEST_F(ForEachTest, GarbageStoreFailsAtPrepare) {
    ASSERT_TRUE(store_.Close());
    FILE *f = fopen(volStore.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("not a database at all, only some text standing where the header should be\n", f);
    fclose(f);
    ASSERT_TRUE(store_.Open(ext.mount));
    Recorder rec;
    EXPECT_FALSE(store_.ForEach(kUser, rec));
    EXPECT_EQ(ErrCode(), 0x2A00);
    EXPECT_EQ(Messages(), Lines{"Failed to prepare SELECT * FROM user_quota (file is not a database)"});
}

TEST_F(ForEachTest, RowThatCannotBeReadEndsTheWalkWith9900) {
    RawRows many;
    for (long long id = 1; id <= 2000; ++id) many[id] = id;
    PutRows(volStore, "user_quota", many);
    ASSERT_TRUE(store_.Close());
    ASSERT_TRUE(storetest::ZeroLastLeaf(volStore, "user_quota"));
    ASSERT_TRUE(store_.Open(ext.mount));

    Recorder rec;
    EXPECT_FALSE(store_.ForEach(kUser, rec));
    EXPECT_EQ(ErrCode(), 0x9900);
    // The rows before the damaged page were handed out, the rest not.
    EXPECT_GT(rec.rows.size(), 0u);
    EXPECT_LT(rec.rows.size(), many.size());
    EXPECT_EQ(Messages(), Lines{});
}

// Guards against ids cut to their low 32 bits (a row with id 4294969299 was
// handed on as uid 2003, which no query or change could then reach) and
// against negative or non-numeric quotas handed on as huge limits: such rows
// are passed over, each with a line that names neither as text.
TEST_F(ForEachTest, RowsWithoutAnIdOrAQuotaAreSkippedWithALine) {
    // The store's own schema takes any 64-bit id and any quota value.
    storetest::ExecSql(volStore, "INSERT INTO group_quota VALUES(4294969299, 7), (-1, 8), (2004, -5),"
                              " (2005, 'x'), (2006, 2.5), (2007, 300), (4294967295, 1);");
    // A table without the key's type, as a damaged or planted store may have
    // it, so that text, NULL and blobs stand in the id column as well.
    storetest::ExecSql(volStore, "DROP TABLE user_quota; CREATE TABLE user_quota(id, quota_mb);"
                              "INSERT INTO user_quota VALUES(1001, 500), ('abc', 9), (NULL, 3),"
                              " (X'00', 4), (1002, NULL), (1003, X'01'), ('1004', 6);");
    struct Case {
        Table table;
        std::map<unsigned int, unsigned long long> rows;
        Lines lines;
    } cases[] = {
        {kGroup,
         {{2007, 300}, {4294967295u, 1}},
         {"Skipped a row of group_quota with id -1 and quota 8",
          "Skipped a row of group_quota with id 2004 and quota -5",
          "Skipped a row of group_quota with id 2005 and quota (text)",
          "Skipped a row of group_quota with id 2006 and quota (real)",
          "Skipped a row of group_quota with id 4294969299 and quota 7"}},
        {kUser,
         {{1001, 500}},
         {"Skipped a row of user_quota with id (text) and quota 9",
          "Skipped a row of user_quota with id (null) and quota 3",
          "Skipped a row of user_quota with id (blob) and quota 4",
          "Skipped a row of user_quota with id 1002 and quota (null)",
          "Skipped a row of user_quota with id 1003 and quota (blob)",
          "Skipped a row of user_quota with id (text) and quota 6"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        orvatest::ClearLogs();
        ErrReset(0x4242);
        Recorder rec;
        EXPECT_TRUE(store_.ForEach(c.table, rec));
        const std::map<unsigned int, unsigned long long> seen(rec.rows.begin(), rec.rows.end());
        EXPECT_EQ(seen, c.rows);
        EXPECT_EQ(seen.count(2003), 0u);
        EXPECT_EQ(rec.rows.size(), c.rows.size());
        EXPECT_EQ(ErrCode(), 0x4242);
        EXPECT_EQ(Messages(), c.lines);
    }
}

}  // namespace
