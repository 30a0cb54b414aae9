// The effective-quota rule and its writers (Calculate*, Flush, Refresh, the
// member refresh) over a btrfs share store and an ext volume store, read back
// from the simulated kernel.
#include <sys/quota.h>

#include <algorithm>
#include <functional>
#include <map>
#include <list>
#include <string>
#include <vector>

#include "engine_world.h"
#include "platform_seam.h"
#include "store/store_faults.h"
#include "store/store_rows.h"

namespace {

// Platform calls that fail on request; otherwise the platform's own answers.
std::string g_adminTestFailsFor;  // the user whose administrator test fails
bool g_failMemberListing = false;
bool g_failListAlloc = false;

// Sets the answers above on the platform seam; calls without a fault go on
// to the platform.
void AnswerPlatformFaults() {
    platformseam::Answer<decltype(OLIBGroupIsAdminGroupMem)>(
        "OLIBGroupIsAdminGroupMem", [](const char *szUser, int flags) {
            static const auto next =
                platformseam::Real<decltype(OLIBGroupIsAdminGroupMem)>("OLIBGroupIsAdminGroupMem");
            if (szUser != nullptr && g_adminTestFailsFor == szUser) {
                OLIBCErrSetEx(0xF400, "seam", 1);
                return -1;
            }
            return next(szUser, flags);
        });
    platformseam::Answer<decltype(ORVAGroupListMember)>(
        "ORVAGroupListMember", [](const char *szGroup, POLIBCSZLIST *ppList) {
            static const auto next =
                platformseam::Real<decltype(ORVAGroupListMember)>("ORVAGroupListMember");
            if (g_failMemberListing) {
                OLIBCErrSetEx(0xF400, "seam", 1);
                return -1;
            }
            return next(szGroup, ppList);
        });
    platformseam::Answer<decltype(OLIBCSzListAlloc)>("OLIBCSzListAlloc", [](int size) {
        static const auto next = platformseam::Real<decltype(OLIBCSzListAlloc)>("OLIBCSzListAlloc");
        return g_failListAlloc ? nullptr : next(size);
    });
}

}  // namespace

namespace {

using enginetest::Kind;
using enginetest::kAlice;
using enginetest::kBig;
using enginetest::kBob;
using enginetest::kCarol;
using enginetest::kDave;
using enginetest::kNoRow;
using enginetest::kSmall;
using enginetest::kUntouchedMB;
using orvatest::ErrCode;
using orvatest::Messages;
using storetest::PutRows;
using Lines = std::vector<std::string>;
using Uids = std::list<unsigned int>;

constexpr unsigned int kSyncCmd = QCMD(Q_SYNC, USRQUOTA);

class DumpTest : public enginetest::EngineWorld, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        EngineWorld::SetUp();
        AnswerPlatformFaults();
        ASSERT_TRUE(OpenStore(kind(), store_));
        file_ = StoreFile(kind());
        // alice has no row of her own: her groups give 200 and 700, norow
        // nothing. bob's own 500 is below big's 700. carol, an administrator,
        // has an own row. dave's only group has no row.
        PutRows(file_, "group_quota", {{kSmall, 200}, {kBig, 700}});
        PutRows(file_, "user_quota", {{kBob, 500}, {kCarol, 100}});
        PutUntouched(kind(), {kAlice, kBob, kCarol, kDave});
        syncs_ = Syncs();
        orvatest::ClearLogs();
    }
    Kind kind() const { return GetParam(); }
    bool volume() const { return kind() == Kind::kExtVolume; }
    // Syncs of the ext volume since SetUp.
    int NewSyncs() { return Syncs() - syncs_; }
    uint64_t Limit(unsigned int uid) { return KernelLimitMB(kind(), uid); }

    ORVAQuotaDB store_;
    std::string file_;
    int syncs_ = 0;
};

