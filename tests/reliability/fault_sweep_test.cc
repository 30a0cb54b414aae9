// The fault sweep over the main scenario of each exported function: every
// platform call and every simulated kernel request fails in turn.
#include <stdio.h>

#include <string>

#include "fault_sweep.h"
#include "kernelsim.h"
#include "orvaquota.h"
#include "orvaquota_db.h"
#include "rel_world.h"

namespace {

using reltest::kInjectedCode;
using reltest::Scenario;
using Batch = std::map<unsigned int, unsigned long long>;

constexpr ORVAQuotaDB::DB_TABLE kUser = ORVAQuotaDB::DB_TABLE_USER;
constexpr ORVAQuotaDB::DB_TABLE kGroup = ORVAQuotaDB::DB_TABLE_GROUP;




// Counts the rows a ForEach hands over. Run returns 0 for each row, and the count starts at zero
// only in a new object, so a scenario needs a new Walk for each run.
struct Walk : ORVAQuotaDB::Callback {
    int rows = 0;
    int Run(unsigned int, unsigned long long) override { return ++rows, 0; }
};

// Turns a bool result, true for success, into the 0 or -1 that a scenario's run returns.
int Ok(bool b) { return b ? 0 : -1; }

// The fixture of the sweeps below. A test fills in a Scenario whose run returns 0 only when each
// step gave the expected value, and passes it to Run. The values checked come from the rows that
// SetUp stores.
class FaultSweepTest : public reltest::RelWorld {
protected:
    // Alice belongs to both groups, so her group quota is 800, the larger of 700 and 800, while
    // her own row says 300. User 1002 has a row but no account here. Rebase comes last, once the
    // accounts and both stores exist.
    void SetUp() override {
        RelWorld::SetUp();
        AddUser("alice", 1001, 100);
        AddGroup("staff", 100, {"alice"});
        AddGroup("dev", 200, {"alice"});
        // Stores with rows, made before the sweep.
        for (const std::string &path : {btrfsShare.path, ext.mount}) {
            ORVAQuotaDB s;
            ASSERT_TRUE(s.Open(path));
            ASSERT_EQ(s.Modify(kUser, Batch{{1001, 300}, {1002, 40}}), 0);
            ASSERT_EQ(s.Modify(kGroup, Batch{{100, 700}, {200, 800}}), 0);
        }
        Rebase();
    }
    void TearDown() override {
        RecordProperty("platform_faults", figures_.platformFaults);
        RecordProperty("kernel_faults", figures_.kernelFaults);
        printf("fault sweep: %d platform faults, %d kernel faults\n", figures_.platformFaults,
               figures_.kernelFaults);
        RelWorld::TearDown();
    }
    void Run(const Scenario &s) { reltest::Sweep(s, &figures_); }

