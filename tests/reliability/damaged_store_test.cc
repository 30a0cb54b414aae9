// Damaged and hostile stores: files that are cut short, hold random bytes,
// lack a table, carry an extra column or rows that no library write makes.
// Every operation answers with the failure the store layer documents (or the
// value a row holds), never a crash, and a store that a change could not be
// applied to is left byte for byte as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "orvaquota_db.h"
#include "rel_world.h"

namespace {

using orvatest::ErrCode;
using orvatest::ErrReset;
using storetest::ReadFile;
using storetest::WriteFile;
using Batch = std::map<unsigned int, unsigned long long>;

constexpr ORVAQuotaDB::DB_TABLE kUser = ORVAQuotaDB::DB_TABLE_USER;
constexpr ORVAQuotaDB::DB_TABLE kGroup = ORVAQuotaDB::DB_TABLE_GROUP;

// Collects what ForEach hands over.
struct Rows : ORVAQuotaDB::Callback {
    std::string seen;
    int Run(unsigned int id, unsigned long long quota) override {
        seen += std::to_string(id) + "=" + std::to_string(quota) + " ";
        return 0;
    }
};

// "result/0xCODE" of one operation, the code only when it failed.
std::string Outcome(long long result, bool failed) {
    char buf[48];
    if (failed) {
        snprintf(buf, sizeof(buf), "%lld/0x%04X", result, ErrCode());
    } else {
        snprintf(buf, sizeof(buf), "%lld", result);
    }
    return buf;
}

struct Damage {
    const char *name;
    // Changes the healthy store file (rows u:1001=500, g:100=700).
    std::function<void(const std::string &file)> apply;
    // What Query(user 1001), Query(group 100), Modify(user {1001: 900,
    // 1002: 900, 1003: 0}) and ForEach(user) then answer, as "result[/code]"
    // or the rows seen. A row that holds 0 or a negative number is handed on
    // as the unsigned 64 bits it holds; the batch deletes 1003.
    const char *queryUser;
    const char *queryGroup;
    const char *modify;
    const char *forEach;
};

void Truncate(const std::string &file, off_t size) { ASSERT_EQ(truncate(file.c_str(), size), 0); }

std::string RandomBytes(size_t n) {
    std::mt19937 gen(1234);
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(gen());
    return s;
}

const Damage kDamages[] = {
    {"cut to nothing", [](const std::string &f) { Truncate(f, 0); },
     "-1/0x2A00", "-1/0x2A00", "-1/0x2A00", "false/0x2A00"},
    {"cut inside the second page", [](const std::string &f) { Truncate(f, 4096 + 100); },
     "-1/0x2A00", "-1/0x2A00", "-1/0x2A00", "false/0x2A00"},
    {"random bytes", [](const std::string &f) { WriteFile(f, RandomBytes(8192)); },
     "-1/0x2A00", "-1/0x2A00", "-1/0x2A00", "false/0x2A00"},
    {"group table missing",
     [](const std::string &f) {
         ASSERT_EQ(reltest::RunSql(f, "DROP TABLE group_quota"), SQLITE_OK);
     },
     "1", "-1/0x2A00", "0", "true:1001=900 1002=900 "},
    {"extra column",
     [](const std::string &f) {
         ASSERT_EQ(reltest::RunSql(f, "DROP TABLE user_quota;"
                                      "CREATE TABLE user_quota(id INTEGER PRIMARY KEY,"
                                      " quota_mb INTEGER NOT NULL, note TEXT);"
                                      "INSERT INTO user_quota VALUES(1001, 500, 'x');"),
                   SQLITE_OK);
     },
     "1", "1", "-1/0x2A00", "true:1001=500 "},
    {"rows of 0 and below 0",
     [](const std::string &f) {
         ASSERT_EQ(reltest::RunSql(f, "INSERT INTO user_quota VALUES(1003, 0);"
                                      "INSERT INTO user_quota VALUES(1004, -5);"),
                   SQLITE_OK);
     },
     // The row below 0 is passed over, never handed on as a huge limit.
     "1", "1", "0", "true:1001=900 1002=900 "},
};

class DamagedStoreTest : public reltest::RelWorld {};

TEST_F(DamagedStoreTest, EveryOperationFailsAsDocumentedAndNothingIsHalfWritten) {
    for (const Damage &d : kDamages) {
        SCOPED_TRACE(d.name);
        unlink(volStore.c_str());
        {
            ORVAQuotaDB made;
            ASSERT_TRUE(made.Open(volStore));
            ASSERT_EQ(made.Modify(kUser, 1001, 500), 0);
            ASSERT_EQ(made.Modify(kGroup, 100, 700), 0);
        }
        d.apply(volStore);
        const std::string before = ReadFile(volStore);

        ORVAVOLInfo vol = VolumeRecord(ext, 2);
        ORVAQuotaDB store;
        // The file exists, so opening uses it as it is: SQLite reads nothing yet.
        ASSERT_TRUE(store.Open(&vol));
        unsigned long long value = 77;
        ErrReset(0);
        int q = store.Query(kUser, 1001, value);
        EXPECT_EQ(Outcome(q, q < 0), d.queryUser);
        ErrReset(0);
        q = store.Query(kGroup, 100, value);
        EXPECT_EQ(Outcome(q, q < 0), d.queryGroup);

        ErrReset(0);
        const int m = store.Modify(kUser, Batch{{1001, 900}, {1002, 900}, {1003, 0}});
        EXPECT_EQ(Outcome(m, m != 0), d.modify);
        if (m != 0) {
            EXPECT_TRUE(ReadFile(volStore) == before) << "a failed change altered the file";
        }
        EXPECT_FALSE(storetest::Exists(volStore + "-journal"));

        Rows rows;
        ErrReset(0);
        const bool walked = store.ForEach(kUser, rows);
        EXPECT_EQ(walked ? "true:" + rows.seen : Outcome(0, true).replace(0, 1, "false"),
                  d.forEach);
        EXPECT_TRUE(store.Close());
    }
}

}  // namespace
