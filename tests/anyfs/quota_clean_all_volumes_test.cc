// Cleaning users on every volume: the classic clean on each volume that is not
// btrfs, the user quota clean request per uid on each btrfs mount path, through
// the library, the platform stand-in's volume list and the simulated kernel.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "btrfs_world.h"
#include "kernelsim.h"
#include "orvacore.h"
#include "orvaquota.h"
#include "world.h"

namespace orvatest {
namespace {

constexpr uint64_t kSetQuota = 0x80000800;
constexpr uint64_t kSync = 0x80000100;
constexpr uint64_t kClean = 0x400894FC;

struct Sent {
    uint64_t cmd;
    std::string target;
    uint64_t uid;  // quotactl id, or the clean record's uid
    bool operator==(const Sent &o) const {
        return cmd == o.cmd && target == o.target && uid == o.uid;
    }
};

std::ostream &operator<<(std::ostream &os, const Sent &s) {
    return os << std::hex << "{0x" << s.cmd << std::dec << " " << s.target << " " << s.uid << "}";
}

class QuotaCleanAllVols : public World {
protected:
    void SetUp() override {
        World::SetUp();
        btrfstest::ArmSeams();
        btrfstest::g_requestFds.clear();
    }
    std::vector<Sent> Requests() {
        std::vector<Sent> out;
        for (int i = 0; i < ksim_log_count(); ++i) {
            ksim_request r;
            ksim_log_get(i, &r);
            uint64_t uid = r.id;
            if (r.kind == KSIM_REQ_IOCTL) memcpy(&uid, r.record, sizeof uid);
            out.push_back({r.cmd, r.target, uid});
        }
        return out;
    }
    void GiveUser(const std::string &subvol, uint64_t uid) {
        ksim_usrquota u = {10, 1048576, 0};
        ASSERT_EQ(ksim_btrfs_usr_put(subvol.c_str(), uid, &u), 0);
    }
    bool HasUser(const std::string &subvol, uint64_t uid) {
        ksim_usrquota u;
        return ksim_btrfs_usr_get(subvol.c_str(), uid, &u) == 1;
    }
};

TEST_F(QuotaCleanAllVols, EachVolumeByItsKind) {
    Volume ext = AddVolume("v1", "ext4");
    Volume bt = AddVolume("v2", "btrfs");
    Share share = AddShare("s", bt);
    AddVolume("v3", "ext4", "ready=0");
    AddVolume("v4", "btrfs", "mounted=0");
    AddVolume("v5", "btrfs", "ready=0");
    for (uint64_t uid : {2001, 2002, 2003}) {
        GiveUser(share.path, uid);
        GiveUser(bt.mount, uid);
    }
    ksim_log_clear();

    const unsigned int uids[] = {2001, 2002};
    const int fds = OpenFdCount();
    EXPECT_EQ(ORVAQuotaCleanAllVols(uids, 2), 0);
    EXPECT_EQ(OpenFdCount(), fds);
    EXPECT_EQ(Requests(), (std::vector<Sent>{{kSetQuota, ext.dev, 2001},
                                             {kSetQuota, ext.dev, 2002},
                                             {kSync, ext.dev, 0},
                                             {kClean, bt.mount, 2001},
                                             {kClean, bt.mount, 2002}}));
    // Each request went on a read-only, non-blocking descriptor that a child
    // process would not inherit.
    ASSERT_EQ(btrfstest::g_requestFds.size(), 2u);
    for (const btrfstest::RequestFd &f : btrfstest::g_requestFds) {
        EXPECT_EQ(f.accessMode, O_RDONLY);
        EXPECT_NE(f.statusFlags & O_NONBLOCK, 0);
        EXPECT_TRUE(f.closeOnExec);
    }
    EXPECT_FALSE(HasUser(share.path, 2001));
    EXPECT_FALSE(HasUser(bt.mount, 2002));
    EXPECT_TRUE(HasUser(share.path, 2003));
    EXPECT_TRUE(Messages().empty());
}

// Every ready volume that is not btrfs gets the classic clean, whatever its
// type, and whether or not it is marked mounted: only btrfs needs a mount path.
TEST_F(QuotaCleanAllVols, EveryOtherVolumeGetsTheClassicClean) {
    Volume unmounted = AddVolume("v1", "ext4", "mounted=0");
    Volume other = AddVolume("x1", "xfs");
    ASSERT_EQ(ksim_quota_add_device(other.dev.c_str(), 2, 1), 0);
    ksim_log_clear();
    const unsigned int uid = 2001;
    EXPECT_EQ(ORVAQuotaCleanAllVols(&uid, 1), 0);
    EXPECT_EQ(Requests(), (std::vector<Sent>{{kSetQuota, unmounted.dev, 2001},
                                             {kSync, unmounted.dev, 0},
                                             {kSetQuota, other.dev, 2001},
                                             {kSync, other.dev, 0}}));
    EXPECT_TRUE(Messages().empty());
}

// With no entries the classic clean still flushes, and each btrfs mount path is
// opened and closed without a request.
TEST_F(QuotaCleanAllVols, NoEntries) {
    Volume ext = AddVolume("v1", "ext4");
    AddVolume("v2", "btrfs");
    ksim_log_clear();
    const int fds = OpenFdCount();
    const unsigned int uid = 2001;
    EXPECT_EQ(ORVAQuotaCleanAllVols(&uid, 0), 0);
    EXPECT_EQ(Requests(), (std::vector<Sent>{{kSync, ext.dev, 0}}));
    EXPECT_EQ(OpenFdCount(), fds);
}

// The first uid's request fails: the second is still sent, on this volume and
// the next, and the result is -1 with the request's code.
TEST_F(QuotaCleanAllVols, FailingRequestDoesNotStopTheRest) {
    Volume b1 = AddVolume("b1", "btrfs");
    Volume b2 = AddVolume("b2", "btrfs");
    ASSERT_EQ(ksim_fault_add(kClean, 1, EIO), 0);
    ksim_log_clear();
    const unsigned int uids[] = {2001, 4294967295u};
    EXPECT_EQ(ORVAQuotaCleanAllVols(uids, 2), -1);
    EXPECT_EQ(Requests(), (std::vector<Sent>{{kClean, b1.mount, 2001},
                                             {kClean, b1.mount, 4294967295u},
                                             {kClean, b2.mount, 2001},
                                             {kClean, b2.mount, 4294967295u}}));
    EXPECT_EQ(Messages(), std::vector<std::string>{"ioctl failed, path=[" + b1.mount +
                                                   "], uid=[2001][0x2A00 *]"});
    EXPECT_EQ(ErrCode(), 0x2A00);
}

// A failed classic clean adds one line with the code it left and makes the
// result -1; the btrfs volume after it is still cleaned.
TEST_F(QuotaCleanAllVols, FailingClassicClean) {
    Volume ext = AddVolume("v1", "ext4");
    Volume bt = AddVolume("v2", "btrfs");
    ASSERT_EQ(ksim_quota_set_on(ext.dev.c_str(), 0), 0);
    ksim_log_clear();
    const unsigned int uid = 2001;
    EXPECT_EQ(ORVAQuotaCleanAllVols(&uid, 1), -1);
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "failed to clean quota of uid [2001] in [" + ext.dev + "][0x9100 *]",
                              "Failed to clean quota on " + ext.dev + ", errno=0x9100"}));
    ASSERT_EQ(Requests().size(), 3u);
    EXPECT_EQ(Requests().back(), (Sent{kClean, bt.mount, 2001}));
}