TEST_P(DumpTest, FlushAndRefreshWriteTheEffectiveQuota) {
    struct Case {
        const char *mode;
        bool (ORVAQuotaDB::*dump)(const Uids &);
        uint64_t alice, bob, carol, dave;
    } cases[] = {
        // Own row wins even below the group's; administrators get no limit.
        {"Flush", &ORVAQuotaDB::Flush, 700, 500, 0, 0},
        // A user with an own row is not written; an administrator still is.
        {"Refresh", &ORVAQuotaDB::Refresh, 700, kUntouchedMB, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        PutUntouched(kind(), {kAlice, kBob, kCarol, kDave});
        const int before = Syncs();
        EXPECT_TRUE((store_.*c.dump)(Uids{kAlice, kBob, kCarol, kDave}));
        EXPECT_EQ(Limit(kAlice), c.alice);
        EXPECT_EQ(Limit(kBob), c.bob);
        EXPECT_EQ(Limit(kCarol), c.carol);
        EXPECT_EQ(Limit(kDave), c.dave);
        // One sync for the whole list on a volume store, none for a share.
        EXPECT_EQ(Syncs() - before, volume() ? 1 : 0);
    }
    EXPECT_EQ(Messages(), Lines{});
}

TEST_P(DumpTest, OneUidFormsAndTheRuleForOneUser) {
    EXPECT_TRUE(store_.Flush(kBob));
    EXPECT_EQ(Limit(kBob), 500u);
    PutUntouched(kind(), {kBob});
    EXPECT_TRUE(store_.Refresh(kBob));
    EXPECT_EQ(Limit(kBob), kUntouchedMB);
    EXPECT_TRUE(store_.Refresh(kAlice));
    EXPECT_EQ(Limit(kAlice), 700u);

    struct Case {
        unsigned int uid;
        unsigned long long usr, grp;
    } cases[] = {
        {kAlice, 700, 700},
        {kBob, 500, 700},
        {kCarol, 100, 0},  // the rule itself knows nothing of administrators
        {kDave, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uid);
        ORVAUSER *raw = nullptr;
        ASSERT_GE(ORVAUserGetByUID(c.uid, &raw), 0);
        orva::Owned<ORVAUSER, ORVAUserFree> user(raw);
        unsigned long long usr = 77, grp = 77;
        EXPECT_TRUE(store_.CalculateUsrQuota(user.get(), usr));
        EXPECT_TRUE(store_.CalculateGrpQuota(user.get(), grp));
        EXPECT_EQ(usr, c.usr);
        EXPECT_EQ(grp, c.grp);
    }
    EXPECT_EQ(NewSyncs(), volume() ? 3 : 0);
    EXPECT_EQ(Messages(), Lines{});
}

TEST_P(DumpTest, UidsThatCarryNoQuotaAreSkippedSilently) {
    AddUser("u1000", 1000, 100);
    AddUser("u50000", 50000, 100);
    PutRows(file_, "user_quota", {{1000, 300}, {50000, 300}, {0, 300}});
    PutUntouched(kind(), {1000, 50000, 0});
    EXPECT_TRUE(store_.Flush(Uids{1000, 50000, 0}));
    for (unsigned int uid : {1000u, 50000u, 0u}) EXPECT_EQ(Limit(uid), kUntouchedMB) << uid;
    // The list was not empty, so the volume is still synced.
    EXPECT_EQ(NewSyncs(), volume() ? 1 : 0);
    EXPECT_EQ(Messages(), Lines{});

    // An empty list writes nothing and makes no sync.
    ksim_log_clear();
    EXPECT_TRUE(store_.Flush(Uids{}));
    EXPECT_TRUE(store_.Refresh(Uids{}));
    EXPECT_EQ(ksim_log_count(), 0);
}

TEST_P(DumpTest, ClosedHandleAndNullUserAreRefused) {
    ORVAQuotaDB closed;
    unsigned long long value = 77;
    struct Case {
        const char *what;
        std::function<bool()> call;
        int code;
    } cases[] = {
        {"Flush", [&] { return closed.Flush(kAlice); }, 0x2A00},
        {"Refresh", [&] { return closed.Refresh(Uids{kAlice}); }, 0x2A00},
        // A closed handle is refused even with nothing to write.
        {"Dump of an empty list",
         [&] { return closed.DumpEffectiveUsrQuota(Uids{}, true); }, 0x2A00},
        {"CalculateUsrQuota closed",
         [&] { return closed.CalculateUsrQuota(nullptr, value); }, 0x2A00},
        {"CalculateUsrQuota null user", [&] { return store_.CalculateUsrQuota(nullptr, value); },
         0x0D00},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvatest::ErrReset();
        EXPECT_FALSE(c.call());
        EXPECT_EQ(ErrCode(), c.code);
    }
    EXPECT_EQ(value, 77u);
    EXPECT_EQ(Limit(kAlice), kUntouchedMB);
    EXPECT_EQ(NewSyncs(), 0);
    EXPECT_EQ(Messages(), Lines{});
}

// Guards against a row that cannot be read being written as "no limit" or as
// the group's quota.
TEST_P(DumpTest, UnreadableRowWritesNothingForThatUser) {
    AddUser("erin", 5000, 100);
    storetest::RawRows many;
    for (sqlite3_int64 id = 1025; id <= 5000; ++id) many[id] = id;
    storetest::ExecSql(file_, "DELETE FROM user_quota");
    PutRows(file_, "user_quota", many);
    ASSERT_TRUE(store_.Close());
    ASSERT_TRUE(storetest::ZeroLastLeaf(file_, "user_quota"));
    ASSERT_TRUE(OpenStore(kind(), store_));
    PutUntouched(kind(), {5000});

    for (bool flush : {true, false}) {
        SCOPED_TRACE(flush ? "Flush" : "Refresh");
        orvatest::ClearLogs();
        PutUntouched(kind(), {kAlice});
        const Uids uids{5000, kAlice};
        EXPECT_FALSE(flush ? store_.Flush(uids) : store_.Refresh(uids));
        EXPECT_EQ(Limit(5000), kUntouchedMB);
        // The user after the failing one is still written (from an intact page).
        EXPECT_EQ(Limit(kAlice), flush ? 1026u : kUntouchedMB);
        const Lines lines = Messages();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().find("Failed to calculate quota for erin [0x2A00 *]"), 0u)
            << lines.back();
    }
}

