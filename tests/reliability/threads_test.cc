// Several threads calling the library at once, each on a target of its own:
// its own volume store and quota device, its own btrfs share and store. Every
// thread ends with its own rows and limits, and nothing is shared by accident
// (the ThreadSanitizer build runs this binary, see docs/reliability.md).
#include <stdio.h>

#include <string>
#include <thread>
#include <vector>

#include "kernelsim.h"
#include "orvacore.h"
#include "orvaquota.h"
#include "orvaquota_db.h"
#include "rel_world.h"

namespace {

using Batch = std::map<unsigned int, unsigned long long>;
constexpr ORVAQuotaDB::DB_TABLE kUser = ORVAQuotaDB::DB_TABLE_USER;
constexpr int kThreads = 4;
constexpr int kRounds = 15;

struct Target {
    std::string extDev, extMount, shareName, sharePath;
    std::string volStore, shareStore;
    std::string failure;  // the first thing that went wrong, empty when none
};

class ThreadsTest : public reltest::RelWorld {};

// One thread's work: what the engine does for one call, many times over.
void Work(Target &t, int self) {
    auto fail = [&](const std::string &what) {
        char code[16];
        snprintf(code, sizeof(code), "0x%04X", OLIBCErrGet());
        if (t.failure.empty()) t.failure = what + " (error " + code + ")";
    };
    const unsigned int uid = 1001 + static_cast<unsigned>(self);
    orvatest::ShareRecord share;
    {
        ORVASHARE *rec = nullptr;
        if (ORVAShareGet(t.shareName.c_str(), &rec) < 0) return fail("ORVAShareGet");
        share.reset(rec);
    }
    const std::string user = "user" + std::to_string(self);
    for (int r = 1; r <= kRounds; ++r) {
        const unsigned long long mb = static_cast<unsigned long long>(100 * self + r);
        for (const std::string &target : {t.extMount, t.sharePath}) {
            ORVAQuotaDB db;
            if (!db.Open(target)) return fail("Open " + target);
            if (db.Modify(kUser, Batch{{uid, mb}, {uid + 100, r % 2 ? 0 : mb}}) != 0) {
                return fail("Modify " + target);
            }
            unsigned long long v = 0;
            if (db.Query(kUser, uid, v) != 1 || v != mb) return fail("Query " + target);
            ORVA_QUOTA q{};
            if (db.GetUsrQuota(uid, q, nullptr) != 0) return fail("GetUsrQuota " + target);
        }
        ORVA_QUOTA q{};
        q.quota = static_cast<float>(mb);
        if (ORVAQuotaSetByUID(uid, t.extDev.c_str(), &q, 1) != 0) return fail("SetByUID");
        if (ORVAQuotaShareUserQuotaSet(share.get(), user.c_str(), mb) != 0) {
            return fail("ShareUserQuotaSet");
        }
        ORVA_QUOTA got{};
        if (ORVAQuotaShareUserQuotaGet(share.get(), user.c_str(), &got) != 0 ||
            got.quota != static_cast<float>(mb)) {
            return fail("ShareUserQuotaGet");
        }
        char path[4096];
        if (ORVAQuotaDbPathGet(t.sharePath.c_str(), path, sizeof(path)) != 0 ||
            t.shareStore != path) {
            return fail("ORVAQuotaDbPathGet");
        }
    }
}

TEST_F(ThreadsTest, ThreadsOnTargetsOfTheirOwnDoNotDisturbEachOther) {
    std::vector<Target> targets(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        Target &t = targets[static_cast<size_t>(i)];
        const std::string n = std::to_string(i);
        const Volume ext = AddVolume("tv" + n, "ext4");
        const Share share = AddShare("ts" + n, AddVolume("tb" + n, "btrfs"));
        t.extDev = ext.dev;
        t.extMount = ext.mount;
        t.shareName = share.name;
        t.sharePath = share.path;
        t.volStore = ext.mount + "/orvaquota.db";
        t.shareStore = share.path + "/@eaDir/ORVA@.quota";
        AddUser("user" + n, 1001 + static_cast<uid_t>(i), 100);
        if (i == 0) AddGroup("users", 100);
    }
    // The test's user database (nss_wrapper) reads its files again when they
    // have changed, and that reload does not bear concurrent look-ups: the
    // files are read once here, before the threads start.
    for (int i = 0; i < kThreads; ++i) {
        ORVAUSER *user = nullptr;
        ASSERT_EQ(ORVAUserGetByUID(1001 + static_cast<unsigned>(i), &user), 0);
        ORVAUserFree(user);
        ORVAGROUP *group = nullptr;
        ASSERT_EQ(ORVAGroupGetByGID(100, &group), 0);
        ORVAGroupFree(group);
    }
    Rebase();

    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back(Work, std::ref(targets[static_cast<size_t>(i)]), i);
    }
    for (std::thread &th : threads) th.join();

    for (int i = 0; i < kThreads; ++i) {
        const Target &t = targets[static_cast<size_t>(i)];
        SCOPED_TRACE("thread " + std::to_string(i));
        EXPECT_EQ(t.failure, "");
        const unsigned long long last = static_cast<unsigned long long>(100 * i + kRounds);
        const std::string rows =
            "u:" + std::to_string(1001 + i) + "=" + std::to_string(last) + " ";
        EXPECT_EQ(reltest::RowsOf(t.volStore), rows);
        EXPECT_EQ(reltest::RowsOf(t.shareStore), rows);
        ksim_dqblk rec{};
        ASSERT_EQ(ksim_quota_get(t.extDev.c_str(), 1001 + static_cast<uint32_t>(i), &rec), 1);
        EXPECT_EQ(rec.dqb_bhardlimit, last * 1024);
        ksim_usrquota u{};
        ASSERT_EQ(ksim_btrfs_usr_get(t.sharePath.c_str(), 1001 + static_cast<uint64_t>(i), &u), 1);
        EXPECT_EQ(u.limit_bytes, last * 1024 * 1024);
    }
}

}  // namespace
