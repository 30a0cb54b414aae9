// The quota tools on a whole volume: the argument vectors of quotacheck,
// quotaon and quotaoff run as real child processes (fake tools under the
// platform root), the filesystems they refuse, and the lines of each failure.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvacore.h"
#include "orvaquota.h"
#include "world.h"

namespace orvatest {
namespace {

using Argv = std::vector<std::string>;

struct ToolFn {
    const char *name;
    int (*fn)(const char *);
    const char *tool;      // the program it runs
    Argv options;          // its arguments before the mount point
    const char *failWord;  // "Failed to <word> <mount point>. %m"
    const char *refusal;   // the end of the refusal line
};

const ToolFn kTools[] = {
    {"check", ORVAQuotaCheck, "/sbin/quotacheck", {"-c", "-g", "-u", "-F", "vfsv0"}, "quotacheck",
     "can't quota check."},
    {"on", ORVAQuotaOn, "/sbin/quotaon", {"-F", "vfsv0"}, "quotaon", "can't quotaon."},
    {"off", ORVAQuotaOff, "/sbin/quotaoff", {}, "quotaoff", "can't quotaoff."},
};

class QuotaTools : public World {
protected:
    static Argv Vector(const ToolFn &t, const std::string &mount) {
        Argv v = {t.tool};
        v.insert(v.end(), t.options.begin(), t.options.end());
        v.push_back(mount);
        return v;
    }
    // Lines that end in an errno text ("%m") are compared up to it.
    static bool StartsWith(const std::string &s, const std::string &prefix) {
        return s.compare(0, prefix.size(), prefix) == 0;
    }
};

// On the ext family each function runs its tool with its exact vector, the
// mount point last, and succeeds on exit status 0.
TEST_F(QuotaTools, ExtVolumesRunTheirTool) {
    const std::vector<Volume> vols = {AddVolume("v1", "ext4"), AddVolume("v2", "ext3")};
    for (const ToolFn &t : kTools) {
        FakeTool tool = AddFakeTool(t.tool);
        std::vector<Argv> want;
        for (const Volume &v : vols) {
            EXPECT_EQ(t.fn(v.mount.c_str()), 0) << t.name << " " << v.mount;
            want.push_back(Vector(t, v.mount));
        }
        EXPECT_EQ(tool.Runs(), want) << t.name;
    }
    EXPECT_TRUE(Messages().empty());
}

// On btrfs all four succeed and nothing runs.
TEST_F(QuotaTools, BtrfsRunsNothing) {
    Volume v = AddVolume("b1", "btrfs");
    std::vector<FakeTool> tools;
    for (const ToolFn &t : kTools) tools.push_back(AddFakeTool(t.tool));
    for (const ToolFn &t : kTools) EXPECT_EQ(t.fn(v.mount.c_str()), 0) << t.name;
    EXPECT_EQ(ORVAQuotaInit(v.mount.c_str()), 0);
    for (const FakeTool &tool : tools) EXPECT_TRUE(tool.Runs().empty()) << tool.path();
    EXPECT_TRUE(Messages().empty());
}

// A tool that fails, or is not there: -1 and the tool failure line with the
// code the exec helper left.
TEST_F(QuotaTools, ToolFailure) {
    Volume v = AddVolume("v1", "ext4");
    for (const ToolFn &t : kTools) {
        ClearLogs();
        EXPECT_EQ(t.fn(v.mount.c_str()), -1) << t.name << " missing";
        // The exec helper's code stays: the function sets none after its line.
        EXPECT_EQ(ErrCode(), 0xF200) << t.name;
        FakeTool tool = AddFakeTool(t.tool);
        tool.Answer(1);
        EXPECT_EQ(t.fn(v.mount.c_str()), -1) << t.name << " exit 1";
        EXPECT_EQ(ErrCode(), 0xF100) << t.name;
        EXPECT_EQ(tool.Runs().size(), 1u);
        const std::vector<std::string> lines = Messages();
        ASSERT_EQ(lines.size(), 2u) << t.name;
        const std::string tail = std::string("Failed to ") + t.failWord + " " + v.mount + ". ";
        EXPECT_TRUE(StartsWith(lines[0], "[0xF200 *]" + tail)) << lines[0];
        EXPECT_TRUE(StartsWith(lines[1], "[0xF100 *]" + tail)) << lines[1];
    }
}

// Any other filesystem, or a failed type look-up, is refused with the type
// code; no code of the function's own is set, so the triple shows what was
// left before.
TEST_F(QuotaTools, OtherFilesystemsAreRefused) {
    Volume x = AddVolume("x1", "xfs");
    const std::string missing = dir() + "/missing";
    for (const ToolFn &t : kTools) {
        FakeTool tool = AddFakeTool(t.tool);
        ClearLogs();
        ErrReset(0x1200);
        EXPECT_EQ(t.fn(x.mount.c_str()), -1) << t.name;
        EXPECT_EQ(ErrCode(), 0x1200);
        EXPECT_EQ(t.fn(missing.c_str()), -1) << t.name;
        EXPECT_EQ(ErrCode(), 0x0600) << "the look-up's own code";
        EXPECT_EQ(Messages(), (std::vector<std::string>{
                                  "[0x1200 *]Mount point " + x.mount + "(fsType:4) " + t.refusal,
                                  "[0x0600 *]Mount point " + missing + "(fsType:-1) " +
                                      t.refusal}))
            << t.name;
        EXPECT_TRUE(tool.Runs().empty());
    }
}

TEST_F(QuotaTools, NullMountPointIsABareCheck) {
    for (const ToolFn &t : kTools) {
        ErrReset(0x1200);
        EXPECT_EQ(t.fn(nullptr), -1) << t.name;
        EXPECT_EQ(ErrCode(), 0x1200) << "no code is set";
    }
    EXPECT_EQ(Messages(), std::vector<std::string>(3, "bad parameter"));
}

TEST_F(QuotaTools, InitChecksThenSwitchesOn) {
    Volume v = AddVolume("v1", "ext4");
    FakeTool check = AddFakeTool("/sbin/quotacheck");
    FakeTool on = AddFakeTool("/sbin/quotaon");
    EXPECT_EQ(ORVAQuotaInit(v.mount.c_str()), 0);
    EXPECT_EQ(check.Runs(), std::vector<Argv>{Vector(kTools[0], v.mount)});
    EXPECT_EQ(on.Runs(), std::vector<Argv>{Vector(kTools[1], v.mount)});
    EXPECT_TRUE(Messages().empty());

    // Off after On names the mount point alone.
    FakeTool off = AddFakeTool("/sbin/quotaoff");
    EXPECT_EQ(ORVAQuotaOff(v.mount.c_str()), 0);
    EXPECT_EQ(off.Runs(), (std::vector<Argv>{{"/sbin/quotaoff", v.mount}}));
}

// A failure leaves the inner function's line, then Init's own; after a failed
// check nothing is switched on.
TEST_F(QuotaTools, InitFailures) {
    Volume v = AddVolume("v1", "ext4");
    Volume x = AddVolume("x1", "xfs");
    FakeTool check = AddFakeTool("/sbin/quotacheck");
    FakeTool on = AddFakeTool("/sbin/quotaon");

    check.Answer(2);
    EXPECT_EQ(ORVAQuotaInit(v.mount.c_str()), -1);
    EXPECT_TRUE(on.Runs().empty());
    std::vector<std::string> lines = Messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(StartsWith(lines[0], "[0xF100 *]Failed to quotacheck " + v.mount + ". "));
    EXPECT_EQ(lines[1], "[0xF100 *]Failed to quotacheck '" + v.mount + "'");

    ClearLogs();
    check.Answer(0);
    on.Answer(1);
    EXPECT_EQ(ORVAQuotaInit(v.mount.c_str()), -1);
    lines = Messages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(StartsWith(lines[0], "[0xF100 *]Failed to quotaon " + v.mount + ". "));
    EXPECT_EQ(lines[1], "[0xF100 *]Failed to quotaon '" + v.mount + "'");

    ClearLogs();
    ErrReset(0x1200);
    EXPECT_EQ(ORVAQuotaInit(x.mount.c_str()), -1);
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "[0x1200 *]Mount point " + x.mount + "(fsType:4) can't quota check.",
                              "[0x1200 *]Failed to quotacheck '" + x.mount + "'"}));

    ClearLogs();
    EXPECT_EQ(ORVAQuotaInit(nullptr), -1);
    EXPECT_EQ(Messages(), std::vector<std::string>{"[0x1200 *]Bad mount path ''"});
    EXPECT_EQ(check.Runs().size(), 2u);
}

}  // namespace
}  // namespace orvatest
