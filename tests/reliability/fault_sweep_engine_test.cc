// The fault sweep over the per-share and per-volume quota functions, the walks
// over all stores, the share quota, the space check and the cleaning of users:
// every platform call and every simulated kernel request fails in turn.
#include <string>

#include "fault_sweep.h"
#include "orvaquota.h"
#include "orvaquota_db.h"
#include "rel_world.h"

namespace {

using reltest::kInjectedCode;
using reltest::Scenario;
using Batch = std::map<unsigned int, unsigned long long>;

constexpr ORVAQuotaDB::DB_TABLE kUser = ORVAQuotaDB::DB_TABLE_USER;
constexpr ORVAQuotaDB::DB_TABLE kGroup = ORVAQuotaDB::DB_TABLE_GROUP;

// The share-level btrfs functions refuse a share whose type look-up gives
// anything but btrfs with 0xD900, and a setter a directory not found to be a
// subvolume with 0x0D00; other platform failures keep their code.
int ShareLevelCode(const std::string &fn) {
    if (fn == "ORVAGetFSType") return 0xD900;
    if (fn == "ORVABtrfsIsSubVol") return 0x0D00;
    return kInjectedCode;
}

// A failed btrfs request gives 0x2A00, a failed quota request 0x8100.
int KernelCode(uint64_t cmd) { return (cmd & 0xFF00) == 0x9400 ? 0x2A00 : 0x8100; }

constexpr uint64_t kQuotaSync = 0x80000100;

// Calls whose failure the effective-quota rule rides over: the administrators'
// test answers "not a member" with anything but 1, and a group member whose
// uid cannot be found is logged and left out.
bool RiddenOver(const std::string &fn) {
    return fn == "OLIBGroupIsAdminGroupMem" || fn == "ORVAUserGetUGID";
}

// Opening the share's store; every later failure is one user's, which sync,
// clean and refresh log and go past.
bool OpensTheStore(const std::string &fn) {
    return fn == "ORVAMountVolInfoGet" || fn == "ORVAShareAlloc" || fn == "ORVAEADirPath" ||
           fn == "ORVAEAMKDir";
}

class EngineSweepTest : public reltest::RelWorld {
protected:
    void SetUp() override {
        RelWorld::SetUp();
        AddUser("alice", 2001, 100);
        AddUser("bob", 2002, 200);
        AddGroup("staff", 100, {"alice"});
        AddGroup("dev", 200, {"alice", "bob"});
        for (const std::string &path : {btrfsShare.path, ext.mount}) {
            ORVAQuotaDB s;
            ASSERT_TRUE(s.Open(path));
            ASSERT_EQ(s.Modify(kUser, Batch{{2001, 300}}), 0);
            ASSERT_EQ(s.Modify(kGroup, Batch{{100, 700}, {200, 800}}), 0);
        }
        share_ = ShareOf(btrfsShare.name);
        vol_ = VolumeRecord(ext, 2);
        Rebase();
    }
    void TearDown() override {
        printf("fault sweep: %d platform faults, %d kernel faults\n", figures_.platformFaults,
               figures_.kernelFaults);
        RelWorld::TearDown();
    }
    void Run(const Scenario &s) { reltest::Sweep(s, &figures_); }

