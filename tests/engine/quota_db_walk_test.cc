// The walk over every volume and share of the system and the refresh of one
// user in every store, with the capability flags this binary was loaded with
// (WALK_EXPECT_EXT_ON, WALK_EXPECT_BTRFS_ON).
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include <string>
#include <vector>

#include "kernelsim.h"
#include "orvacore.h"
#include "orvaquota.h"
#include "orvaquota_db.h"
#include "orvasdk.h"
#include "platform_seam.h"
#include "store/store_rows.h"
#include "store/store_world.h"

namespace {

std::string g_failEnumOf;  // the mount path whose shares cannot be listed

// The platform's share listing fails for g_failEnumOf (platform seam).
void AnswerShareListing() {
    platformseam::Answer<decltype(ORVAShareEnumByMntPathAndEnumType)>(
        "ORVAShareEnumByMntPathAndEnumType",
        [](POLIBCSZLIST *ppList, const char *szMountPath, int type) {
            static const auto next = platformseam::Real<decltype(ORVAShareEnumByMntPathAndEnumType)>(
                "ORVAShareEnumByMntPathAndEnumType");
            if (szMountPath != nullptr && g_failEnumOf == szMountPath) {
                OLIBCErrSetEx(0xF400, "seam", 1);
                return -1;
            }
            return next(ppList, szMountPath, type);
        });
}

}  // namespace

namespace {

using orvatest::Messages;
using storetest::Exists;
using Lines = std::vector<std::string>;

constexpr bool kExtOn = WALK_EXPECT_EXT_ON;
constexpr bool kBtrfsOn = WALK_EXPECT_BTRFS_ON;
constexpr unsigned int kAlice = 1026;

// Notes every visit as "share NAME", "volume MOUNT" or "store NAME|MOUNT", and
// for each store whether the one before it was still open.
class Recorder : public WalkerIface {
public:
    void operator()(_tag_ORVASHARE *share) override {
        visits.push_back(std::string("share ") + share->name);
    }
    void operator()(ORVAVOLInfo *vol) override {
        visits.push_back(std::string("volume ") + vol->mountPath);
    }
    void operator()(ORVAQuotaDB &store) override {
        EXPECT_TRUE(store.opened);
        if (!lastFile.empty()) {
            EXPECT_TRUE(storetest::FlagsOfFdsOn(lastFile).empty()) << lastFile;
        }
        std::string file;
        if (store.share != nullptr) {
            ORVAQuotaDB::PathGet(store.share, file);
            visits.push_back(std::string("store ") + store.share->name);
        } else {
            ORVAQuotaDB::PathGet(&store.volume, file);
            visits.push_back(std::string("store ") + store.volume.mountPath);
        }
        EXPECT_FALSE(storetest::FlagsOfFdsOn(file).empty()) << file;
        lastFile = file;
    }
    std::vector<std::string> visits;
    std::string lastFile;
};

// Overrides only the store visit.
class StoreOnly : public WalkerIface {
public:
    using WalkerIface::operator();
    void operator()(ORVAQuotaDB &) override { ++stores; }
    int stores = 0;
};

class WalkTest : public orvatest::World {
protected:
    void SetUp() override {
        World::SetUp();
        ASSERT_EQ(ORVAQuotaDB::SupportExtQuota, kExtOn);
        ASSERT_EQ(ORVAQuotaDB::SupportBtrfsQuota, kBtrfsOn);
        // In the platform's order: the volumes that are passed over sit
        // between those that are visited.
        ext = AddVolume("v1", "ext4");
        AddVolume("unmounted", "ext4", "mounted=0");
        const Volume notready = AddVolume("notready", "btrfs", "ready=0");
        AddVolume("other", "xfs");
        btrfs = AddVolume("b1", "btrfs");
        a = AddShare("A", btrfs);
        b = AddShare("B", btrfs);
        // A volume that is mounted but not ready is passed over with its shares.
        AddShare("N", notready);
        onext = AddShare("onext", ext);  // ext volumes are visited as volumes only
        AddUser("alice", kAlice, 100);
        AddGroup("users", 100);
        AddGroup("big", 2002, {"alice"});
        orvatest::ClearLogs();
        g_failEnumOf.clear();
        AnswerShareListing();
    }
    void TearDown() override {
        g_failEnumOf.clear();
        World::TearDown();
    }
    std::string VolStore() const { return ext.mount + "/orvaquota.db"; }
    static std::string ShareStore(const Share &s) { return s.path + "/@eaDir/ORVA@.quota"; }

    // What a walk visits here, by the flags of this binary.
    Lines Expected(bool stores) const {
        Lines want;
        if (kExtOn) want.push_back((stores ? "store " : "volume ") + ext.mount);
        if (kBtrfsOn) {
            want.push_back(std::string(stores ? "store " : "share ") + "A");
            want.push_back(std::string(stores ? "store " : "share ") + "B");
        }
        return want;
    }

