// The library's runs of the btrfs tool on the guest's btrfs volume: the share
// quota setter and the btrfs quota commands, judged by what the tool and the
// kernel report afterwards ("btrfs qgroup show --raw", the kernel log, and
// writes that the kernel refuses over a share's limit).
#include <errno.h>

#include <sstream>

#include "guest_case.h"
#include "orvaquota.h"

namespace orvakernel {
namespace {

// "Max referenced" of the qgroup whose path is `subvol` in
// "btrfs qgroup show --raw -r": a byte count, or "none"; "" when quotas are
// off or no such qgroup is listed.
std::string MaxReferenced(const std::string &volume, const std::string &subvol) {
    ToolRun show = Tool({"btrfs", "qgroup", "show", "--raw", "-r", volume});
    if (show.status != 0) return "";
    std::istringstream lines(show.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, rfer, excl, maxRfer, path;
        if (fields >> id >> rfer >> excl >> maxRfer >> path && id.compare(0, 2, "0/") == 0 && path == subvol) {
            return maxRfer;
        }
    }
    return "";
}

bool QuotasEnabled(const std::string &volume) {
    return Tool({"btrfs", "qgroup", "show", volume}).status == 0;
}

// How many rescans the kernel has finished so far, from its log.
int RescansCompleted() {
    ToolRun log = Tool({"dmesg"});
    int n = 0;
    for (size_t at = 0; (at = log.out.find("qgroup scan completed", at)) != std::string::npos; ++at) ++n;
    return n;
}

// Every case starts with accounting on, as the guest's init left it.
class KernelBtrfsTool : public GuestBtrfsCase {
protected:
    void SetUp() override {
        GuestBtrfsCase::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!QuotasEnabled(btrfs_)) {
            ASSERT_EQ(Tool({"btrfs", "quota", "enable", btrfs_}).status, 0);
        }
    }
};

// The limit reaches the share's own qgroup in whole MB and nothing else; the
// kernel then refuses a user's write that would pass it.
TEST_F(KernelBtrfsTool, ShareQuotaSetLimitsTheSubvolume) {
    ShareRecord a = ShareOf("share-a");
    ASSERT_TRUE(a);
    struct Case {
        unsigned long long mb;
        std::string maxRfer;
    } cases[] = {
        {1024, "1073741824"},
        {5120, "5368709120"},
        // The tool takes "0M" for a limit of no bytes at all, not for no limit.
        {0, "0"},
        {1, "1048576"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(ORVAQuotaShareQuotaSet(a.get(), c.mb), 0) << c.mb;
        EXPECT_EQ(MaxReferenced(btrfs_, "share-a"), c.maxRfer) << c.mb;
        EXPECT_EQ(MaxReferenced(btrfs_, "share-b"), "none") << c.mb;
    }
    EXPECT_EQ(GuestMessages(), std::vector<std::string>{});

    // No bytes at all: the kernel refuses the first block.
    ASSERT_EQ(ORVAQuotaShareQuotaSet(a.get(), 0), 0);
    EXPECT_EQ(WriteAsUser(kAnn, kUsersGid, btrfs_ + "/share-a/none", 4096), EDQUOT);

    // 1 MB: half of it fits, two more MB do not.
    ASSERT_EQ(ORVAQuotaShareQuotaSet(a.get(), 1), 0);
    EXPECT_EQ(WriteAsUser(kAnn, kUsersGid, btrfs_ + "/share-a/half", 512 * 1024), 0);
    EXPECT_EQ(WriteAsUser(kAnn, kUsersGid, btrfs_ + "/share-a/over", 2 * 1024 * 1024), EDQUOT);
    // Beside the share the volume has no limit.
    EXPECT_EQ(WriteAsUser(kAnn, kUsersGid, btrfs_ + "/share-b/over", 2 * 1024 * 1024), 0);
}

// The tool refuses what is not a subvolume of a volume with quotas on; the
// library reports its run with the five words and 0x2A00.
TEST_F(KernelBtrfsTool, ShareQuotaSetFailures) {
    ShareRecord plain = ShareOf("plain");
    ShareRecord a = ShareOf("share-a");
    ShareRecord ext = ShareOf("ext-share");
    ASSERT_TRUE(plain && a && ext);

    EXPECT_EQ(CodeOf([&] { return ORVAQuotaShareQuotaSet(plain.get(), 100); }), 0x2A00);
    std::vector<std::string> lines = GuestMessages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_PRED2(StartsWith, lines[0], "[0xF100 *]Failed to /sbin/btrfs qgroup limit 100M " + btrfs_ + "/plain. ");
    EXPECT_EQ(MaxReferenced(btrfs_, "<toplevel>"), "none");

    ClearGuestLog();
    ASSERT_EQ(Tool({"btrfs", "quota", "disable", btrfs_}).status, 0);
    EXPECT_EQ(CodeOf([&] { return ORVAQuotaShareQuotaSet(a.get(), 100); }), 0x2A00);
    lines = GuestMessages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_PRED2(StartsWith, lines[0], "[0xF100 *]Failed to /sbin/btrfs qgroup limit 100M " + btrfs_ + "/share-a. ");

    // A share on ext4 never reaches the tool.
    ClearGuestLog();
    EXPECT_EQ(CodeOf([&] { return ORVAQuotaShareQuotaSet(ext.get(), 100); }), 0xD900);
    EXPECT_EQ(GuestMessages(), std::vector<std::string>{"Share ext-share fstype:2 set quota failed.[0xD900 *]"});
}

// Quota off and on as the tool and the kernel see them; a rescan needs
// accounting on; this tool has no per-user quota.
TEST_F(KernelBtrfsTool, QuotaCommands) {
    const std::string ext4 = Env("ORVA_KERNEL_VOLUME");

    ASSERT_EQ(ORVABtrfsQuotaOff(btrfs_.c_str()), 0);
    EXPECT_FALSE(QuotasEnabled(btrfs_));
    EXPECT_EQ(ORVABtrfsQuotaOff(btrfs_.c_str()), 0);  // the tool accepts it twice

    EXPECT_EQ(CodeOf([&] { return ORVABtrfsQuotaCheck(btrfs_.c_str()); }), 0x2A00);
    EXPECT_EQ(GuestMessages(),
              std::vector<std::string>{"Failed to /sbin/btrfs quota rescan " + btrfs_ + ", ret=1"});

    ClearGuestLog();
    ASSERT_EQ(ORVABtrfsQuotaOn(btrfs_.c_str()), 0);
    EXPECT_TRUE(QuotasEnabled(btrfs_));
    EXPECT_EQ(MaxReferenced(btrfs_, "share-a"), "none");  // enabling again starts without limits

    ASSERT_EQ(Tool({"btrfs", "quota", "rescan", "-W", btrfs_}).status, 0);
    const int before = RescansCompleted();
    ASSERT_EQ(ORVABtrfsQuotaCheck(btrfs_.c_str()), 0);
    ASSERT_EQ(Tool({"btrfs", "quota", "rescan", "-W", btrfs_}).status, 0);
    EXPECT_EQ(RescansCompleted(), before + 1);
    EXPECT_EQ(GuestMessages(), std::vector<std::string>{});

    struct Failure {
        std::function<int()> call;
        std::string line;
    } failures[] = {
        {[&] { return ORVABtrfsQuotaOn(ext4.c_str()); }, "Failed to /sbin/btrfs quota enable " + ext4 + ", ret=1"},
        {[&] { return ORVABtrfsUsrQuotaOn(btrfs_.c_str()); },
         "Failed to /sbin/btrfs usrquota enable " + btrfs_ + ", ret=1"},
    };
    for (const Failure &f : failures) {
        ClearGuestLog();
        EXPECT_EQ(CodeOf(f.call), 0x2A00) << f.line;
        EXPECT_EQ(GuestMessages(), std::vector<std::string>{f.line});
    }
    EXPECT_TRUE(QuotasEnabled(btrfs_));
}

}  // namespace
}  // namespace orvakernel
