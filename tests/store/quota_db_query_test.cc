// Store queries: one row, the largest of a set of groups, and a user's quota
// with the filesystem's usage, through the library, the platform stand-in and
// the simulated kernel.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "orva_holders.h"
#include "kernelsim.h"
#include "orvaquota.h"
#include "orvaquota_db.h"
#include "orvasdk.h"
#include "store_rows.h"
#include "store_faults.h"

namespace {

using orvatest::ErrCode;
using orvatest::ErrReset;
using orvatest::Messages;
using storetest::PutRows;
using storetest::RawRows;
using storetest::StatementLog;
using Lines = std::vector<std::string>;
using Table = ORVAQuotaDB::DB_TABLE;

constexpr Table kUser = ORVAQuotaDB::DB_TABLE_USER;
constexpr Table kGroup = ORVAQuotaDB::DB_TABLE_GROUP;
constexpr int kPoison = 0x4242;  // an error code no query may leave behind on success
constexpr unsigned long long kStale = 77;

const char *TableName(Table t) { return t == kUser ? "user_quota" : "group_quota"; }

class QueryTest : public storetest::StoreTest {
protected:
    void TearDown() override {
        storetest::ResetStoreFaults();
        StoreTest::TearDown();
    }
};

TEST_F(QueryTest, ReadsOneRowOfEitherTable) {
    // The same ids in both tables with different quotas: each query reads its own.
    PutRows(volStore, "user_quota", {{1001, 500}, {4294967295LL, 1LL << 40}});
    PutRows(volStore, "group_quota", {{1001, 900}, {4294967295LL, 3}});
    struct Case {
        Table table;
        unsigned int id;
        int result;
        unsigned long long value;
    } cases[] = {
        {kUser, 1001, 1, 500},
        {kGroup, 1001, 1, 900},
        {kUser, 1002, 0, 0},
        {kGroup, 1002, 0, 0},
        // The largest uid is a key of its own, not -1.
        {kUser, 4294967295u, 1, 1ULL << 40},
        {kGroup, 4294967295u, 1, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(TableName(c.table)) + " id " + std::to_string(c.id));
        ErrReset(kPoison);
        unsigned long long value = kStale;
        EXPECT_EQ(store_.Query(c.table, c.id, value), c.result);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(ErrCode(), kPoison);
    }
    EXPECT_EQ(Messages(), Lines{});
}

TEST_F(QueryTest, BindsTheIdToTheNamedParameter) {
    StatementLog log(store_.db);
    unsigned long long value = 0;
    store_.Query(kUser, 4294967295u, value);
    store_.GetGrpQuota(1001u, value);
    EXPECT_EQ(log.lines(), (Lines{"SELECT quota_mb FROM user_quota WHERE id == 4294967295;",
                                  "SELECT quota_mb FROM group_quota WHERE id == 1001;"}));
}

// Every reader refuses a closed handle with 0x2A00 and a table other than the
// two with 0x0D00, before it touches anything.
TEST_F(QueryTest, RefusesClosedHandleAndBadTable) {
    ORVAQuotaDB closed;
    const std::list<unsigned int> two{1, 2};
    unsigned long long value = kStale;
    ORVA_QUOTA record{};
    struct Case {
        const char *what;
        std::function<int()> call;
        int code;
    } cases[] = {
        {"Query closed", [&] { return closed.Query(kUser, 1001, value); }, 0x2A00},
        // A closed handle is refused before the table is looked at.
        {"Query closed, table 2", [&] { return closed.Query(static_cast<Table>(2), 1001, value); },
         0x2A00},
        {"GetGrpQuota closed", [&] { return closed.GetGrpQuota(1001u, value); }, 0x2A00},
        {"GetGrpQuota list closed", [&] { return closed.GetGrpQuota(two, value); }, 0x2A00},
        {"GetUsrQuota closed", [&] { return closed.GetUsrQuota(1026, record, nullptr); }, 0x2A00},
        {"Query table 2", [&] { return store_.Query(static_cast<Table>(2), 1001, value); }, 0x0D00},
        {"Query table -1", [&] { return store_.Query(static_cast<Table>(-1), 1001, value); }, 0x0D00},
        {"GetGrpQuota empty list", [&] { return store_.GetGrpQuota(std::list<unsigned int>{}, value); },
         0x0D00},
        // A closed handle is refused before the user is looked at.
        {"CalculateGrpQuota closed",
         [&] { return closed.CalculateGrpQuota(nullptr, value) ? 0 : -1; },
         0x2A00},
        {"CalculateGrpQuota null user",
         [&] { return store_.CalculateGrpQuota(nullptr, value) ? 0 : -1; },
         0x0D00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ErrReset();
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(ErrCode(), c.code);
        EXPECT_EQ(value, kStale);
    }
    EXPECT_EQ(Messages(), Lines{});
}

// The one-row query logs a bind it cannot make and sets no code; the group
// list sets 0x2A00. Neither reads a row.
TEST_F(QueryTest, BindFailures) {
    PutRows(volStore, "group_quota", {{100, 1}, {200, 2}, {300, 3}});
    PutRows(volStore, "user_quota", {{1001, 5}});
    const std::list<unsigned int> three{100, 200, 300};
    unsigned long long value = kStale;
    struct Case {
        const char *what;
        std::function<void()> arm;
        std::function<int()> call;
        int code;
        std::string line;
    } cases[] = {
        {"Query, parameter missing", [] { storetest::HideParameter("@id"); },
         [&] { return store_.Query(kUser, 1001, value); }, kPoison,
         "Failed to bind id=1001 with idx=0 (err=0)"},
        {"Query, bind refused", [] { storetest::FailBindOf(1001, SQLITE_RANGE); },
         [&] { return store_.Query(kUser, 1001, value); }, kPoison,
         "Failed to bind id=1001 with idx=1 (err=25)"},
        {"one group, bind refused", [] { storetest::FailBindOf(200, SQLITE_RANGE); },
         [&] { return store_.GetGrpQuota(200u, value); }, kPoison,
         "Failed to bind id=200 with idx=1 (err=25)"},
        {"group list, bind refused", [] { storetest::FailBindOf(200, SQLITE_RANGE); },
         [&] { return store_.GetGrpQuota(three, value); }, 0x2A00,
         "Failed to bind id=200 with idx=2 (err=25)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvatest::ClearLogs();
        ErrReset(kPoison);
        c.arm();
        EXPECT_EQ(c.call(), -1);
        storetest::ResetStoreFaults();
        EXPECT_EQ(ErrCode(), c.code);
        EXPECT_EQ(value, kStale);
        EXPECT_EQ(Messages(), Lines{c.line});
    }
}

TEST_F(QueryTest, StatementThatCannotBePreparedFailsWith2A00) {
    storetest::ExecSql(volStore, "DROP TABLE user_quota");
    ASSERT_TRUE(store_.Close());
    ASSERT_TRUE(store_.Open(ext.mount));
    unsigned long long value = kStale;
    EXPECT_EQ(store_.Query(kUser, 1001, value), -1);
    EXPECT_EQ(ErrCode(), 0x2A00);
    EXPECT_EQ(value, kStale);
    EXPECT_EQ(Messages(), Lines{"Failed to prepare SELECT quota_mb FROM user_quota WHERE id == @id; "
                                "(no such table: user_quota)"});
}

TEST_F(QueryTest, GarbageStoreFailsAtPrepare) {
    ASSERT_TRUE(store_.Close());
    FILE *f = fopen(volStore.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("this is no database, just text that fills the first page of a file\n", f);
    fclose(f);
    ASSERT_TRUE(store_.Open(ext.mount));  // the header is read on first use only
    unsigned long long value = kStale;
    EXPECT_EQ(store_.GetGrpQuota(std::list<unsigned int>{1, 2}, value), -1);
    EXPECT_EQ(ErrCode(), 0x2A00);
    EXPECT_EQ(Messages(), Lines{"Failed to prepare SELECT MAX(quota_mb) FROM group_quota WHERE id == "
                                "? OR id == ? (file is not a database)"});
}

// Guards against a row that cannot be read passing for "no row", which would
// let the effective quota fall back to the groups or to no limit.
TEST_F(QueryTest, UnreadableRowIsAFailureNotAMissingRow) {
    RawRows many;
    for (sqlite3_int64 id = 1; id <= 2000; ++id) many[id] = id * 10;
    PutRows(volStore, "user_quota", many);
    PutRows(volStore, "group_quota", many);
    ASSERT_TRUE(store_.Close());
    ASSERT_TRUE(storetest::ZeroLastLeaf(volStore, "user_quota"));
    ASSERT_TRUE(storetest::ZeroLastLeaf(volStore, "group_quota"));
    ASSERT_TRUE(store_.Open(ext.mount));

    unsigned long long value = kStale;
    EXPECT_EQ(store_.Query(kUser, 1, value), 1);  // an intact page still reads
    EXPECT_EQ(value, 10u);

    ErrReset();
    EXPECT_EQ(store_.Query(kUser, 2000, value), -1);
    EXPECT_EQ(ErrCode(), 0x2A00);
    ErrReset();
    EXPECT_EQ(store_.GetGrpQuota(std::list<unsigned int>{1, 2000}, value), -1);
    EXPECT_EQ(ErrCode(), 0x2A00);
    EXPECT_EQ(Messages(),
              (Lines{"Failed to step SELECT quota_mb FROM user_quota WHERE id == @id; "
                     "(database disk image is malformed)",
                     "Failed to step SELECT MAX(quota_mb) FROM group_quota WHERE id == ? OR id == ? "
                     "(database disk image is malformed)"}));
}

TEST_F(QueryTest, LargestQuotaOfAGroupList) {
    PutRows(volStore, "group_quota", {{200, 700}, {300, 150}, {0, 20}});
    struct Case {
        std::list<unsigned int> gids;
        unsigned long long value;
    } cases[] = {
        {{100, 200, 300}, 700},
        {{300, 100}, 150},
        {{100, 400}, 0},            // no listed group has a row
        {{200, 200}, 700},          // a repeated gid changes nothing
        {{300, 300, 100, 300}, 150},
        {{100}, 0},                 // one gid: the one-row query
        {{300}, 150},
        {{0, 100}, 20},             // gid 0 is a key like any other
    };
    for (const Case &c : cases) {
        std::string name;
        for (unsigned int g : c.gids) name += std::to_string(g) + " ";
        SCOPED_TRACE(name);
        ErrReset(kPoison);
        unsigned long long value = kStale;
        EXPECT_EQ(store_.GetGrpQuota(c.gids, value), 0);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(ErrCode(), kPoison);
    }
    EXPECT_EQ(Messages(), Lines{});
}

// Guards against a negative or non-numeric stored quota read as a huge limit
// (or as none): the row is unusable, the query fails with a line, and the
// value is 0. A row whose id is beyond 32 bits is no other user's row.
TEST_F(QueryTest, StoredValueThatIsNoQuotaFailsTheQuery) {
    storetest::ExecSql(volStore,
                       "INSERT INTO user_quota VALUES(1002, -5), (1003, 'x'), (1004, 2.5),"
                       " (4294969299, 7);"
                       "INSERT INTO group_quota VALUES(200, 700), (300, -5), (400, 'x');");
    struct Case {
        const char *what;
        std::function<int(unsigned long long &)> call;
        int result;
        const char *line;  // null: none, and the error state untouched
    } cases[] = {
        {"negative", [&](unsigned long long &v) { return store_.Query(kUser, 1002, v); }, -1,
         "Invalid quota -5 of id=1002 in user_quota"},
        {"text", [&](unsigned long long &v) { return store_.Query(kUser, 1003, v); }, -1,
         "Invalid quota (text) of id=1003 in user_quota"},
        {"real", [&](unsigned long long &v) { return store_.Query(kUser, 1004, v); }, -1,
         "Invalid quota (real) of id=1004 in user_quota"},
        {"low 32 bits of a longer id", [&](unsigned long long &v) { return store_.Query(kUser, 2003, v); },
         0, nullptr},
        {"negative group", [&](unsigned long long &v) { return store_.GetGrpQuota(300u, v); }, -1,
         "Invalid quota -5 of id=300 in group_quota"},
        {"largest is negative",
         [&](unsigned long long &v) { return store_.GetGrpQuota(std::list<unsigned int>{300, 100}, v); },
         -1, "Invalid quota -5 as the largest of 2 groups in group_quota"},
        // Text sorts above every number, so it hides the valid 700.
        {"largest is text",
         [&](unsigned long long &v) { return store_.GetGrpQuota(std::list<unsigned int>{200, 400}, v); },
         -1, "Invalid quota (text) as the largest of 2 groups in group_quota"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvatest::ClearLogs();
        ErrReset(kPoison);
        unsigned long long value = kStale;
        EXPECT_EQ(c.call(value), c.result);
        EXPECT_EQ(value, 0u);
        EXPECT_EQ(ErrCode(), c.line != nullptr ? 0x2A00 : kPoison);
        EXPECT_EQ(Messages(), c.line != nullptr ? Lines{c.line} : Lines{});
    }
    // A smaller negative beside a valid quota is no limit anyone gets.
    unsigned long long value = kStale;
    EXPECT_EQ(store_.GetGrpQuota(std::list<unsigned int>{200, 300}, value), 0);
    EXPECT_EQ(value, 700u);
}

TEST_F(QueryTest, GroupListIsOneStatementWithOneParameterPerEntry) {
    StatementLog log(store_.db);
    unsigned long long value = 0;
    ASSERT_EQ(store_.GetGrpQuota(std::list<unsigned int>{300, 4294967295u, 300}, value), 0);
    ASSERT_EQ(store_.GetGrpQuota(std::list<unsigned int>{42}, value), 0);
    EXPECT_EQ(log.lines(),
              (Lines{"SELECT MAX(quota_mb) FROM group_quota WHERE id == 300 OR id == 4294967295 "
                     "OR id == 300",
                     "SELECT quota_mb FROM group_quota WHERE id == 42;"}));
}

TEST_F(QueryTest, GroupListBeyondTheParameterLimitFailsAtPrepare) {
    // The connection's own limit, lowered so that the boundary is cheap to reach.
    sqlite3_limit(store_.db, SQLITE_LIMIT_VARIABLE_NUMBER, 8);
    unsigned long long value = kStale;
    EXPECT_EQ(store_.GetGrpQuota(std::list<unsigned int>(8, 5), value), 0);
    EXPECT_EQ(value, 0u);
    ErrReset();
    value = kStale;
    EXPECT_EQ(store_.GetGrpQuota(std::list<unsigned int>(9, 5), value), -1);
    EXPECT_EQ(ErrCode(), 0x2A00);
    EXPECT_EQ(value, kStale);
    std::string sql = "SELECT MAX(quota_mb) FROM group_quota WHERE id == ?";
    for (int i = 1; i < 9; ++i) sql += " OR id == ?";
    EXPECT_EQ(Messages(), Lines{"Failed to prepare " + sql + " (too many SQL variables)"});
}

TEST_F(QueryTest, GroupListBeyondSqlitesBuiltInLimitFailsAtPrepare) {
    // The library sets no limit of its own: a list one longer than the most
    // parameters this SQLite takes reaches SQLite and fails there.
    const int limit = sqlite3_limit(store_.db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    ASSERT_GT(limit, 0);
    unsigned long long value = kStale;
    EXPECT_EQ(store_.GetGrpQuota(std::list<unsigned int>(static_cast<size_t>(limit) + 1, 7), value),
              -1);
    EXPECT_EQ(ErrCode(), 0x2A00);
    const Lines lines = Messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Failed to prepare SELECT MAX(quota_mb) FROM group_quota WHERE id == ? "
                             "OR id == ? OR id == ?",
                             0),
              0u);
}

// GetUsrQuota over both kinds of store, with the usage from the simulated
// kernel and the groups from the platform's user database.
class UsrQuotaTest : public storetest::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        AddUser("alice", kAlice, 100);
        AddUser("bob", kBob, 0);  // primary group root, gid 0
        AddGroup("users", 100);
        AddGroup("small", 2001, {"alice"});
        AddGroup("big", 2002, {"alice", "bob"});
        AddGroup("norow", 2003, {"alice"});
        orvatest::ClearLogs();
        ErrReset();
    }
    void TearDown() override {
        storetest::ResetGroupLists();
        StoreTest::TearDown();
    }

    void PutKernelQuota(unsigned int uid, uint64_t limitKB, uint64_t usedBytes) {
        ksim_dqblk rec{};
        rec.dqb_bhardlimit = limitKB;
        rec.dqb_bsoftlimit = limitKB;
        rec.dqb_curspace = usedBytes;
        ASSERT_EQ(ksim_quota_put(ext.dev.c_str(), uid, &rec), 0);
    }

    static constexpr unsigned int kAlice = 1026;
    static constexpr unsigned int kBob = 1027;
    static constexpr uint64_t kUsed = 1610612736;  // 1.5 GB
};

TEST_F(UsrQuotaTest, VolumeStoreGivesKernelUsageAndOwnRow) {
    PutRows(volStore, "user_quota", {{kAlice, 2048}});
    PutKernelQuota(kAlice, 1048576, kUsed);  // the kernel holds 1 GB
    PutKernelQuota(kBob, 1048576, 4096);

    ORVA_QUOTA record{};
    record.usedLogical = kStale;
    ASSERT_EQ(store_.GetUsrQuota(kAlice, record, nullptr), 0);
    EXPECT_EQ(record.quota, 2048.0f);  // the store's value, not the kernel's 1024
    EXPECT_EQ(record.used, kUsed);
    EXPECT_EQ(record.usedLogical, kStale);

    // Without a row the quota is 0 whatever limit the filesystem holds.
    ASSERT_EQ(store_.GetUsrQuota(kBob, record, nullptr), 0);
    EXPECT_EQ(record.quota, 0.0f);
    EXPECT_EQ(record.used, 4096u);
    EXPECT_EQ(Messages(), Lines{});
}

// Guards against reading the usage by the share's own path: an encrypted
// share's usage lies in the directory of its plain contents, which only the
// share directory resolution gives.
TEST_F(UsrQuotaTest, ShareStoreGivesBtrfsUsageAndOwnRow) {
    const Volume btrfs = AddVolume("vol2", "btrfs");
    for (bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted share" : "plain share");
        const Share share = AddShare(encrypted ? "vault" : "music", btrfs, true, encrypted);
        ksim_usrquota usage{};
        usage.used_bytes = 3 * 1048576;
        usage.limit_bytes = 100 * 1048576;
        const std::string subvol = encrypted ? share.plainPath : share.path;
        ASSERT_EQ(ksim_btrfs_usr_put(subvol.c_str(), kAlice, &usage), 0);

        ORVAQuotaDB shareStore;
        ASSERT_TRUE(shareStore.Open(share.path));
        ASSERT_NE(shareStore.share, nullptr);
        ASSERT_EQ(shareStore.Modify(kUser, kAlice, 512), 0);

        ORVA_QUOTA record{};
        ASSERT_EQ(shareStore.GetUsrQuota(kAlice, record, nullptr), 0);
        EXPECT_EQ(record.quota, 512.0f);
        EXPECT_EQ(record.used, 3u * 1048576);
        EXPECT_EQ(Messages(), Lines{});
    }
}

TEST_F(UsrQuotaTest, GroupValueIsTheLargestGroupQuotaEvenBelowTheOwnRow) {
    PutRows(volStore, "user_quota", {{kAlice, 900}});
    PutRows(volStore, "group_quota", {{2001, 200}, {2002, 700}, {0, 800}});
    PutKernelQuota(kAlice, 0, 1);
    PutKernelQuota(kBob, 0, 1);

    ORVA_QUOTA record{};
    unsigned long long group = kStale;
    ASSERT_EQ(store_.GetUsrQuota(kAlice, record, &group), 0);
    EXPECT_EQ(record.quota, 900.0f);
    EXPECT_EQ(group, 700u);  // the groups' maximum; the own row of 900 does not enter it

    // bob's primary group is gid 0, whose row is larger than his other group's.
    group = kStale;
    ASSERT_EQ(store_.GetUsrQuota(kBob, record, &group), 0);
    EXPECT_EQ(record.quota, 0.0f);
    EXPECT_EQ(group, 800u);
    EXPECT_EQ(Messages(), Lines{});
}

TEST_F(UsrQuotaTest, GroupEntriesAreReadAsLeadingDecimalDigits) {
    PutKernelQuota(kAlice, 0, 1);
    struct Case {
        Lines entries;
        RawRows rows;
        unsigned long long group;
    } cases[] = {
        {{"staff"}, {{0, 800}}, 800},                        // no leading digits: gid 0
        {{"staff", "2002x"}, {{0, 100}, {2002, 700}}, 700},  // digits up to the first other character
        {{"2001", "2001"}, {{2001, 300}}, 300},
        {{"010"}, {{10, 40}, {8, 80}}, 40},                  // decimal, never octal
        {{"wheel"}, {{2002, 700}}, 0},                       // gid 0 has no row
        {{}, {{0, 800}, {2002, 700}}, 0},                    // no groups at all
    };
    for (const Case &c : cases) {
        std::string name;
        for (const std::string &e : c.entries) name += "\"" + e + "\" ";
        SCOPED_TRACE(name);
        storetest::ExecSql(volStore, "DELETE FROM group_quota");
        PutRows(volStore, "group_quota", c.rows);
        storetest::SetGroupEntries(c.entries);
        ORVA_QUOTA record{};
        unsigned long long group = kStale;
        EXPECT_EQ(store_.GetUsrQuota(kAlice, record, &group), 0);
        EXPECT_EQ(group, c.group);
    }
    EXPECT_EQ(Messages(), Lines{});
}

// Guards against an out value left as it was when the user has no groups.
TEST_F(UsrQuotaTest, GroupQuotaOfAUserIsWrittenOut) {
    PutRows(volStore, "group_quota", {{2002, 700}});
    ORVAUSER *raw = nullptr;
    ASSERT_GE(ORVAUserGetByUID(kAlice, &raw), 0);
    orva::Owned<ORVAUSER, ORVAUserFree> alice(raw);
    struct Case {
        const char *what;
        std::function<void()> groups;
        unsigned long long value;
    } cases[] = {
        {"the platform's groups", [] { storetest::ResetGroupLists(); }, 700},
        {"no groups", [] { storetest::SetGroupEntries({}); }, 0},
        {"groups without rows", [] { storetest::SetGroupEntries({"2001", "2003"}); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.groups();
        unsigned long long value = kStale;
        EXPECT_TRUE(store_.CalculateGrpQuota(alice.get(), value));
        EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(Messages(), Lines{});
}

// Guards against a group quota that reads as "no limit" when the group query
// fails: a busy or damaged store must fail the calculation and GetUsrQuota, and
// leave the caller's value alone.
TEST_F(UsrQuotaTest, GroupQueryFailureFailsTheGroupQuota) {
    PutKernelQuota(kAlice, 0, 1);
    ORVAUSER *raw = nullptr;
    ASSERT_GE(ORVAUserGetByUID(kAlice, &raw), 0);
    orva::Owned<ORVAUSER, ORVAUserFree> alice(raw);
    // The table is gone behind the handle's back: every group statement fails
    // at its prepare.
    storetest::ExecSql(volStore, "DROP TABLE group_quota");
    struct Case {
        const char *what;
        Lines entries;
    } cases[] = {
        {"one group: the one-row query", {"2002"}},
        {"several groups: the maximum", {"2001", "2002", "100"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        storetest::SetGroupEntries(c.entries);
        ErrReset();
        unsigned long long value = kStale;
        EXPECT_FALSE(store_.CalculateGrpQuota(alice.get(), value));
        EXPECT_EQ(ErrCode(), 0x2A00);
        ORVA_QUOTA record{};
        unsigned long long group = kStale;
        ErrReset();
        EXPECT_EQ(store_.GetUsrQuota(kAlice, record, &group), -1);
        EXPECT_EQ(group, kStale);
        EXPECT_EQ(ErrCode(), 0x2A00);
    }
}

TEST_F(UsrQuotaTest, FailuresOfTheLookupsAndReaders) {
    PutKernelQuota(kAlice, 0, 1);
    ORVA_QUOTA record{};
    unsigned long long group = kStale;

    // A uid that the user database does not know.
    EXPECT_EQ(store_.GetUsrQuota(4242, record, &group), -1);
    const int userCode = ErrCode();
    EXPECT_NE(userCode, 0);
    char triple[8];
    snprintf(triple, sizeof(triple), "0x%04X", static_cast<unsigned>(userCode));
    EXPECT_EQ(Messages(), Lines{"Failed to get user by uid=4242 [" + std::string(triple) + " *]"});

    // The group list is not available.
    orvatest::ClearLogs();
    storetest::FailGroupLists(0x1A00);
    EXPECT_EQ(store_.GetUsrQuota(kAlice, record, &group), -1);
    EXPECT_EQ(group, kStale);
    EXPECT_EQ(Messages(), Lines{"Failed to get groups of alice [0x1A00 *]"});
    storetest::ResetGroupLists();

    // Quotas switched off on the device: the kernel answers ESRCH.
    orvatest::ClearLogs();
    ASSERT_EQ(ksim_quota_set_on(ext.dev.c_str(), 0), 0);
    EXPECT_EQ(store_.GetUsrQuota(kAlice, record, nullptr), -1);
    EXPECT_EQ(ErrCode(), 0x9100);
    EXPECT_EQ(Messages(), Lines{"Failed to get quota for alice [0x9100 *]"});
}

}  // namespace
