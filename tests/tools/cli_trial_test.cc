// What an administrator and a share user without rights met when they tried
// the tool: a lock file others can open, a restore of ids nobody has, and a
// dump whose meaning depends on which of two equal member names counts.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tool_cli_fixture.h"

namespace {

using toolstest::Result;

class ToolTrial : public toolstest::ToolCli {
protected:
    void SetUp() override {
        ToolCli::SetUp();
        if (!Root()) GTEST_SKIP() << "needs root (the quota stores are root's)";
        Result r = Tool({"user", "set", "--share", "docs", "alice", "100M"});
        ASSERT_EQ(0, r.rc) << r.err;
    }
    std::string Store() const { return sandbox_ + "/volume2/docs/@eaDir/ORVA@.quota"; }
    std::string Dump() { return Tool({"dump", "--share", "docs"}).out; }
};

// A lock file that others may read (root's, mode 0644: made by hand, or
// copied back from a backup) is refused as one that others may write: a user
// who can open it can hold a shared flock and keep every writing run of root
// waiting, each saying another orvaquota run holds the store.
TEST_F(ToolTrial, ALockFileOthersMayReadIsRefused) {
    const std::string lock = Store() + ".lock";
    ASSERT_EQ(0, chmod(lock.c_str(), 0644));
    const std::string before = Dump();

    // A share user (uid 65534) holds a shared lock on it for a few seconds:
    // long enough for the run below to meet it, short enough that a run
    // that waits ends and shows that it waited.
    // The user reaches the sandbox's volumes as a share user reaches them:
    // the test's own directory above the sandbox is opened for passing.
    struct stat base;
    ASSERT_EQ(0, stat(base_->c_str(), &base));
    ASSERT_EQ(0, chmod(base_->c_str(), 0711));
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t holder = fork();
    if (holder == 0) {
        close(ready[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        int fd = open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || flock(fd, LOCK_SH) != 0) _exit(4);
        if (write(ready[1], "x", 1) != 1) _exit(5);
        sleep(3);
        _exit(0);
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1)) << "the user could not hold the lock at all";
    close(ready[0]);

    Result r = Tool({"user", "set", "--share", "docs", "alice", "700M"});
    // A run that waited has ended once the holder let go; one that refused
    // needs the holder no longer.
    kill(holder, SIGKILL);
    int status = 0;
    ASSERT_EQ(holder, waitpid(holder, &status, 0));
    chmod(base_->c_str(), base.st_mode & 07777);
    EXPECT_EQ(1, r.rc) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.err.find("cannot lock the quota store")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("store busy")) << r.err;
    EXPECT_EQ(before, Dump());
    // refresh meets the same lock in the share's store: it fails, with the
    // reason given once.
    Result refresh = Tool({"refresh", "--user", "alice"});
    EXPECT_EQ(1, refresh.rc) << refresh.out << refresh.err;
    EXPECT_NE(std::string::npos, refresh.err.find("cannot lock the quota store")) << refresh.err;
    EXPECT_EQ(refresh.err.find("system log has the cause"),
              refresh.err.rfind("system log has the cause"))
        << refresh.err;

    // Made root's alone again, the lock serves.
    ASSERT_EQ(0, chmod(lock.c_str(), 0600));
    Result again = Tool({"user", "set", "--share", "docs", "alice", "700M"});
    EXPECT_EQ(0, again.rc) << again.err;
}