// Every user's group list is these gids while it lives.
class GroupEntries {
public:
    explicit GroupEntries(const std::vector<unsigned int> &gids) {
        std::vector<std::string> entries;
        for (unsigned int gid : gids) entries.push_back(std::to_string(gid));
        storetest::SetGroupEntries(entries);
    }
    ~GroupEntries() { storetest::ResetGroupLists(); }
};

// Guards against a user in about 1,000 groups or more failing: the store's
// group maximum is one statement with one term per gid, which SQLite refuses
// from about that length on ("Expression tree is too large").
TEST_P(DumpTest, UserInManyGroupsGetsTheLargestGroupQuota) {
    constexpr unsigned int kFirstGid = 100000;
    constexpr sqlite3_int64 kLargest = 4000;
    struct Case {
        size_t groups;
        size_t largestAt;  // the group with the largest row, by its place in the list
    } cases[] = {
        {999, 998}, {999, 0}, {1000, 999}, {1000, 0}, {2000, 1999}, {2000, 0}, {2000, 1000},
        {501, 500},  // a last chunk of one gid
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.groups) + " groups, largest at " +
                     std::to_string(c.largestAt));
        std::vector<unsigned int> gids;
        storetest::RawRows rows;
        for (size_t i = 0; i < c.groups; ++i) {
            const unsigned int gid = kFirstGid + static_cast<unsigned int>(i);
            gids.push_back(gid);
            rows[gid] = i == c.largestAt ? kLargest : 100 + static_cast<sqlite3_int64>(i % 37);
        }
        storetest::ExecSql(file_, "DELETE FROM group_quota");
        PutRows(file_, "group_quota", rows);
        const GroupEntries entries(gids);

        ORVAUSER *raw = nullptr;
        ASSERT_GE(ORVAUserGetByUID(kAlice, &raw), 0);
        orva::Owned<ORVAUSER, ORVAUserFree> alice(raw);
        unsigned long long grp = 77, usr = 77;
        EXPECT_TRUE(store_.CalculateGrpQuota(alice.get(), grp));
        EXPECT_TRUE(store_.CalculateUsrQuota(alice.get(), usr));
        EXPECT_EQ(grp, static_cast<unsigned long long>(kLargest));
        EXPECT_EQ(usr, static_cast<unsigned long long>(kLargest));

        // One user, and a list; neither alice nor dave has a row of their own.
        PutUntouched(kind(), {kAlice, kDave});
        EXPECT_TRUE(store_.Flush(kAlice));
        EXPECT_EQ(Limit(kAlice), static_cast<uint64_t>(kLargest));
        PutUntouched(kind(), {kAlice, kDave});
        EXPECT_TRUE(store_.Refresh(Uids{kDave, kAlice}));
        EXPECT_EQ(Limit(kAlice), static_cast<uint64_t>(kLargest));
        EXPECT_EQ(Limit(kDave), static_cast<uint64_t>(kLargest));
    }
    EXPECT_EQ(Messages(), Lines{});
}

