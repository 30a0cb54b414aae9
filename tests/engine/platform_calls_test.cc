// The engine units' platform calls: the arguments each call is given (flags
// that only the platform reads among them), and the handling of results the
// platform's contract allows but the stand-in here never gives, answered
// through the platform seam.
#include <list>
#include <string>
#include <vector>

#include "engine_world.h"
#include "orvacore.h"
#include "orvaquota.h"
#include "orvaquota_db.h"
#include "orvasdk.h"
#include "orvastoragecore.h"
#include "platform_seam.h"
#include "store/store_rows.h"

namespace {

using enginetest::Kind;
using enginetest::kAlice;
using enginetest::kBig;
using enginetest::kBob;
using enginetest::kCarol;
using enginetest::kSmall;
using enginetest::kUntouchedMB;
using orvatest::ErrCode;
using orvatest::Messages;
using platformseam::Answer;
using platformseam::Arg;
using platformseam::CallsOf;
using Args = std::vector<std::string>;
using Lines = std::vector<std::string>;
using Uids = std::list<unsigned int>;

// A btrfs share store with the group rows small 200 and big 700: alice (in
// both) gets 700, bob (in big) 700, carol (an administrator) 0.
class EnginePlatformCalls : public enginetest::EngineWorld {
protected:
    void SetUp() override {
        EngineWorld::SetUp();
        ASSERT_TRUE(OpenStore(Kind::kBtrfsShare, store_));
        storetest::PutRows(shareStore, "group_quota", {{kSmall, 200}, {kBig, 700}});
        PutUntouched(Kind::kBtrfsShare, {kAlice, kBob, kCarol});
        platformseam::Reset();
        orvatest::ClearLogs();
        orvatest::ErrReset();
    }
    void TearDown() override {
        store_.Close();
        platformseam::Reset();
        EngineWorld::TearDown();
    }
    uint64_t Limit(unsigned int uid) { return KernelLimitMB(Kind::kBtrfsShare, uid); }

    ORVAQuotaDB store_;
};

// The administrator test is asked with flag 1 and the user's name; only the
// result 1 is membership: 0, 2, a negative result (with or without a code)
// leave the user limited by the groups' rows. Guards against a test that
// takes any positive answer for membership, or passes another flag.
TEST_F(EnginePlatformCalls, AdministratorTestTakesOnlyOneAsMembership) {
    for (int result : {1, 0, 2, 7, -1, -2}) {
        SCOPED_TRACE(result);
        platformseam::Reset();
        PutUntouched(Kind::kBtrfsShare, {kAlice});
        Answer<decltype(OLIBGroupIsAdminGroupMem)>("OLIBGroupIsAdminGroupMem",
                                                   [result](const char *, int) {
                                                       if (result < 0) OLIBCErrSetEx(0x4400, "p", 1);
                                                       return result;
                                                   });
        EXPECT_TRUE(store_.Flush(Uids{kAlice}));
        EXPECT_EQ(CallsOf("OLIBGroupIsAdminGroupMem"), (std::vector<Args>{{"\"alice\"", "1"}}));
        EXPECT_EQ(Limit(kAlice), result == 1 ? 0u : 700u);
        // The groups are read for a user who is limited, with flags 0.
        const std::vector<Args> groupCalls =
            result == 1 ? std::vector<Args>{} : std::vector<Args>{{"\"alice\"", "0"}};
        EXPECT_EQ(CallsOf("OLIBGroupInfoListGet"), groupCalls);
        EXPECT_EQ(Messages(), Lines{});
    }
}

// The user of each uid is looked up by that uid; a negative result fails the
// user with its line and keeps the platform's code, and so does a result of
// 0 that leaves no record; a positive result with a record is success. The
// other users of the list are still written.
TEST_F(EnginePlatformCalls, UserLookUpResults) {
    static const auto real = platformseam::Real<decltype(ORVAUserGetByUID)>("ORVAUserGetByUID");
    struct Case {
        const char *what;
        int result;
        bool record;  // the platform's record is handed out
        bool ok;
    } cases[] = {
        {"negative", -1, false, false},
        {"-3", -3, false, false},
        {"0 without a record", 0, false, false},
        {"1 with the record", 1, true, true},
        {"0 with the record", 0, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        platformseam::Reset();
        orvatest::ClearLogs();
        orvatest::ErrReset(0);
        PutUntouched(Kind::kBtrfsShare, {kAlice, kBob});
        Answer<decltype(ORVAUserGetByUID)>(
            "ORVAUserGetByUID", [&c](unsigned int uid, ORVAUSER **ppUser) {
                if (uid != kAlice) return real(uid, ppUser);
                if (c.record) {
                    EXPECT_EQ(real(uid, ppUser), 0);
                    return c.result;
                }
                if (c.result < 0) OLIBCErrSetEx(0x4400, "p", 1);
                return c.result;
            });
        EXPECT_EQ(store_.Flush(Uids{kAlice, kBob}), c.ok);
        const auto calls = CallsOf("ORVAUserGetByUID");
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0][0], "1026");
        EXPECT_EQ(calls[1][0], "1027");
        EXPECT_NE(calls[0][1], "null");
        EXPECT_EQ(Limit(kAlice), c.ok ? 700u : kUntouchedMB);
        EXPECT_EQ(Limit(kBob), 700u);
        if (c.ok) {
            EXPECT_EQ(Messages(), Lines{});
        } else {
            EXPECT_EQ(Messages(), Lines{"Failed to get user by uid=1026 [0x" +
                                        std::string(c.result < 0 ? "4400" : "0000") + " *]"});
        }
    }
}