    // Handed to each sweep of a test and printed in TearDown. The framework builds a new fixture
    // for each test, so the figures are per test.
    reltest::SweepFigures figures_;
};

TEST_F(FaultSweepTest, StoreOpenedByPathChangesAllOrNothing) {
    Scenario s;
    s.name = "Open(path) of a btrfs share, Modify, Close";
    s.store = shareStore;
    s.run = [&] {
        ORVAQuotaDB db;
        if (!db.Open(btrfsShare.path)) return -1;
        // The batch mixes three kinds of change: 1001 goes from 300 to 500, the zero takes away
        // the row of 1002, and 1003 is new. A batch applied in part would therefore show in the
        // rows.
        if (db.Modify(kUser, Batch{{1001, 500}, {1002, 0}, {1003, 9}}) != 0) return -1;
        return Ok(db.Close());
    };
    Run(s);

    s.name = "Open(path) of an ext volume, Modify, Close";
    s.store = volStore;
    s.run = [&] {
        ORVAQuotaDB db;
        // The path lies below the mount point, yet the store watched is still volStore: Open has
        // to get from a path inside the volume to the volume's store.
        if (!db.Open(ext.mount + "/some/dir")) return -1;
        if (db.Modify(kGroup, Batch{{100, 0}, {300, 5}}) != 0) return -1;
        return Ok(db.Close());
    };
    Run(s);
}

TEST_F(FaultSweepTest, NewStoreIsMadeWholeOrNotAtAll) {
    const Share fresh = AddShare("s2", btrfs);
    Scenario s;
    s.name = "Open(share) creating its store, Modify";
    // SetUp made no store for this share, so the first Open has to create it at this path.
    s.store = fresh.path + "/@eaDir/ORVA@.quota";
    // Declared outside the lambda, which captures it by reference, so the record must live until
    // the sweep ends.
    orvatest::ShareRecord rec = ShareOf(fresh.name);
    s.run = [&] {
        ORVAQuotaDB db;
        if (!db.Open(rec.get())) return -1;
        return db.Modify(kUser, 1001, 500);
    };
    Run(s);
}

TEST_F(FaultSweepTest, StoreQueriesAndWalks) {
    Scenario s;
    s.name = "Open(share), Query, GetGrpQuota, ForEach";
    s.store = shareStore;
    orvatest::ShareRecord rec = ShareOf(btrfsShare.name);
    s.run = [&] {
        ORVAQuotaDB db;
        if (!db.Open(rec.get())) return -1;
        unsigned long long v = 0;
        // Query answers 1 for a row it found, not 0 as Modify and GetGrpQuota do on success.
        if (db.Query(kUser, 1001, v) != 1 || v != 300) return -1;
        // With 700 and 800 stored for the two groups, the larger one is the answer.
        if (db.GetGrpQuota(std::list<unsigned int>{100, 200}, v) != 0 || v != 800) return -1;
        Walk w;
        if (!db.ForEach(kGroup, w) || w.rows != 2) return -1;
        return 0;
    };
    Run(s);
}

TEST_F(FaultSweepTest, UserQuotaWithUsageFromEitherKindOfStore) {
    Scenario s;
    s.name = "GetUsrQuota in a share store";
    s.store = shareStore;
    // The usage reader refuses a share whose type look-up fails (0xD900);
    // a failed btrfs request gives 0x2A00.
    s.codeAfterPlatformFault = [](const std::string &fn) {
        return fn == "ORVAGetFSType" ? 0xD900 : kInjectedCode;
    };
    s.codeAfterKernelFault = [](uint64_t) { return 0x2A00; };
    s.run = [&] {
        ORVAQuotaDB db;
        if (!db.Open(btrfsShare.path)) return -1;
        ORVA_QUOTA q{};
        unsigned long long grp = 0;
        if (db.GetUsrQuota(1001, q, &grp) != 0) return -1;
        // The user's own 300 is the quota in force even though the groups allow 800, which is
        // still reported through grp. 300 is exact in a float, so comparing with == is sound.
        return q.quota == 300.0f && grp == 800 ? 0 : -1;
    };
    Run(s);

    // The same Scenario is used again: the platform code mapping set above stays in force, and
    // only the fields assigned below change.
    s.name = "GetUsrQuota in a volume store";
    s.store = volStore;
    // A quota request failing with EIO.
    s.codeAfterKernelFault = [](uint64_t) { return 0x8100; };
    s.run = [&] {
        ORVAVOLInfo vol = VolumeRecord(ext, 2);
        ORVAQuotaDB db;
        if (!db.Open(&vol)) return -1;
        ORVA_QUOTA q{};
        unsigned long long grp = 0;
        if (db.GetUsrQuota(1001, q, &grp) != 0) return -1;
        return q.quota == 300.0f && grp == 800 ? 0 : -1;
    };
    Run(s);
}

TEST_F(FaultSweepTest, StorePathOfAPath) {
    for (const std::string &path : {btrfsShare.path + "/x", ext.mount}) {
        Scenario s;
        s.name = "ORVAQuotaDbPathGet " + path;
        // The path is captured by value, so the lambda keeps its own copy.
        s.run = [path] {
            char buf[4096];
            return ORVAQuotaDbPathGet(path.c_str(), buf, sizeof(buf));
        };
        Run(s);
    }
}

TEST_F(FaultSweepTest, ShareUserQuota) {
    Scenario s;
    s.name = "ORVAQuotaShareUserQuotaSet then Get";
    // The share-level functions refuse a share whose type look-up gives
    // anything but btrfs with 0xD900, and a directory that is not found to be
    // a subvolume with 0x0D00; other platform failures keep their code.
    s.codeAfterPlatformFault = [](const std::string &fn) {
        if (fn == "ORVAGetFSType") return 0xD900;
        if (fn == "ORVABtrfsIsSubVol") return 0x0D00;
        return kInjectedCode;
    };
    s.codeAfterKernelFault = [](uint64_t) { return 0x2A00; };
    orvatest::ShareRecord rec = ShareOf(btrfsShare.name);
    s.run = [&] {
        // SetUp stored 300 for alice, so reading back 500 shows that this call changed the quota.
        if (ORVAQuotaShareUserQuotaSet(rec.get(), "alice", 500) != 0) return -1;
        ORVA_QUOTA q{};
        if (ORVAQuotaShareUserQuotaGet(rec.get(), "alice", &q) != 0) return -1;
        return q.quota == 500.0f ? 0 : -1;
    };
    Run(s);
}

TEST_F(FaultSweepTest, VolumeUserQuota) {
    Scenario s;
    s.name = "ORVAQuotaSetByUID, ORVAQuotaSync, ORVAQuotaGetByUID";
    s.codeAfterKernelFault = [](uint64_t) { return 0x8100; };
    s.run = [&] {
        ORVA_QUOTA q{};
        q.quota = 64;
        if (ORVAQuotaSetByUID(1001, ext.dev.c_str(), &q, 0) != 0) return -1;
        if (ORVAQuotaSync(0, ext.dev.c_str()) != 0) return -1;
        // A second, zeroed record, so the 64 checked below can only come from the read and not
        // from the value passed to the setter.
        ORVA_QUOTA got{};
        if (ORVAQuotaGetByUID(1001, ext.dev.c_str(), &got) != 0) return -1;
        return got.quota == 64.0f ? 0 : -1;
    };
    Run(s);
}

}  // namespace