// Guards against a chunk of the group maximum that cannot be read being passed
// over: the largest quota of the chunks that did read would be written.
TEST_P(DumpTest, UnreadableChunkOfManyGroupsWritesNothing) {
    constexpr unsigned int kFirstGid = 100000;
    std::vector<unsigned int> gids;
    storetest::RawRows rows;
    for (unsigned int i = 0; i < 1200; ++i) {
        gids.push_back(kFirstGid + i);
        rows[kFirstGid + i] = i == 0 ? 4000 : 100;  // the largest in the first chunk
    }
    storetest::ExecSql(file_, "DELETE FROM group_quota");
    PutRows(file_, "group_quota", rows);
    ASSERT_TRUE(store_.Close());
    // The rows of the highest gids, in the last chunk, can no longer be read.
    ASSERT_TRUE(storetest::ZeroLastLeaf(file_, "group_quota"));
    ASSERT_TRUE(OpenStore(kind(), store_));
    const GroupEntries entries(gids);

    for (bool list : {false, true}) {
        SCOPED_TRACE(list ? "a list" : "one user");
        orvatest::ClearLogs();
        PutUntouched(kind(), {kAlice, kDave});
        EXPECT_FALSE(list ? store_.Flush(Uids{kAlice, kDave}) : store_.Flush(kAlice));
        EXPECT_EQ(Limit(kAlice), kUntouchedMB);
        EXPECT_EQ(Limit(kDave), kUntouchedMB);
        const Lines lines = Messages();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), list ? "Failed to calculate quota for dave [0x2A00 *]"
                                     : "Failed to calculate quota for alice [0x2A00 *]");
    }
}

TEST_P(DumpTest, MemberRefreshWritesMembersWithoutAnOwnRow) {
    // big: alice (no row) and bob (own row), and ghost, whom nobody knows.
    EXPECT_TRUE(ORVAQuotaMemberQuotaRefresh(store_, kBig));
    EXPECT_EQ(Limit(kAlice), 700u);
    EXPECT_EQ(Limit(kBob), kUntouchedMB);
    EXPECT_EQ(Limit(kDave), kUntouchedMB);  // not a member
    EXPECT_EQ(Messages(), Lines{"Failed to get uid of ghost [0x1A00 *]"});
    EXPECT_EQ(NewSyncs(), volume() ? 1 : 0);

    // A group without members refreshes an empty list: nothing written.
    orvatest::ClearLogs();
    AddGroup("empty", 2100);
    EXPECT_TRUE(ORVAQuotaMemberQuotaRefresh(store_, 2100));
    EXPECT_EQ(NewSyncs(), volume() ? 1 : 0);

    orvatest::ErrReset();
    EXPECT_FALSE(ORVAQuotaMemberQuotaRefresh(store_, 4040));
    const int code = ErrCode();
    char triple[8];
    snprintf(triple, sizeof(triple), "0x%04X", static_cast<unsigned>(code));
    EXPECT_EQ(Messages(), Lines{"Failed to get group by gid=4040 [" + std::string(triple) + " *]"});
    EXPECT_EQ(Limit(kAlice), 700u);
}

// Guards against a user that cannot be looked up leaving the result true or
// stopping the list.
TEST_P(DumpTest, UnknownUserFailsTheListAndTheNextIsStillWritten) {
    EXPECT_FALSE(store_.Flush(Uids{4242, kAlice}));
    EXPECT_EQ(Limit(kAlice), 700u);
    EXPECT_EQ(NewSyncs(), volume() ? 1 : 0);
    const Lines lines = Messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("Failed to get user by uid=4242 [0x"), 0u) << lines[0];
    // The error state still holds the look-up's code after the later writes.
    char code[16];
    snprintf(code, sizeof(code), "[0x%04X *]", static_cast<unsigned>(ErrCode()));
    EXPECT_NE(ErrCode(), 0);
    EXPECT_EQ(lines[0], "Failed to get user by uid=4242 " + std::string(code));
}