    Volume ext, btrfs;
    Share a, b, onext;
};

TEST_F(WalkTest, VisitsVolumesThenSharesInOrderAndLeavesAStoreOnEach) {
    Recorder records;
    ORVAQuotaDBWalk(records, false);
    EXPECT_EQ(records.visits, Expected(false));
    // A walk of records opens nothing.
    EXPECT_FALSE(Exists(VolStore()));
    EXPECT_FALSE(Exists(ShareStore(a)));

    StoreOnly onlyStores;
    ORVAQuotaDBWalk(onlyStores, false);
    EXPECT_EQ(onlyStores.stores, 0);

    Recorder stores;
    ORVAQuotaDBWalk(stores, true);
    EXPECT_EQ(stores.visits, Expected(true));
    EXPECT_EQ(Exists(VolStore()), kExtOn);
    EXPECT_EQ(Exists(ShareStore(a)), kBtrfsOn);
    EXPECT_EQ(Exists(ShareStore(b)), kBtrfsOn);
    EXPECT_FALSE(Exists(onext.path + "/@eaDir"));
    // Every store was closed after its visit.
    EXPECT_TRUE(storetest::FlagsOfFdsOn(VolStore()).empty());
    EXPECT_TRUE(storetest::FlagsOfFdsOn(ShareStore(b)).empty());
    EXPECT_EQ(Messages(), Lines{});
}

TEST_F(WalkTest, VolumeWhoseSharesCannotBeListedIsLoggedAndPassedOver) {
    if (!kBtrfsOn) GTEST_SKIP() << "btrfs volumes are not walked in this configuration";
    const Volume b2 = AddVolume("b2", "btrfs");
    AddShare("C", b2);
    g_failEnumOf = btrfs.mount;
    Recorder records;
    ORVAQuotaDBWalk(records, true);
    Lines want;
    if (kExtOn) want.push_back("store " + ext.mount);
    want.push_back("store C");
    EXPECT_EQ(records.visits, want);
    // The listing's own line, then the walk's.
    EXPECT_EQ(Messages(), (Lines{"Failed to enum shares under " + btrfs.mount + " [0xF400 *]",
                                 "Failed to enum Btrfs shares on " + btrfs.mount + " [0xF400 *]"}));
}

TEST_F(WalkTest, StoreThatCannotBeOpenedIsPassedOver) {
    // SQLite cannot open a directory: one in place of the volume's store and
    // of share A's, where this binary visits them.
    Lines want = Expected(true), lines;
    if (kExtOn) {
        ASSERT_EQ(mkdir(VolStore().c_str(), 0700), 0);
        want.erase(std::find(want.begin(), want.end(), "store " + ext.mount));
        lines.push_back("Failed to open " + VolStore() + " (unable to open database file)");
    }
    if (kBtrfsOn) {
        ASSERT_EQ(mkdir((a.path + "/@eaDir").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(ShareStore(a).c_str(), 0700), 0);
        want.erase(std::find(want.begin(), want.end(), "store A"));
        lines.push_back("Failed to open " + ShareStore(a) + " (unable to open database file)");
    }
    Recorder records;
    ORVAQuotaDBWalk(records, true);
    EXPECT_EQ(records.visits, want);
    EXPECT_EQ(Messages(), lines);
}

TEST_F(WalkTest, RefreshWritesTheUserInEveryStoreSaveWhereTheUserHasARow) {
    // Stores made beforehand: A gives alice a row of her own, B and the
    // volume only a group quota.
    {
        ORVAQuotaDB store;
        ORVAVOLInfo vol{};
        ASSERT_GE(ORVAMountVolInfoGet(ext.mount.c_str(), &vol), 0);
        if (kExtOn) {
            ASSERT_TRUE(store.Open(&vol));
            ASSERT_EQ(store.Modify(ORVAQuotaDB::DB_TABLE_GROUP, 2002, 800), 0);
        }
        if (kBtrfsOn) {
            ASSERT_TRUE(store.Open(a.path));
            ASSERT_EQ(store.Modify(ORVAQuotaDB::DB_TABLE_USER, kAlice, 300), 0);
            ASSERT_TRUE(store.Open(b.path));
            ASSERT_EQ(store.Modify(ORVAQuotaDB::DB_TABLE_GROUP, 2002, 700), 0);
        }
    }
    ksim_usrquota sentinel{};
    sentinel.limit_bytes = 99ULL << 20;
    ASSERT_EQ(ksim_btrfs_usr_put(a.path.c_str(), kAlice, &sentinel), 0);
    const int syncs = ksim_quota_sync_count(ext.dev.c_str());

    ORVAQuotaUsrQuotaRefresh(kAlice);
    ksim_usrquota u{};
    ksim_btrfs_usr_get(a.path.c_str(), kAlice, &u);
    EXPECT_EQ(u.limit_bytes, 99ULL << 20);  // her own row decides: left alone
    u = {};
    ksim_btrfs_usr_get(b.path.c_str(), kAlice, &u);
    EXPECT_EQ(u.limit_bytes, kBtrfsOn ? 700ULL << 20 : 0);
    ksim_dqblk rec{};
    ksim_quota_get(ext.dev.c_str(), kAlice, &rec);
    EXPECT_EQ(rec.dqb_bhardlimit, kExtOn ? 800u * 1024 : 0);
    EXPECT_EQ(ksim_quota_sync_count(ext.dev.c_str()) - syncs, kExtOn ? 1 : 0);
    EXPECT_EQ(Messages(), Lines{});
}

TEST_F(WalkTest, RefreshOfAUidWithoutQuotaWritesNothingButMakesEveryStore) {
    ASSERT_EQ(ksim_log_clear(), 0);
    ORVAQuotaUsrQuotaRefresh(100);
    EXPECT_EQ(Exists(VolStore()), kExtOn);
    EXPECT_EQ(Exists(ShareStore(a)), kBtrfsOn);
    EXPECT_EQ(Exists(ShareStore(b)), kBtrfsOn);
    // The only request is the volume's closing sync.
    std::vector<uint64_t> cmds;
    for (int i = 0; i < ksim_log_count(); ++i) {
        ksim_request req{};
        ASSERT_EQ(ksim_log_get(i, &req), 0);
        cmds.push_back(req.cmd);
    }
    EXPECT_EQ(cmds, kExtOn ? std::vector<uint64_t>{0x80000100u} : std::vector<uint64_t>{});
    EXPECT_EQ(Messages(), Lines{});
}

}  // namespace