// A btrfs mount path that cannot be opened is logged with 0x0900 and skipped;
// it does not make the result -1, though the code stays afterwards.
TEST_F(QuotaCleanAllVols, UnopenableMountPathIsOnlyLogged) {
    Volume gone = AddVolume("b1", "btrfs");
    Volume bt = AddVolume("b2", "btrfs");
    ASSERT_EQ(rmdir(gone.mount.c_str()), 0);
    ksim_log_clear();
    const unsigned int uid = 2001;
    EXPECT_EQ(ORVAQuotaCleanAllVols(&uid, 1), 0);
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"Failed to open [" + gone.mount + "][0x0900 *]"});
    EXPECT_EQ(ErrCode(), 0x0900);
    EXPECT_EQ(Requests(), (std::vector<Sent>{{kClean, bt.mount, 2001}}));

    // With no entries the mount path is still opened, and so still logged.
    ClearLogs();
    EXPECT_EQ(ORVAQuotaCleanAllVols(&uid, 0), 0);
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"Failed to open [" + gone.mount + "][0x0900 *]"});
}

TEST_F(QuotaCleanAllVols, NullArrayTouchesNoVolume) {
    AddVolume("v1", "ext4");
    ksim_log_clear();
    EXPECT_EQ(ORVAQuotaCleanAllVols(nullptr, 1), -1);
    EXPECT_EQ(ErrCode(), 0x0D00);
    EXPECT_EQ(Messages(),
              std::vector<std::string>{"Invaild Argument (((void *)0) != uid)=[0]"});
    EXPECT_TRUE(Requests().empty());
}

TEST_F(QuotaCleanAllVols, NoVolumesIsSuccess) {
    ErrReset(0x1234);
    const unsigned int uid = 2001;
    EXPECT_EQ(ORVAQuotaCleanAllVols(&uid, 1), 0);
    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(Messages().empty());
}

}  // namespace
}  // namespace orvatest