// Guards against a failed administrator test being taken as membership, which
// would lift the user's limit.
TEST_P(DumpTest, FailedAdministratorTestCountsAsNoAdministrator) {
    g_adminTestFailsFor = "carol";
    EXPECT_TRUE(store_.Flush(Uids{kCarol}));
    g_adminTestFailsFor = "alice";
    EXPECT_TRUE(store_.Flush(Uids{kAlice}));
    g_adminTestFailsFor.clear();
    EXPECT_EQ(Limit(kCarol), 100u);  // her own row
    EXPECT_EQ(Limit(kAlice), 700u);  // her groups' largest
    EXPECT_EQ(Messages(), Lines{});
}

TEST_P(DumpTest, MemberRefreshThatCannotListTheMembersWritesNothing) {
    struct Case {
        const char *what;
        bool *fault;
        Lines lines;
    } cases[] = {
        // Nothing of its own is set or logged when the list cannot be had.
        {"list allocation", &g_failListAlloc, {}},
        {"member listing", &g_failMemberListing, {"Failed to enum members of big [0xF400 *]"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvatest::ClearLogs();
        orvatest::ErrReset(0x4242);
        *c.fault = true;
        const bool refreshed = ORVAQuotaMemberQuotaRefresh(store_, kBig);
        *c.fault = false;
        EXPECT_FALSE(refreshed);
        EXPECT_EQ(ErrCode(), c.lines.empty() ? 0x4242 : 0xF400);
        EXPECT_EQ(Messages(), c.lines);
        EXPECT_EQ(Limit(kAlice), kUntouchedMB);
    }
    EXPECT_EQ(NewSyncs(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, DumpTest, ::testing::Values(Kind::kBtrfsShare, Kind::kExtVolume),
                         [](const ::testing::TestParamInfo<Kind> &i) {
                             return std::string(enginetest::KindName(i.param));
                         });

// A list of users read from both tables at once must give what the store's own
// queries give user by user: the same limits, results and log lines.
class ListDumpTest : public DumpTest {
protected:
    void SetUp() override {
        DumpTest::SetUp();
        // frank: own row below his groups'; gina: big through her primary
        // group; hank: a primary group the group database does not know.
        AddUser("frank", kFrank, kBig);
        AddUser("gina", kGina, kBig);
        AddUser("hank", kHank, 3000);
        AddUser("u1000", 1000, 100);
        PutRows(file_, "user_quota", {{kFrank, 50}, {1000, 300}});
        orvatest::ClearLogs();
    }

    // What one run left behind.
    struct Outcome {
        bool ok = true;
        std::map<unsigned int, uint64_t> limits;  // every watched uid's limit
        Lines lines;
    };
    static constexpr unsigned int kFrank = 1030, kGina = 1031, kHank = 1032;
    const std::vector<unsigned int> watched_{kAlice, kBob,  kCarol, kDave,
                                             kFrank, kGina, kHank,  1000};

    void ResetKernel() {
        for (unsigned int uid : watched_) PutKernel(kind(), uid, kUntouchedMB);
        orvatest::ClearLogs();
    }
    Outcome Read(bool ok) {
        Outcome o;
        o.ok = ok;
        for (unsigned int uid : watched_) o.limits[uid] = Limit(uid);
        o.lines = Messages();
        return o;
    }
    // The list at once, and the same uids one call each (which reads the
    // store with its own queries); the list must read each table once.
    void ExpectListAsOneByOne(const Uids &uids, bool (ORVAQuotaDB::*dump)(const Uids &),
                              bool (ORVAQuotaDB::*one)(unsigned int), bool wholeTables = true) {
        ResetKernel();
        bool ok = true;
        for (unsigned int uid : uids) ok = (store_.*one)(uid) && ok;
        const Outcome byOne = Read(ok);

        ResetKernel();
        storetest::StatementLog log(store_.db);
        const int before = Syncs();
        ok = (store_.*dump)(uids);
        const Outcome atOnce = Read(ok);
        EXPECT_EQ(Syncs() - before, volume() ? 1 : 0);
        // The read transaction is over: the next change can begin its own.
        EXPECT_NE(sqlite3_get_autocommit(store_.db), 0);

        EXPECT_EQ(atOnce.ok, byOne.ok);
        EXPECT_EQ(atOnce.limits, byOne.limits);
        EXPECT_EQ(atOnce.lines, byOne.lines);
        if (wholeTables) {
            EXPECT_EQ(log.lines(), (Lines{"BEGIN", "SELECT id, quota_mb FROM user_quota",
                                          "SELECT id, quota_mb FROM group_quota", "COMMIT"}));
        } else {
            // Tried whole, then read with the store's own queries.
            auto has = [&](const std::string &sql) {
                return std::find(log.lines().begin(), log.lines().end(), sql) != log.lines().end();
            };
            EXPECT_TRUE(has("SELECT id, quota_mb FROM user_quota")) << "not tried whole";
            EXPECT_TRUE(has("SELECT quota_mb FROM user_quota WHERE id == 1026;"))
                << "not read row by row";
        }
    }
};

TEST_P(ListDumpTest, MixedStoreGivesWhatTheOneUserPathGives) {
    // Own rows, groups, an administrator with a row, users without any row,
    // uids that carry no quota, one nobody knows, one listed twice.
    const Uids uids{kAlice, kBob, kCarol, kDave, kFrank, kGina, kHank, 1000, 0, 50000, 4242, kAlice};
    {
        SCOPED_TRACE("Flush");
        ExpectListAsOneByOne(uids, &ORVAQuotaDB::Flush, &ORVAQuotaDB::Flush);
    }
    {
        SCOPED_TRACE("Refresh");
        ExpectListAsOneByOne(uids, &ORVAQuotaDB::Refresh, &ORVAQuotaDB::Refresh);
    }
    // The values themselves, so that both paths cannot be wrong alike.
    ResetKernel();
    EXPECT_FALSE(store_.Flush(uids));  // 4242 cannot be looked up
    EXPECT_EQ(Read(false).limits,
              (std::map<unsigned int, uint64_t>{{kAlice, 700}, {kBob, 500}, {kCarol, 0},
                                                {kDave, 0}, {kFrank, 50}, {kGina, 700},
                                                {kHank, 0}, {1000, kUntouchedMB}}));
}

TEST_P(ListDumpTest, MemberRefreshReadsTheStoreOnce) {
    // big: alice, bob (own row), ghost (unknown), frank (own row) and gina.
    ResetKernel();
    bool ok = true;
    for (unsigned int uid : {kAlice, kBob, kFrank, kGina}) ok = store_.Refresh(uid) && ok;
    const Outcome byOne = Read(ok);

    ResetKernel();
    storetest::StatementLog log(store_.db);
    const Outcome atOnce = Read(ORVAQuotaMemberQuotaRefresh(store_, kBig));
    EXPECT_TRUE(atOnce.ok);
    EXPECT_EQ(atOnce.limits, byOne.limits);
    EXPECT_EQ(atOnce.limits.at(kGina), 700u);
    EXPECT_EQ(atOnce.limits.at(kFrank), kUntouchedMB);
    EXPECT_EQ(atOnce.lines, Lines{"Failed to get uid of ghost [0x1A00 *]"});
    EXPECT_EQ(log.lines(), (Lines{"BEGIN", "SELECT id, quota_mb FROM user_quota",
                                  "SELECT id, quota_mb FROM group_quota", "COMMIT"}));
}

// Guards against rows whose id is no uid or gid being cut to 32 bits and taken
// for another user's or group's row.
TEST_P(ListDumpTest, RowsOfIdsOutsideTheUidRangeBelongToNobody) {
    const sqlite3_int64 k32 = 4294967296LL;
    PutRows(file_, "user_quota", {{k32 + kAlice, 5}, {k32 + kDave, 6}, {-1, 7},
                                  {-static_cast<sqlite3_int64>(k32) + kGina, 8}});
    PutRows(file_, "group_quota", {{k32 + 100, 9}, {-k32 + 3000, 10}});
    const Uids uids{kAlice, kBob, kDave, kGina, kHank};
    ExpectListAsOneByOne(uids, &ORVAQuotaDB::Flush, &ORVAQuotaDB::Flush);
    ResetKernel();
    EXPECT_TRUE(store_.Flush(uids));
    const Outcome o = Read(true);
    EXPECT_EQ(o.limits.at(kAlice), 700u);
    EXPECT_EQ(o.limits.at(kDave), 0u);
    EXPECT_EQ(o.limits.at(kGina), 700u);
    EXPECT_EQ(o.limits.at(kHank), 0u);
}

// Guards against the rows of a table the store's schema does not govern (its
// own made by a share user) being read whole where the store's one-row query
// would answer differently: such a store is read row by row.
TEST_P(ListDumpTest, IrregularRowsAreReadRowByRow) {
    struct Case {
        const char *what;
        const char *table;
        const char *sql;  // the table's new definition and rows
    } cases[] = {
        {"an id twice", "user_quota",
         "CREATE TABLE user_quota(id, quota_mb); INSERT INTO user_quota VALUES(1026, 300), "
         "(1026, 900), (1027, 500), (1028, 100);"},
        {"an id as text", "user_quota",
         "CREATE TABLE user_quota(id, quota_mb); INSERT INTO user_quota VALUES('1026', 300), "
         "(1027, 500), (1028, 100);"},
        {"an id as real", "user_quota",
         "CREATE TABLE user_quota(id, quota_mb); INSERT INTO user_quota VALUES(1026.0, 300), "
         "(1027, 500), (1028, 100);"},
        {"a quota as null", "user_quota",
         "CREATE TABLE user_quota(id INTEGER PRIMARY KEY, quota_mb); INSERT INTO user_quota "
         "VALUES(1026, NULL), (1027, 500), (1028, 100);"},
        {"a quota as text", "group_quota",
         "CREATE TABLE group_quota(id INTEGER PRIMARY KEY, quota_mb); INSERT INTO group_quota "
         "VALUES(2001, 'x'), (2002, 700);"},
        {"a negative quota", "group_quota",
         "CREATE TABLE group_quota(id INTEGER PRIMARY KEY, quota_mb); INSERT INTO group_quota "
         "VALUES(2001, -5), (2002, 700);"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(store_.Close());
        storetest::ExecSql(file_, std::string("DROP TABLE ") + c.table + ";" + c.sql);
        ASSERT_TRUE(OpenStore(kind(), store_));
        ExpectListAsOneByOne(Uids{kAlice, kBob, kDave, kGina}, &ORVAQuotaDB::Flush,
                             &ORVAQuotaDB::Flush, false);
        // Back to the store of the fixture.
        ASSERT_TRUE(store_.Close());
        storetest::ExecSql(file_, std::string("DROP TABLE ") + c.table + ";");
        ASSERT_TRUE(OpenStore(kind(), store_));
        ASSERT_TRUE(store_.Close());
        ASSERT_EQ(unlink(file_.c_str()), 0);
        ASSERT_TRUE(OpenStore(kind(), store_));
        PutRows(file_, "group_quota", {{kSmall, 200}, {kBig, 700}});
        PutRows(file_, "user_quota", {{kBob, 500}, {kCarol, 100}, {kFrank, 50}, {1000, 300}});
    }
}

// Guards against a table that cannot be read to its end being used as far as
// it was read (the users on the pages that failed would get their groups' or
// no limit), and against such a failure failing users whose rows do read.
TEST_P(ListDumpTest, TableThatFailsMidReadIsReadRowByRow) {
    // erin's row, and her primary group's, lie among the highest ids.
    AddUser("erin", 5000, 5000);
    struct Case {
        const char *table;
        std::map<unsigned int, uint64_t> limits;  // erin is left as she was
    } cases[] = {
        // Rows id -> id but for alice, dave and hank, who take their groups'.
        {"user_quota", {{kAlice, 700}, {kBob, 1027}, {kDave, 0}, {kHank, 0}, {5000, kUntouchedMB}}},
        // Groups id -> id: alice's largest is norow's 2003, hank's group 3000.
        {"group_quota", {{kAlice, 2003}, {kBob, 500}, {kDave, 0}, {kHank, 3000}, {5000, kUntouchedMB}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        storetest::RawRows many;
        for (sqlite3_int64 id = 1025; id <= 5000; ++id) many[id] = id;
        if (std::string(c.table) == "user_quota") {
            for (unsigned int uid : {kAlice, kDave, kHank}) many.erase(uid);
        }
        storetest::ExecSql(file_, std::string("DELETE FROM ") + c.table);
        PutRows(file_, c.table, many);
        ASSERT_TRUE(store_.Close());
        ASSERT_TRUE(storetest::ZeroLastLeaf(file_, c.table));
        ASSERT_TRUE(OpenStore(kind(), store_));

        // Uids that carry no quota make the list long enough for a whole read
        // of the store to pay.
        Uids uids{kAlice, kDave, 5000, kHank, kBob};
        uids.insert(uids.end(), 70, 1000);
        ExpectListAsOneByOne(uids, &ORVAQuotaDB::Flush, &ORVAQuotaDB::Flush, false);
        ResetKernel();
        PutKernel(kind(), 5000, kUntouchedMB);
        EXPECT_FALSE(store_.Flush(uids));
        for (const auto &want : c.limits) EXPECT_EQ(Limit(want.first), want.second) << want.first;
        EXPECT_EQ(Messages(), (Lines{"Failed to step SELECT quota_mb FROM " + std::string(c.table) +
                                         " WHERE id == @id; (database disk image is malformed)",
                                     "Failed to calculate quota for erin [0x2A00 *]"}));

        // A new store of the fixture's rows for the next case.
        ASSERT_TRUE(store_.Close());
        ASSERT_EQ(unlink(file_.c_str()), 0);
        ASSERT_TRUE(OpenStore(kind(), store_));
        PutRows(file_, "group_quota", {{kSmall, 200}, {kBig, 700}});
        PutRows(file_, "user_quota", {{kBob, 500}, {kCarol, 100}, {kFrank, 50}, {1000, 300}});
    }
}

// A list too short to pay for reading a large store whole reads it row by row.
TEST_P(ListDumpTest, ShortListOfALargeStoreIsReadRowByRow) {
    storetest::RawRows many;
    for (sqlite3_int64 id = 100000; id < 100000 + 2000; ++id) many[id] = 1;
    PutRows(file_, "group_quota", many);
    ExpectListAsOneByOne(Uids{kAlice, kBob}, &ORVAQuotaDB::Flush, &ORVAQuotaDB::Flush, false);
}

INSTANTIATE_TEST_SUITE_P(Stores, ListDumpTest,
                         ::testing::Values(Kind::kBtrfsShare, Kind::kExtVolume),
                         [](const ::testing::TestParamInfo<Kind> &i) {
                             return std::string(enginetest::KindName(i.param));
                         });

// The volume store's writes and its one sync, with failures on the way.
class VolumeDumpTest : public DumpTest {};

TEST_P(VolumeDumpTest, FailingUsersDoNotStopTheListAndTheSyncFollows) {
    AddUser("frank", 1030, 100);
    // 4096 GB and more is refused before it reaches the kernel.
    PutRows(file_, "user_quota", {{1030, 4194304}});
    PutUntouched(kind(), {1030});
    EXPECT_FALSE(store_.Flush(Uids{kBob, 1030, 4242, kAlice}));
    EXPECT_EQ(Limit(kBob), 500u);
    EXPECT_EQ(Limit(1030), kUntouchedMB);
    EXPECT_EQ(Limit(kAlice), 700u);
    EXPECT_EQ(NewSyncs(), 1);
    const Lines lines = Messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Failed to dump quota for frank [0x2400 *]");
    EXPECT_EQ(lines[1].find("Failed to get user by uid=4242 [0x"), 0u) << lines[1];
}

TEST_P(VolumeDumpTest, FailedSyncIsLoggedAndLeavesTheResult) {
    ASSERT_EQ(ksim_fault_add(kSyncCmd, 1, EIO), 0);
    EXPECT_TRUE(store_.Flush(Uids{kBob}));
    EXPECT_EQ(Limit(kBob), 500u);
    EXPECT_EQ(ksim_fault_pending(kSyncCmd), 0);
    EXPECT_EQ(Messages(), Lines{"Failed to sync quota on " + ext.dev + " [0x8100 *]"});
}

INSTANTIATE_TEST_SUITE_P(Volume, VolumeDumpTest, ::testing::Values(Kind::kExtVolume),
                         [](const ::testing::TestParamInfo<Kind> &i) {
                             return std::string(enginetest::KindName(i.param));
                         });

}  // namespace
