// Users and groups, served by nss_wrapper from data/passwd and data/group.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "orvacore.h"
#include "orvasdk.h"
#include "platform_test_util.h"

namespace {

using platform_test::PlatformRoot;

std::vector<std::string> Items(POLIBCSZLIST list) {
    return std::vector<std::string>(list->pszItem, list->pszItem + list->nItem);
}

class UserGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(nullptr, getenv("NSS_WRAPPER_PASSWD")) << "run under nss_wrapper";
        OLIBCErrSetEx(0, "", 0);
    }
    PlatformRoot root_;
};

// Guards against leaking or keeping a stale record: a record passed in is
// reused, and a failed look-up leaves no record behind.
TEST_F(UserGroupTest, UserByUidReusesTheRecordPassedIn) {
    ORVAUSER *user = nullptr;
    ASSERT_EQ(0, ORVAUserGetByUID(1026, &user));
    ASSERT_NE(nullptr, user);
    EXPECT_STREQ("alice", user->name);
    EXPECT_EQ(1026u, user->uid);
    EXPECT_EQ(100u, user->gid);

    ORVAUSER *first = user;
    ASSERT_EQ(0, ORVAUserGetByUID(1027, &user));
    EXPECT_EQ(first, user);
    EXPECT_STREQ("bob", user->name);
    EXPECT_EQ(101u, user->gid);

    EXPECT_GT(0, ORVAUserGetByUID(4242, &user));
    EXPECT_EQ(0x1A00, OLIBCErrGet());
    EXPECT_EQ(nullptr, user);
    ORVAUserFree(user);
}

TEST_F(UserGroupTest, UgidResolvesNames) {
    unsigned int uid = 0;
    unsigned int gid = 0;
    ASSERT_EQ(0, ORVAUserGetUGID("carol", &uid, &gid));
    EXPECT_EQ(1028u, uid);
    EXPECT_EQ(100u, gid);
    ASSERT_EQ(0, ORVAUserGetUGID("dave", &uid, nullptr));
    EXPECT_EQ(1029u, uid);
    uid = 7;
    EXPECT_EQ(-1, ORVAUserGetUGID("nobody-here", &uid, nullptr));
    EXPECT_EQ(0x1A00, OLIBCErrGet());
    EXPECT_EQ(7u, uid);
}

TEST_F(UserGroupTest, GroupByGid) {
    ORVAGROUP *group = nullptr;
    ASSERT_EQ(0, ORVAGroupGetByGID(1200, &group));
    ASSERT_NE(nullptr, group);
    EXPECT_STREQ("staff", group->name);
    EXPECT_EQ(1200u, group->gid);
    ORVAGroupFree(group);

    group = nullptr;
    EXPECT_GT(0, ORVAGroupGetByGID(9999, &group));
    EXPECT_EQ(0xF300, OLIBCErrGet());
    EXPECT_EQ(nullptr, group);
}

// Members are the group's list and the users whose primary group it is; the
// 300-member group does not fit the first look-up buffer nor the first list.
TEST_F(UserGroupTest, ListMemberCountsPrimaryMembersAndGrows) {
    struct Case {
        const char *group;
        std::vector<std::string> members;
    } cases[] = {
        {"staff", {"carol", "alice", "dave"}},
        {"administrators", {"alice", "bob"}},
        {"users", {"alice", "carol"}},
        {"root", {"root"}},
        // Listed names as listed (gina twice); frank and gina, listed and
        // primary, not again; hank, who has two entries, once.
        {"pairs", {"gina", "frank", "gina", "hank"}},
    };
    for (const Case &c : cases) {
        POLIBCSZLIST list = OLIBCSzListAlloc(1);
        ASSERT_EQ(0, ORVAGroupListMember(c.group, &list)) << c.group;
        EXPECT_EQ(c.members, Items(list)) << c.group;
        OLIBCSzListFree(list);
    }

    POLIBCSZLIST list = OLIBCSzListAlloc(1);
    ASSERT_EQ(0, ORVAGroupListMember("bulk", &list));
    ASSERT_EQ(300, list->nItem);
    EXPECT_STREQ("bulk_member_000", list->pszItem[0]);
    EXPECT_STREQ("bulk_member_299", list->pszItem[299]);
    OLIBCSzListFree(list);

    list = OLIBCSzListAlloc(1);
    EXPECT_GT(0, ORVAGroupListMember("no-such-group", &list));
    EXPECT_EQ(0xF300, OLIBCErrGet());
    OLIBCSzListFree(list);
}