// A dump row that gives a quota to an id the user or group database does not
// know is refused before anything is applied, as a set refuses it, and by a
// dry run too: the row would be stored and its quota never written. Removing
// such a row (the user has gone since the quota was set) is still done.
TEST_F(ToolTrial, RestoreRefusesQuotasForUnknownIds) {
    const std::string head =
        "{\"format\":\"orvaquota-dump\",\"version\":1,"
        "\"target\":{\"kind\":\"share\",\"name\":\"docs\"},";
    struct Case {
        const char *what;
        std::string rows;
        const char *message;
        const char *code;
    };
    const std::vector<Case> cases = {
        {"an unknown uid",
         "\"users\":[{\"uid\":2002,\"name\":\"bob\",\"quota_mb\":6},{\"uid\":99999,\"quota_mb\":5}],"
         "\"groups\":[]}",
         "restore: no user with id 99999", "0x1A00"},
        {"uid 4294967295",
         "\"users\":[{\"uid\":4294967295,\"name\":null,\"quota_mb\":5}],\"groups\":[]}",
         "restore: no user with id 4294967295", "0x1A00"},
        {"an unknown gid",
         "\"users\":[],\"groups\":[{\"gid\":1002,\"quota_mb\":1024},{\"gid\":99999,\"quota_mb\":5}]}",
         "restore: no group with id 99999", "0xF300"},
    };
    const std::string before = Dump();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool dry : {true, false}) {
            std::vector<std::string> args{"restore", "--share", "docs"};
            if (dry) args.push_back("--dry-run");
            Result r = Tool(args, head + c.rows);
            EXPECT_EQ(1, r.rc) << r.out << r.err;
            EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
            EXPECT_NE(std::string::npos, r.err.find(c.code)) << r.err;
            EXPECT_EQ("", r.out);
            EXPECT_EQ(before, Dump());
        }
    }
    Result v = Tool({"verify", "--share", "docs"});
    EXPECT_EQ(0, v.rc) << v.out << v.err;
}

// A member name given twice makes a dump mean what the reader picks: a
// version 2 dump that repeats "version" as 1, a row whose quota is given
// twice. Such a dump is refused and nothing is changed.
TEST_F(ToolTrial, RestoreRefusesMemberNamesGivenTwice) {
    const std::string target = "\"target\":{\"kind\":\"share\",\"name\":\"docs\"},";
    const std::vector<std::string> dumps = {
        "{\"format\":\"orvaquota-dump\",\"version\":2,\"version\":1," + target +
            "\"users\":[],\"groups\":[]}",
        "{\"format\":\"orvaquota-dump\",\"version\":1," + target +
            "\"users\":[{\"uid\":2002,\"name\":\"bob\",\"quota_mb\":5,\"quota_mb\":7000}],"
            "\"groups\":[]}",
        "{\"format\":\"orvaquota-dump\",\"version\":1," + target +
            "\"users\":[{\"uid\":2002,\"quota_mb\":5}],\"groups\":[],\"users\":[]}",
    };
    const std::string before = Dump();
    for (const std::string &dump : dumps) {
        SCOPED_TRACE(dump);
        for (bool dry : {true, false}) {
            std::vector<std::string> args{"restore", "--share", "docs"};
            if (dry) args.push_back("--dry-run");
            Result r = Tool(args, dump);
            EXPECT_NE(0, r.rc) << r.out;
            EXPECT_NE(std::string::npos, r.err.find("a member name given twice")) << r.err;
            EXPECT_EQ("", r.out);
            EXPECT_EQ(before, Dump());
        }
    }
}

// The library hands a btrfs limit over as a float of MB and writes the bytes
// of that float: a quota within 512G of 16E rounds to 16E, which no byte
// count of 64 bits holds, and the share ends with another limit than the
// store's while the set said it was done. Such a size is refused before
// anything changes, in every command that sets one; the largest the float
// carries is taken and enforced as stored.
TEST_F(ToolTrial, BtrfsSizesTheLibraryFloatCannotCarryAreRefused) {
    const std::string head =
        "{\"format\":\"orvaquota-dump\",\"version\":1,"
        "\"target\":{\"kind\":\"share\",\"name\":\"docs\"},";
    struct Case {
        std::vector<std::string> args;
        std::string input;
    };
    const std::vector<Case> cases = {
        {{"user", "set", "--share", "docs", "bob", "17592186044415M"}, ""},
        {{"user", "set", "--share", "docs", "bob", "17592185520128M"}, ""},
        {{"group", "set", "--share", "docs", "staff", "16777215.5T"}, ""},
        {{"user", "set", "--share", "docs", "--batch", "--check-first"}, "bob 1G\nerin 17592186044415M\n"},
        {{"restore", "--share", "docs"},
         head + "\"users\":[{\"uid\":2002,\"quota_mb\":17592186044415}],\"groups\":[]}"},
        {{"restore", "--share", "docs"},
         head + "\"share_quota_mb\":17592186044415,\"users\":[],\"groups\":[]}"},
        {{"share-quota", "set", "--share", "docs", "17592186044415M"}, ""},
    };
    const std::string before = Dump();
    const std::string limitBefore = Tool({"share-quota", "get", "--share", "docs", "-p"}).out;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
        Result r = Tool(c.args, c.input);
        EXPECT_EQ(1, r.rc) << r.out << r.err;
        EXPECT_NE(std::string::npos, r.err.find("is beyond what")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("0x2400")) << r.err;
        EXPECT_EQ(before, Dump());
        EXPECT_EQ(limitBefore, Tool({"share-quota", "get", "--share", "docs", "-p"}).out);
        Result v = Tool({"verify", "--share", "docs"});
        EXPECT_EQ(0, v.rc) << v.out << v.err;
    }
    // The largest the float carries is stored, echoed and enforced as it is.
    Result r = Tool({"user", "set", "--share", "docs", "bob", "16777215T"});
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("share docs: user bob (2002): quota 16777215T\n", r.out);
    Result v = Tool({"verify", "--share", "docs"});
    EXPECT_EQ(0, v.rc) << v.out << v.err;
    Result shown = Tool({"user", "get", "--share", "docs", "-p", "-H", "-o", "effective,enforced", "bob"});
    EXPECT_EQ("18446742974197923840\t18446742974197923840\n", shown.out) << shown.err;
}