    orvatest::ShareRecord share_;
    ORVAVOLInfo vol_;
    reltest::SweepFigures figures_;
};

TEST_F(EngineSweepTest, SettersGettersAndEnumerators) {
    Scenario s;
    s.store = shareStore;
    s.codeAfterPlatformFault = ShareLevelCode;
    s.codeAfterKernelFault = KernelCode;
    s.mayStillSucceed = RiddenOver;
    // The final sync of a volume's user quotas is logged and changes nothing.
    s.kernelMayStillSucceed = [](uint64_t cmd) { return cmd == kQuotaSync; };
    s.name = "ORVAQuotaUsrQuotaSet of a share";
    s.run = [&] { return ORVAQuotaUsrQuotaSet(share_.get(), 2002, 450); };
    Run(s);
    s.name = "ORVAQuotaGrpQuotaSet of a share";
    s.run = [&] { return ORVAQuotaGrpQuotaSet(share_.get(), 200, 0); };
    Run(s);
    s.name = "ORVAQuotaUsrQuotaGet and Enum of a share";
    s.run = [&] {
        ORVA_QUOTA q{};
        unsigned long long grp = 0;
        std::map<unsigned int, unsigned long long> rows;
        if (ORVAQuotaUsrQuotaGet(share_.get(), 2001, q, &grp) != 0) return -1;
        if (ORVAQuotaGrpQuotaEnum(share_.get(), rows) != 0) return -1;
        return q.quota == 300.0f && grp == 800 && rows.size() == 2 ? 0 : -1;
    };
    Run(s);

    s.store = volStore;
    s.name = "ORVAQuotaUsrQuotaSet of a volume";
    s.run = [&] { return ORVAQuotaUsrQuotaSet(&vol_, 2002, 450); };
    Run(s);
    s.name = "ORVAQuotaGrpQuotaSet of a volume";
    s.run = [&] { return ORVAQuotaGrpQuotaSet(&vol_, 100, 900); };
    Run(s);
}

TEST_F(EngineSweepTest, SyncCleanAndWalks) {
    Scenario s;
    s.store = shareStore;
    s.mayStillSucceed = [](const std::string &fn) { return !OpensTheStore(fn); };
    s.kernelMayStillSucceed = [](uint64_t) { return true; };
    s.name = "ORVAQuotaShareQuotaSync";
    s.run = [&] { return ORVAQuotaShareQuotaSync(share_.get()); };
    Run(s);
    s.name = "ORVAQuotaShareQuotaClean";
    // Between removing the store and making the empty one the share has no
    // store; when making it fails, it stays without one.
    s.documentedLeftover = "(no store)";
    s.run = [&] { return ORVAQuotaShareQuotaClean(share_.get()); };
    Run(s);
    s.name = "ORVAQuotaUsrQuotaRefresh";
    s.run = [&] {
        ORVAQuotaUsrQuotaRefresh(2002);
        return 0;
    };
    s.documentedLeftover.clear();
    s.mayStillSucceed = [](const std::string &) { return true; };
    Run(s);
}

TEST_F(EngineSweepTest, ShareQuotaSpaceCheckAndCleaning) {
    Scenario s;
    s.codeAfterPlatformFault = ShareLevelCode;
    s.codeAfterKernelFault = KernelCode;
    s.name = "ORVAQuotaShareQuotaGet";
    s.run = [&] {
        ORVA_QUOTA q{};
        return ORVAQuotaShareQuotaGet(share_.get(), &q);
    };
    Run(s);
    s.name = "ORVAQuotaIsEnoughEx in a share";
    s.codeAfterPlatformFault = [](const std::string &fn) {
        if (fn == "VolumePathParseEx") return 0xBE00;
        if (fn == "ORVAGetFSType") return 0xC200;
        return kInjectedCode;
    };
    s.run = [&] {
        return ORVAQuotaIsEnoughEx(2001, btrfsShare.path.c_str(), 1024) == 1 ? 0 : -1;
    };
    Run(s);
    s.name = "ORVAQuotaCleanAllVols";
    // No volume list reads as no volumes.
    s.mayStillSucceed = [](const std::string &fn) { return fn == "ORVAMountVolInfoEnum"; };
    s.run = [&] {
        const unsigned int uids[] = {2001, 2002};
        return ORVAQuotaCleanAllVols(uids, 2);
    };
    Run(s);
}

TEST_F(EngineSweepTest, WalksListingsAndTheBtrfsTool) {
    AddShare("s2", btrfs);
    AddTool("/sbin/btrfs", "#!/bin/sh\nexit 0\n");
    Scenario s;
    s.name = "ORVABtrfsShareEnum";
    s.run = [&] {
        std::list<std::tr1::shared_ptr<void> > shares;
        if (!ORVABtrfsShareEnum(btrfs.mount.c_str(), shares)) return -1;
        return shares.size() == 2 ? 0 : -1;
    };
    Run(s);

    struct Count : WalkerIface {
        int stores = 0;
        void operator()(ORVAQuotaDB &) override { ++stores; }
    };
    s.name = "ORVAQuotaDBWalk opening every store";
    s.store = shareStore;
    // A store that cannot be opened, or a volume whose shares cannot be
    // listed, is passed over: the walk itself has no result.
    s.mayStillSucceed = [](const std::string &) { return true; };
    s.run = [&] {
        Count walker;
        ORVAQuotaDBWalk(walker, true);
        return 0;
    };
    Run(s);

    s = Scenario();
    s.name = "ORVAQuotaShareQuotaSet through the tool";
    // A tool that cannot be started or fails is reported with 0x2A00.
    s.codeAfterPlatformFault = [](const std::string &fn) {
        if (fn == "ORVAGetFSType") return 0xD900;
        return fn == "OLIBCExecv" || fn == "OLIBCExecl" ? 0x2A00 : kInjectedCode;
    };
    s.run = [&] { return ORVAQuotaShareQuotaSet(share_.get(), 100); };
    Run(s);
}

}  // namespace