// The member refresh: a list of room 1024, the group by its gid, its members
// by the group's name, each member's uid by name alone (no gid pointer).
// Positive results are success; a group look-up of 0 that leaves no record
// fails with its line; a member whose look-up fails is left out.
TEST_F(EnginePlatformCalls, MemberRefreshCalls) {
    EXPECT_TRUE(ORVAQuotaMemberQuotaRefresh(store_, kBig));
    EXPECT_EQ(CallsOf("OLIBCSzListAlloc")[0], (Args{"1024"}));
    ASSERT_EQ(CallsOf("ORVAGroupGetByGID").size(), 1u);
    EXPECT_EQ(CallsOf("ORVAGroupGetByGID")[0][0], "2002");
    ASSERT_EQ(CallsOf("ORVAGroupListMember").size(), 1u);
    EXPECT_EQ(CallsOf("ORVAGroupListMember")[0][0], "\"big\"");
    const auto members = CallsOf("ORVAUserGetUGID");
    ASSERT_EQ(members.size(), 3u);  // alice, bob and ghost, who has no entry
    for (size_t i = 0; i < members.size(); ++i) {
        EXPECT_EQ(members[i][0], (std::vector<std::string>{"\"alice\"", "\"bob\"", "\"ghost\""}[i]));
        EXPECT_NE(members[i][1], "null");
        EXPECT_EQ(members[i][2], "null");
    }
    EXPECT_EQ(Limit(kAlice), 700u);

    // Positive answers are success.
    static const auto realGroup = platformseam::Real<decltype(ORVAGroupGetByGID)>("ORVAGroupGetByGID");
    static const auto realMembers =
        platformseam::Real<decltype(ORVAGroupListMember)>("ORVAGroupListMember");
    static const auto realUid = platformseam::Real<decltype(ORVAUserGetUGID)>("ORVAUserGetUGID");
    platformseam::Reset();
    orvatest::ClearLogs();
    PutUntouched(Kind::kBtrfsShare, {kAlice, kBob});
    Answer<decltype(ORVAGroupGetByGID)>("ORVAGroupGetByGID", [](unsigned int gid, ORVAGROUP **pp) {
        return realGroup(gid, pp) == 0 ? 1 : -1;
    });
    Answer<decltype(ORVAGroupListMember)>(
        "ORVAGroupListMember", [](const char *g, POLIBCSZLIST *pp) { return realMembers(g, pp) + 3; });
    Answer<decltype(ORVAUserGetUGID)>(
        "ORVAUserGetUGID", [](const char *name, unsigned int *uid, unsigned int *gid) {
            const int rc = realUid(name, uid, gid);
            return rc < 0 ? rc : 2;
        });
    EXPECT_TRUE(ORVAQuotaMemberQuotaRefresh(store_, kBig));
    EXPECT_EQ(Limit(kAlice), 700u);
    EXPECT_EQ(Limit(kBob), 700u);
    // ghost, who has no entry, is left out with the platform's code.
    ASSERT_EQ(Messages().size(), 1u);
    EXPECT_EQ(Messages()[0].rfind("Failed to get uid of ghost [0x", 0), 0u) << Messages()[0];

    // A group look-up that answers 0 but hands out no record.
    platformseam::Reset();
    orvatest::ClearLogs();
    orvatest::ErrReset(0x1200);
    Answer<decltype(ORVAGroupGetByGID)>("ORVAGroupGetByGID", [](unsigned int, ORVAGROUP **) { return 0; });
    EXPECT_FALSE(ORVAQuotaMemberQuotaRefresh(store_, kBig));
    EXPECT_EQ(Messages(), (Lines{"Failed to get group by gid=2002 [0x1200 *]"}));
    EXPECT_TRUE(CallsOf("ORVAGroupListMember").empty());
}

// The walk asks the platform for every data volume (flags 0, kind 2) and
// releases the list; a null list visits nothing.
TEST_F(EnginePlatformCalls, WalkAsksForTheDataVolumes) {
    struct Count : public WalkerIface {
        using WalkerIface::operator();
        void operator()(ORVAVOLInfo *) override { ++visits; }
        void operator()(_tag_ORVASHARE *) override { ++visits; }
        int visits = 0;
    };
    Count all;
    ORVAQuotaDBWalk(all, false);
    EXPECT_EQ(CallsOf("ORVAMountVolInfoEnum"), (std::vector<Args>{{"0", "2"}}));
    EXPECT_EQ(CallsOf("ORVAMountVolInfoFree").size(), 1u);
    EXPECT_GT(all.visits, 0);

    platformseam::Reset();
    Answer<decltype(ORVAMountVolInfoEnum)>("ORVAMountVolInfoEnum",
                                           [](int, int) { return static_cast<ORVAVOLInfo *>(nullptr); });
    Count none;
    ORVAQuotaDBWalk(none, true);
    EXPECT_EQ(none.visits, 0);
    EXPECT_EQ(Messages(), Lines{});
}

}  // namespace
