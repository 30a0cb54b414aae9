// The world of the engine tests: an ext4 volume with a share, a btrfs volume
// with a share, users and groups whose effective quotas differ, and readers of
// the limits that reached the simulated kernel.
//
//   user   uid   groups (quota rows are set by each test)
//   alice  1026  users(100), small(2001), big(2002), norow(2003)
//   bob    1027  users(100), big(2002)
//   carol  1028  users(100), administrators(101)
//   dave   1029  users(100) only
//
// The group big also lists "ghost", a member that the user database does not
// know.
#ifndef ORVA_TESTS_ENGINE_ENGINE_WORLD_H
#define ORVA_TESTS_ENGINE_ENGINE_WORLD_H

#include <stdint.h>
#include <string.h>

#include <string>

#include "kernelsim.h"
#include "orvaquota.h"
#include "orvaquota_db.h"
#include "store/store_world.h"

namespace enginetest {

constexpr unsigned int kAlice = 1026;
constexpr unsigned int kBob = 1027;
constexpr unsigned int kCarol = 1028;
constexpr unsigned int kDave = 1029;
constexpr unsigned int kSmall = 2001;
constexpr unsigned int kBig = 2002;
constexpr unsigned int kNoRow = 2003;

// A limit no operation writes: a user still holding it was left alone.
constexpr uint64_t kUntouchedMB = 99;

// Where a store lives and whose filesystem its effective quotas reach.
enum class Kind {
    kBtrfsShare,  // the share's own store; limits are the share's user quotas
    kExtVolume,   // the volume's store; limits are the volume's classic quotas
    kExtShare,    // a share on the ext volume: governed by the volume's store
};

inline const char *KindName(Kind k) {
    switch (k) {
        case Kind::kBtrfsShare: return "BtrfsShare";
        case Kind::kExtVolume: return "ExtVolume";
        case Kind::kExtShare: return "ExtShare";
    }
    return "?";
}

class EngineWorld : public storetest::StoreWorld {
protected:
    void SetUp() override {
        StoreWorld::SetUp();
        AddUser("alice", kAlice, 100);
        AddUser("bob", kBob, 100);
        AddUser("carol", kCarol, 100);
        AddUser("dave", kDave, 100);
        AddGroup("users", 100);
        AddGroup("administrators", 101, {"carol"});
        AddGroup("small", kSmall, {"alice"});
        AddGroup("big", kBig, {"alice", "bob", "ghost"});
        AddGroup("norow", kNoRow, {"alice"});
        extVol = VolumeRecord(ext, ORVA_FSTYPE_EXT4);
        btrfsRec = ShareOf(btrfsShare.name);
        extShareRec = ShareOf(extShare.name);
        orvatest::ClearLogs();
        orvatest::ErrReset();
    }

    // The store file that governs a kind's target.
    std::string StoreFile(Kind k) const { return k == Kind::kBtrfsShare ? shareStore : volStore; }

    // Opens the store of a kind's target in db, as the engine's callers do.
    bool OpenStore(Kind k, ORVAQuotaDB &db) {
        switch (k) {
            case Kind::kBtrfsShare: return db.Open(btrfsRec.get());
            case Kind::kExtVolume: return db.Open(&extVol);
            case Kind::kExtShare: return db.Open(extShareRec.get());
        }
        return false;
    }

    // The limit of uid in MB that the kernel holds for the filesystem of a
    // kind, and a way to put one there first.
    uint64_t KernelLimitMB(Kind k, unsigned int uid) {
        if (k == Kind::kBtrfsShare) {
            ksim_usrquota u{};
            EXPECT_GE(ksim_btrfs_usr_get(btrfsShare.path.c_str(), uid, &u), 0);
            return u.limit_bytes >> 20;
        }
        ksim_dqblk rec{};
        EXPECT_GE(ksim_quota_get(ext.dev.c_str(), uid, &rec), 0);
        EXPECT_EQ(rec.dqb_bsoftlimit, rec.dqb_bhardlimit) << "uid " << uid;
        return rec.dqb_bhardlimit / 1024;
    }
    void PutKernel(Kind k, unsigned int uid, uint64_t limitMB, uint64_t usedBytes = 0) {
        if (k == Kind::kBtrfsShare) {
            ksim_usrquota u{};
            u.limit_bytes = limitMB << 20;
            u.used_bytes = usedBytes;
            ASSERT_EQ(ksim_btrfs_usr_put(btrfsShare.path.c_str(), uid, &u), 0);
            return;
        }
        ksim_dqblk rec{};
        rec.dqb_bhardlimit = rec.dqb_bsoftlimit = limitMB * 1024;
        rec.dqb_curspace = usedBytes;
        ASSERT_EQ(ksim_quota_put(ext.dev.c_str(), uid, &rec), 0);
    }
    // Every one of uids starts at kUntouchedMB.
    void PutUntouched(Kind k, std::initializer_list<unsigned int> uids) {
        for (unsigned int uid : uids) PutKernel(k, uid, kUntouchedMB);
    }

    int Syncs() { return ksim_quota_sync_count(ext.dev.c_str()); }

    ORVAVOLInfo extVol;
    orvatest::ShareRecord btrfsRec, extShareRec;
};

}  // namespace enginetest

#endif