// An option given twice with two values was taken by its last value without
// a word: "user set --share docs --share media" set the quota on media. Any
// option but the sort keys is refused when given twice with two values
// (exit 2, nothing changed); given twice with one value, or the sort keys
// again and again, it is taken.
TEST_F(ToolTrial, AnOptionGivenTwiceWithTwoValuesIsRefused) {
    const std::string volume = sandbox_ + "/volume1";
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const std::vector<Case> refused = {
        {{"user", "set", "--share", "docs", "--share", "media", "bob", "1G"},
         "--share given twice (docs and media): give it once"},
        {{"user", "set", "--share=docs", "--share=media", "bob", "1G"}, "--share given twice"},
        {{"group", "set", "--share", "media", "--share", "docs", "staff", "1G"}, "--share given twice"},
        {{"user", "set", "--volume", volume, "--volume", volume + "/.", "bob", "1G"},
         "--volume given twice"},
        {{"report", "--share", "docs", "--share", "media"}, "--share given twice"},
        {{"report", "--share", "docs", "--format", "json", "--format", "html"},
         "--format given twice (json and html)"},
        {{"report", "--share", "docs", "-o", "user", "-o", "uid"}, "--fields given twice"},
        {{"check", "--user", "bob", "--user", "dave", "--path", volume, "--size", "1M"},
         "--user given twice"},
        {{"check", "--user", "dave", "--path", volume, "--size", "1M", "--size", "5G"},
         "--size given twice"},
        {{"refresh", "--user", "bob", "--user", "dave"}, "--user given twice"},
    };
    const std::string docs = Dump();
    const std::string media = Tool({"dump", "--share", "media"}).out;
    const std::string vol = Tool({"dump", "--volume", volume}).out;
    for (const Case &c : refused) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        Result r = Tool(c.args);
        EXPECT_EQ(2, r.rc) << r.out << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        EXPECT_EQ("", r.out);
    }
    EXPECT_EQ(docs, Dump());
    EXPECT_EQ(media, Tool({"dump", "--share", "media"}).out);
    EXPECT_EQ(vol, Tool({"dump", "--volume", volume}).out);

    const std::vector<std::vector<std::string>> taken = {
        {"report", "--share", "docs", "--share=docs"},
        {"report", "--share", "docs", "-s", "used", "-S", "uid", "-s", "user"},
        {"report", "--share", "docs", "-p", "-p", "-pH"},
        {"user", "set", "--share", "docs", "--share", "docs", "bob", "1G"},
    };
    for (const std::vector<std::string> &args : taken) {
        SCOPED_TRACE(args[0] + " " + args.back());
        Result r = Tool(args);
        EXPECT_EQ(0, r.rc) << r.err;
    }
    EXPECT_NE(std::string::npos, Dump().find("{\"uid\":2002,\"name\":\"bob\",\"quota_mb\":1024}"));
}

}  // namespace
