// The space check on the guest's real volumes, with usage that the kernel
// charged for files written as the user: the answer changes at the exact byte
// where the kernel's own accounting says the user's hard limit is reached.
#include <errno.h>
#include <sys/statfs.h>

#include "guest_case.h"
#include "orvaquota.h"

namespace orvakernel {
namespace {

constexpr uint64_t kHardKB = 512;

class KernelSpace : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!FindGuestVolume("ORVA_KERNEL_VOLUME", &on_, &why)) GTEST_SKIP() << why;
        crypt_ = Env("ORVA_KERNEL_CRYPT");
        ASSERT_FALSE(crypt_.empty());
        ASSERT_TRUE(GuestLogReady(&why)) << why;
        // ben is the user without a limit.
        SetHardKB(on_.mount, kBen, 0);
        ClearGuestLog();
    }

    void SetHardKB(const std::string &mount, unsigned uid, uint64_t kb) { SetLimitsKB(mount, uid, 0, kb); }

    // Bytes the user may still add before the kernel's usage reaches the
    // hard limit, from repquota's usage.
    int64_t Room(const std::string &mount, unsigned uid) {
        auto rows = Repquota(mount);
        const RepquotaRow &row = rows[uid];
        EXPECT_EQ(row.hardKB, kHardKB);
        return static_cast<int64_t>(row.hardKB * 1024) - static_cast<int64_t>(row.usedKB * 1024);
    }

    // The check's answer with the code it leaves (0 when it allowed).
    static std::pair<int, int> Ask(unsigned uid, const std::string &path, int64_t size) {
        OLIBCErrSetEx(0, "test", 0);
        int r = ORVAQuotaIsEnoughEx(uid, path.c_str(), size);
        return {r, OLIBCErrGet()};
    }

    GuestVolume on_;
    std::string crypt_;
};

TEST_F(KernelSpace, UserLimitDecidesAtTheExactByte) {
    SetHardKB(on_.mount, kCid, kHardKB);
    ASSERT_EQ(WriteAsUser(kCid, kUsersGid, on_.users + "/cid-a", 100 * 1024 + 1), 0);
    int64_t room = Room(on_.mount, kCid);
    ASSERT_GT(room, 0);
    ASSERT_LT(room, static_cast<int64_t>(kHardKB * 1024 - 100 * 1024)) << "a byte more than 100 KB takes a block";

    for (const std::string &path : {on_.mount, on_.users + "/cid-a"}) {
        EXPECT_EQ(Ask(kCid, path, room), std::make_pair(1, 0)) << path;
        EXPECT_EQ(Ask(kCid, path, room + 1), std::make_pair(0, 0x2400)) << path;
        // Another user's limit is its own.
        EXPECT_EQ(Ask(kBen, path, room + 1), std::make_pair(1, 0)) << path;
    }

    // The kernel agrees: the room is there to the byte, and not one more.
    ASSERT_EQ(WriteAsUser(kCid, kUsersGid, on_.users + "/cid-b", static_cast<size_t>(room)), 0);
    EXPECT_EQ(Room(on_.mount, kCid), 0);
    EXPECT_EQ(Ask(kCid, on_.mount, 0), std::make_pair(1, 0));
    EXPECT_EQ(Ask(kCid, on_.mount, 1), std::make_pair(0, 0x2400));
    EXPECT_EQ(WriteAsUser(kCid, kUsersGid, on_.users + "/cid-c", 1), EDQUOT);
    EXPECT_EQ(GuestMessages(), std::vector<std::string>{});
}

// Free space for unprivileged users is the first test: at the byte, and
// before any quota.
TEST_F(KernelSpace, FreeSpaceAtTheExactByte) {
    struct statfs st;
    ASSERT_EQ(statfs(on_.mount.c_str(), &st), 0);
    const int64_t avail = static_cast<int64_t>(st.f_bavail) * st.f_bsize;
    EXPECT_EQ(Ask(kBen, on_.mount, avail), std::make_pair(1, 0));
    EXPECT_EQ(Ask(kBen, on_.mount, avail + 1), std::make_pair(0, 0x2900));
}

// With quotas off the kernel has no quota to tell, and a limit in the quota
// file binds nobody: the write is allowed, as the kernel allows it.
TEST_F(KernelSpace, QuotasOffAllow) {
    GuestVolume off;
    std::string why;
    ASSERT_TRUE(FindGuestVolume("ORVA_KERNEL_VOLUME_QUOTA_OFF", &off, &why)) << why;
    SetHardKB(off.mount, kCid, 64);
    EXPECT_EQ(Repquota(off.mount)[kCid].hardKB, 64u);
    EXPECT_EQ(Ask(kCid, off.mount, 1024 * 1024), std::make_pair(1, 0));
    EXPECT_EQ(WriteAsUser(kCid, kUsersGid, off.users + "/cid-big", 1024 * 1024), 0);
}

// A path inside the eCryptfs mount is decided by the volume that holds its
// lower directory: the kernel charges the encrypted files there.
TEST_F(KernelSpace, ECryptfsPathFollowsTheLowerVolume) {
    SetHardKB(on_.mount, kAnn, kHardKB);
    const uint64_t before = Repquota(on_.mount)[kAnn].usedKB;
    ASSERT_EQ(WriteAsUser(kAnn, kUsersGid, crypt_ + "/ann-secret", 20 * 1024), 0);
    EXPECT_GE(Repquota(on_.mount)[kAnn].usedKB, before + 20) << "the lower volume carries the usage";

    int64_t room = Room(on_.mount, kAnn);
    ASSERT_GT(room, 0);
    for (const std::string &path : {crypt_, crypt_ + "/ann-secret"}) {
        EXPECT_EQ(Ask(kAnn, path, room), std::make_pair(1, 0)) << path;
        EXPECT_EQ(Ask(kAnn, path, room + 1), std::make_pair(0, 0x2400)) << path;
    }
    EXPECT_EQ(GuestMessages(), std::vector<std::string>{});
}

// On btrfs the share's quota comes first, through the platform's qgroup
// query, which this kernel does not have: the check fails and says so.
TEST_F(KernelSpace, BtrfsShareNeedsThePlatformRequest) {
    const std::string shareA = Env("ORVA_KERNEL_BTRFS") + "/share-a";
    EXPECT_EQ(Ask(kAnn, shareA, 1), std::make_pair(0, 0x2A00));
    EXPECT_EQ(GuestMessages(),
              (std::vector<std::string>{"Failed to query qgroup " + shareA + ", err=" + strerror(ENOTTY),
                                        "Failed to BTRFSQoutaGet of path [" + shareA + "]. [0x2A00 *]"}));
}

}  // namespace
}  // namespace orvakernel
