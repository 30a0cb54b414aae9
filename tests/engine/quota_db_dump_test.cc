// The effective-quota rule and its writers (Calculate*, Flush, Refresh, the
// member refresh) over a btrfs share store and an ext volume store, read back
// from the simulated kernel.
#include <sys/quota.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "engine_world.h"
#include "store/group_list_seam.h"
#include "store/store_rows.h"

namespace {

// Platform calls that fail on request; otherwise the platform's own answers.
std::string g_adminTestFailsFor;  // the user whose administrator test fails
bool g_failMemberListing = false;
bool g_failListAlloc = false;

template <typename Fn>
Fn Next(const char *name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int OLIBGroupIsAdminGroupMem(const char *szUser, int flags) {
    if (szUser != nullptr && g_adminTestFailsFor == szUser) {
        OLIBCErrSetEx(0xF400, "seam", 1);
        return -1;
    }
    static const auto next = Next<int (*)(const char *, int)>("OLIBGroupIsAdminGroupMem");
    return next(szUser, flags);
}

extern "C" int ORVAGroupListMember(const char *szGroup, POLIBCSZLIST *ppList) {
    if (g_failMemberListing) {
        OLIBCErrSetEx(0xF400, "seam", 1);
        return -1;
    }
    static const auto next = Next<int (*)(const char *, POLIBCSZLIST *)>("ORVAGroupListMember");
    return next(szGroup, ppList);
}

extern "C" POLIBCSZLIST OLIBCSzListAlloc(int size) {
    if (g_failListAlloc) return nullptr;
    static const auto next = Next<POLIBCSZLIST (*)(int)>("OLIBCSzListAlloc");
    return next(size);
}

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
