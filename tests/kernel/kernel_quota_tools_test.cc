// Classic quotas made, switched on and off by the library through the real
// quota tools, on the guest's volume that has quota options but no quota
// files yet; the tools and the kernel judge the outcome.
#include <errno.h>
#include <linux/quota.h>
#include <sys/quota.h>
#include <unistd.h>

#include <cstring>

#include "guest_case.h"
#include "orvaquota.h"

namespace orvakernel {
namespace {

// What "quotaon -p -u" says of the volume's user quotas.
bool UserQuotaOn(const std::string &mount) {
    ToolRun p = Tool({"quotaon", "-p", "-u", mount});
    return p.out.find("user quota on " + mount) != std::string::npos && p.out.find(" is on") != std::string::npos;
}

// The kernel's own answer: Q_GETFMT gives the format of quotas that are on,
// ESRCH when they are off.
int KernelFormat(const std::string &dev, int *err) {
    unsigned fmt = 0;
    errno = 0;
    int rc = quotactl(QCMD(Q_GETFMT, USRQUOTA), dev.c_str(), 0, reinterpret_cast<caddr_t>(&fmt));
    *err = rc == 0 ? 0 : errno;
    return rc == 0 ? static_cast<int>(fmt) : -1;
}

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

class KernelQuotaTools : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!FindGuestVolume("ORVA_KERNEL_VOLUME_TOOLS", &vol_, &why)) GTEST_SKIP() << why;
        ASSERT_TRUE(GuestLogReady(&why)) << why;
        ClearGuestLog();
    }

    // One line, the tool's failure: its errno text at the end varies with
    // what the exec helper left, so only the part before it is compared.
    void ExpectToolFailure(const std::vector<std::string> &prefixes) {
        std::vector<std::string> lines = GuestMessages();
        ASSERT_EQ(lines.size(), prefixes.size());
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_PRED2(StartsWith, lines[i], prefixes[i]);
        ClearGuestLog();
    }

    GuestVolume vol_;
};

// The life of a volume's quotas, in the order an administrator meets it.
TEST_F(KernelQuotaTools, CheckOnOffInit) {
    const char *mount = vol_.mount.c_str();
    const std::string m = vol_.mount;
    int err = 0;
    ASSERT_FALSE(Exists(m + "/aquota.user")) << "the guest's init made no quota files here";

    // Without quota files quotaon refuses.
    EXPECT_EQ(ORVAQuotaOn(mount), -1);
    ExpectToolFailure({"[0xF100 *]Failed to quotaon " + m + ". "});
    EXPECT_FALSE(UserQuotaOn(m));

    // The check makes both files in vfsv0; quotas stay off.
    ASSERT_EQ(ORVAQuotaCheck(mount), 0);
    EXPECT_TRUE(Exists(m + "/aquota.user"));
    EXPECT_TRUE(Exists(m + "/aquota.group"));
    EXPECT_EQ(Tool({"repquota", "-u", "-F", "vfsv0", m}).status, 0);
    EXPECT_FALSE(UserQuotaOn(m));

    ASSERT_EQ(ORVAQuotaOn(mount), 0);
    EXPECT_TRUE(UserQuotaOn(m));
    EXPECT_EQ(KernelFormat(vol_.dev, &err), QFMT_VFS_V0) << strerror(err);
    // The kernel enforces what the quota files now hold.
    ASSERT_NO_FATAL_FAILURE(SetLimitsKB(m, kCid, 0, 16));
    EXPECT_EQ(WriteAsUser(kCid, kUsersGid, vol_.users + "/cid-on", 64 * 1024), EDQUOT);
    // A second quotaon finds the quotas busy.
    EXPECT_EQ(ORVAQuotaOn(mount), -1);
    ExpectToolFailure({"[0xF100 *]Failed to quotaon " + m + ". "});

    // quotacheck refuses a volume whose quotas are on, and Init stops there.
    EXPECT_EQ(ORVAQuotaCheck(mount), -1);
    ExpectToolFailure({"[0xF100 *]Failed to quotacheck " + m + ". "});
    EXPECT_EQ(ORVAQuotaInit(mount), -1);
    ExpectToolFailure({"[0xF100 *]Failed to quotacheck " + m + ". ",
                       "[0xF100 *]Failed to quotacheck '" + m + "'"});
    EXPECT_TRUE(UserQuotaOn(m));

    ASSERT_EQ(ORVAQuotaOff(mount), 0);
    EXPECT_FALSE(UserQuotaOn(m));
    EXPECT_EQ(KernelFormat(vol_.dev, &err), -1);
    EXPECT_EQ(err, ESRCH);
    EXPECT_EQ(ORVAQuotaOff(mount), 0);  // quotaoff accepts quotas that are off
    EXPECT_EQ(WriteAsUser(kCid, kUsersGid, vol_.users + "/cid-off", 64 * 1024), 0);

    // Init makes fresh files (quotacheck -c reads none of the old ones): the
    // usage written while quotas were off is counted, the limits set before
    // are gone, and the quotas are on again.
    ASSERT_EQ(ORVAQuotaInit(mount), 0);
    EXPECT_TRUE(UserQuotaOn(m));
    EXPECT_EQ(KernelFormat(vol_.dev, &err), QFMT_VFS_V0) << strerror(err);
    RepquotaRow cid = Repquota(m)[kCid];
    EXPECT_GE(cid.usedKB, 64u);
    EXPECT_EQ(cid.hardKB, 0u);
    EXPECT_EQ(WriteAsUser(kCid, kUsersGid, vol_.users + "/cid-after", 1024), 0);
    EXPECT_EQ(GuestMessages(), std::vector<std::string>{});
}

// btrfs quotas are not the classic tools' business: nothing runs there. A
// filesystem without quotas is refused with the type code in the line.
TEST_F(KernelQuotaTools, OtherFilesystems) {
    const std::string btrfs = Env("ORVA_KERNEL_BTRFS");
    ASSERT_FALSE(btrfs.empty());
    for (auto fn : {ORVAQuotaCheck, ORVAQuotaOn, ORVAQuotaOff, ORVAQuotaInit}) {
        EXPECT_EQ(fn(btrfs.c_str()), 0);
    }
    EXPECT_FALSE(Exists(btrfs + "/aquota.user"));
    EXPECT_EQ(GuestMessages(), std::vector<std::string>{});

    // /run is the guest's tmpfs: type code 4.
    struct Case {
        int (*fn)(const char *);
        std::vector<std::string> lines;
    } cases[] = {
        {ORVAQuotaCheck, {"[0x0000 *]Mount point /run(fsType:4) can't quota check."}},
        {ORVAQuotaOn, {"[0x0000 *]Mount point /run(fsType:4) can't quotaon."}},
        {ORVAQuotaOff, {"[0x0000 *]Mount point /run(fsType:4) can't quotaoff."}},
        {ORVAQuotaInit,
         {"[0x0000 *]Mount point /run(fsType:4) can't quota check.", "[0x0000 *]Failed to quotacheck '/run'"}},
    };
    for (const Case &c : cases) {
        ClearGuestLog();
        OLIBCErrSetEx(0, "test", 0);
        EXPECT_EQ(c.fn("/run"), -1);
        EXPECT_EQ(GuestMessages(), c.lines);
    }
    EXPECT_FALSE(Exists("/run/aquota.user"));
}

}  // namespace
}  // namespace orvakernel