TEST_F(UserGroupTest, GroupInfoListHoldsEveryGidPrimaryFirst) {
    struct Case {
        const char *user;
        std::vector<std::string> gids;  // after the primary one, in any order
    } cases[] = {
        {"alice", {"100", "101", "1200"}},
        {"bob", {"101"}},
        {"carol", {"100", "1101", "1200"}},
        {"dave", {"1200"}},
    };
    for (const Case &c : cases) {
        POLIBCSZLIST list = OLIBGroupInfoListGet(c.user, 0);
        ASSERT_NE(nullptr, list) << c.user;
        std::vector<std::string> got = Items(list);
        OLIBCSzListFree(list);
        ASSERT_FALSE(got.empty()) << c.user;
        EXPECT_EQ(c.gids.front(), got.front()) << c.user;
        std::sort(got.begin(), got.end());
        std::vector<std::string> want = c.gids;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(want, got) << c.user;
    }
    EXPECT_EQ(nullptr, OLIBGroupInfoListGet("ghost", 0));
    EXPECT_EQ(0x1A00, OLIBCErrGet());
}

TEST_F(UserGroupTest, AdminMembershipFollowsTheConfiguredGroup) {
    struct Case {
        const char *setting;  // platform.conf text, null for none
        const char *user;
        int result;
    } cases[] = {
        {nullptr, "alice", 1},  // listed member of administrators
        {nullptr, "bob", 1},    // administrators is his primary group
        {nullptr, "carol", 0},
        {nullptr, "dave", 0},
        {"admin_group=\"wheel\"\n", "carol", 1},
        {"admin_group=\"wheel\"\n", "alice", 0},
        {"admin_group=\"wheel\"\n", "bob", 0},
        {"admin_group=\"no-such-group\"\n", "alice", 0},
        {nullptr, "ghost", -1},
    };
    for (const Case &c : cases) {
        std::string conf = root_.Host("/etc/orvaplatform/platform.conf");
        if (c.setting != nullptr) {
            root_.Write("/etc/orvaplatform/platform.conf", c.setting);
        } else {
            unlink(conf.c_str());
        }
        OLIBCErrSetEx(0, "", 0);
        EXPECT_EQ(c.result, OLIBGroupIsAdminGroupMem(c.user, 1))
            << c.user << " with " << (c.setting ? c.setting : "no setting");
        if (c.result < 0) {
            EXPECT_EQ(0x1A00, OLIBCErrGet());
        }
    }
}

// Guards against a kept parse of platform.conf that misses a rewrite: the
// administrators' group the next check asks about is the one the file names.
TEST_F(UserGroupTest, EveryWayOfRewritingThePlatformSettingsIsSeen) {
    const std::string conf = root_.Host("/etc/orvaplatform/platform.conf");
    for (const platform_test::RewriteWay &way : platform_test::kRewriteWays) {
        SCOPED_TRACE(way.what);
        // dave's primary group is staff; he is not in wheel.
        platform_test::WriteBeforeRewrite(conf, "admin_group=\"wheel\"\n", way.how);
        EXPECT_EQ(0, OLIBGroupIsAdminGroupMem("dave", 1));
        EXPECT_EQ(1, OLIBGroupIsAdminGroupMem("carol", 1));
        platform_test::RewriteFile(conf, "admin_group=\"staff\"\n", way.how);
        EXPECT_EQ(1, OLIBGroupIsAdminGroupMem("dave", 1));
        EXPECT_EQ(1, OLIBGroupIsAdminGroupMem("carol", 1));
        EXPECT_EQ(0, OLIBGroupIsAdminGroupMem("bob", 1));
    }
}

}  // namespace
