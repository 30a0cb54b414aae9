// The btrfs quota commands, run against a fake btrfs tool under the platform
// root.
#include <stdio.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "orvaquota.h"
#include "world.h"

namespace {

using orvatest::ErrCode;
using orvatest::ErrReset;
using Argv = std::vector<std::string>;
using Lines = std::vector<std::string>;

// The name only labels the trace; object and action are the two words expected between the tool's
// path and the directory, both in the recorded arguments and in the failure line.
struct Command {
    const char *name;
    int (*fn)(const char *);
    const char *object;
    const char *action;
};
const Command kCommands[] = {
    {"quota on", ORVABtrfsQuotaOn, "quota", "enable"},
    {"quota off", ORVABtrfsQuotaOff, "quota", "disable"},
    {"quota check", ORVABtrfsQuotaCheck, "quota", "rescan"},
    {"usrquota on", ORVABtrfsUsrQuotaOn, "usrquota", "enable"},
};

class BtrfsCmdTest : public orvatest::World {
protected:
    // Called right before each command, so the captured lines are that command's alone. The seeded
    // 0x1234 differs from the codes the tests expect of a refusal or a failed run, so reading it
    // back shows that the call left the error state untouched.
    void Reset() {
        orvatest::ClearLogs();
        ErrReset(0x1234);
    }
};

TEST_F(BtrfsCmdTest, EachCommandRunsTheToolOnceWithItsWordsAndThePath) {
    const Volume vol = AddVolume("vol1", "btrfs");
    // A path with a blank stays one argument: no shell splits it.
    for (const std::string &path : {vol.mount, vol.mount + "/a b;c"}) {
        for (const Command &c : kCommands) {
            SCOPED_TRACE(std::string(c.name) + " " + path);
            // Added anew in each pass, because the check below expects exactly one recorded run,
            // not a running total.
            orvatest::FakeTool tool = AddFakeTool("/sbin/btrfs");
            Reset();
            EXPECT_EQ(0, c.fn(path.c_str()));
            // Comparing the whole list checks the number of runs, the order of the words and the
            // path as one argument together.
            EXPECT_EQ((std::vector<Argv>{{"/sbin/btrfs", c.object, c.action, path}}), tool.Runs());
            EXPECT_EQ(Lines{}, orvatest::Messages());
            EXPECT_EQ(0x1234, ErrCode());
        }
    }
}

TEST_F(BtrfsCmdTest, AFailingToolIsLoggedWithItsResult) {
    struct Case {
        int status;
        const char *ret;
    };
    // 1 and 255 are the two ends of the non-zero exit statuses; both come back to the caller as
    // plain -1, so only the log line tells them apart.
    for (const Case &r : {Case{1, "ret=1"}, Case{255, "ret=255"}}) {
        for (const Command &c : kCommands) {
            SCOPED_TRACE(std::string(c.name) + " " + r.ret);
            AddFakeTool("/sbin/btrfs").Answer(r.status);
            Reset();
            EXPECT_EQ(-1, c.fn("/v"));
            // For "quota on" and status 1 this gives "Failed to /sbin/btrfs quota enable /v,
            // ret=1".
            EXPECT_EQ(Lines{std::string("Failed to /sbin/btrfs ") + c.object + " " + c.action +
                            " /v, " + r.ret},
                      orvatest::Messages());
            // Must stop the test here, since the next check indexes the first entry.
            ASSERT_EQ(1u, orvatest::CapturedLogs().size());
            EXPECT_EQ(LOG_ERR, orvatest::CapturedLogs()[0].priority);
            EXPECT_EQ(0x2A00, ErrCode());
        }
    }
}

TEST_F(BtrfsCmdTest, WithoutTheToolEveryCommandOnlyReturnsMinusOne) {
    for (const Command &c : kCommands) {
        // Even the null path leaves 0x1234 in place here, whereas with the tool present it sets
        // 0x0D00: the missing tool is noticed before the path is judged.
        for (const char *path : {"/v", static_cast<const char *>(nullptr)}) {
            SCOPED_TRACE(std::string(c.name) + (path ? " path" : " no path"));
            Reset();
            EXPECT_EQ(-1, c.fn(path));
            EXPECT_EQ(Lines{}, orvatest::Messages());
            EXPECT_EQ(0x1234, ErrCode());
        }
    }
}

TEST_F(BtrfsCmdTest, WithTheToolANullPathIsRefusedBeforeItRuns) {
    // Shared by all the commands, so the single check after the loop covers every one of them.
    orvatest::FakeTool tool = AddFakeTool("/sbin/btrfs");
    for (const Command &c : kCommands) {
        SCOPED_TRACE(c.name);
        Reset();
        EXPECT_EQ(-1, c.fn(nullptr));
        EXPECT_EQ(0x0D00, ErrCode());
        EXPECT_EQ(Lines{}, orvatest::Messages());
    }
    EXPECT_TRUE(tool.Runs().empty());
}

// Guards against a path that reaches the tool as an option: "--help" ran
// "btrfs quota disable --help" and succeeded. A path that is not absolute is
// refused silently with 0x0D00 and the tool does not run; an absolute one
// still runs it.
TEST_F(BtrfsCmdTest, APathThatIsNotAbsoluteIsRefusedBeforeTheToolRuns) {
    // The empty string counts as not absolute, its first character being the terminator. "/abs" is
    // the counterpart that shows the same setup does run the tool.
    for (const char *path : {"-a", "--help", "relative/dir", "", "./x", "/abs"}) {
        for (const Command &c : kCommands) {
            SCOPED_TRACE(std::string(c.name) + " '" + path + "'");
            orvatest::FakeTool tool = AddFakeTool("/sbin/btrfs");
            Reset();
            const bool absolute = path[0] == '/';
            EXPECT_EQ(absolute ? 0 : -1, c.fn(path));
            EXPECT_EQ(absolute ? 0x1234 : 0x0D00, ErrCode());
            EXPECT_EQ(Lines{}, orvatest::Messages());
            std::vector<Argv> runs;
            // Stays empty for a refused path, so the comparison then demands that nothing ran.
            if (absolute) runs.push_back({"/sbin/btrfs", c.object, c.action, path});
            EXPECT_EQ(runs, tool.Runs());
        }
    }
}

}  // namespace
