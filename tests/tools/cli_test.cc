// The orvaquota tool run as a child process inside a sandbox that
// orvaquota-sandbox makes: argument errors, the manual page, names in every output
// format, batches, dry runs and dump/restore.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quota_file_builder.h"
#include "tool_cli_fixture.h"

namespace {

using toolstest::Result;
using toolstest::RunProgram;
using toolstest::ReadFile;
using toolstest::ToolCli;

TEST_F(ToolCli, ArgumentErrorsSayWhatIsWrong) {
    const struct {
        std::vector<std::string> args;
        int rc;
        const char *err;
    } cases[] = {
        {{"report", "--share", "nope"}, 1, "no share named 'nope': error 0xF400 (no such share)"},
        {{"user", "set", "--share", "docs", "alice", "12X"}, 2,
         "bad size '12X': unknown unit 'X' (use B, K, M, G, T, P or E, or KiB to EiB: powers of "
         "1024): error 0x0D00 (bad argument)"},
        {{"user", "set", "--share", "docs", "alice", "1.3G"}, 2, "not a whole number of MB"},
        {{"user", "set", "--share", "docs", "1000", "1G"}, 2,
         "uid 1000 may not carry a quota (only uids above 1024, except 50000): error 0x0D00"},
        {{"user", "get", "--share", "docs", "50000"}, 2, "uid 50000 may not carry a quota"},
        {{"user", "get", "--share", "docs", "zed"}, 1, "no user named 'zed'"},
        {{"group", "set", "--share", "docs", "nogroup", "1G"}, 1, "unknown group 'nogroup'"},
        {{"frobnicate"}, 2, "no command named 'frobnicate'"},
        {{"user"}, 2, "user needs one of: get set"},
        {{"--sandbox", sandbox_, "shares"}, 2, "unknown option --sandbox"},
        {{"report"}, 2, "name exactly one of --share NAME and --volume MOUNTPOINT"},
        {{"report", "--share", "docs", "--volume", "/"}, 2, "name exactly one of"},
        {{"report", "--share", "docs", "--format", "xml"}, 2, "unknown format 'xml'"},
        {{"report", "--share", "docs", "--bogus"}, 2, "unknown option --bogus"},
        {{"report", "--share"}, 2, "option --share needs a value (NAME)"},
        {{"check", "--user", "alice", "--path", "/", "--size", "lots"}, 2, "bad size 'lots'"},
        {{"explain", "--share", "docs"}, 2, "explain: needs --user USER"},
        {{"dbpath"}, 2, "dbpath: needs 1 operand\nusage: orvaquota dbpath PATH"},
        {{"report", "--share", "docs", "alice"}, 2, "report: takes no operands"},
        {{"user", "set", "--share", "docs", "alice"}, 2, "name one user and a size"},
        {{"restore", "--share", "docs", "/nonexistent"}, 1,
         "restore: cannot read /nonexistent: No such file or directory: error 0x0900"},
        {{"restore", "--share", "docs", "/"}, 1,
         "restore: cannot read /: Is a directory: error 0x0900"},
    };
    for (const auto &c : cases) {
        Result r = Tool(c.args);
        std::string line;
        for (const std::string &a : c.args) line += a + " ";
        EXPECT_EQ(c.rc, r.rc) << line << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << line << "\nstderr: " << r.err;
        EXPECT_EQ("", r.out) << line;
    }
    // A path not made yet is checked at its nearest directory, here one that
    // is on no volume: the check fails with its code instead of 0x0000.
    Result check = Tool({"check", "--user", "alice", "--path", sandbox_ + "/missing", "--size", "1"});
    EXPECT_EQ(1, check.rc);
    EXPECT_EQ("", check.out);
    EXPECT_NE(std::string::npos, check.err.find("cannot tell whether 1M more fits for alice at " +
                                                sandbox_ + "/missing: error 0xBE00 ("))
        << check.err;
    // -v adds where the code was set.
    Result verbose = Tool({"-v", "report", "--share", "nope"});
    EXPECT_NE(std::string::npos, verbose.err.find("error 0xF400 (no such share) at ")) << verbose.err;
    EXPECT_NE(std::string::npos, verbose.err.find(".cc:")) << verbose.err;
    // A btrfs volume has no volume store; its quotas are per share.
    Result r = Tool({"report", "--volume", sandbox_ + "/volume2"});
    EXPECT_EQ(2, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("is a btrfs volume")) << r.err;
}

TEST_F(ToolCli, RelativePathsAreTakenFromTheWorkingDirectory) {
    const std::string docs = sandbox_ + "/volume2/docs";
    const struct {
        std::string cwd;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {docs, {"dbpath", "."}, docs + "/@eaDir/ORVA@.quota\n"},
        {sandbox_ + "/volume1", {"dbpath", "../volume2/docs/"}, docs + "/@eaDir/ORVA@.quota\n"},
        {sandbox_, {"check", "--user", "alice", "--path", "volume2/./docs", "--size", "1M"},
         "fits: 1M more for alice at " + docs + "\n"},
        {sandbox_ + "/volume2", {"report", "--volume", "../volume1", "-H", "-n"},
         "1026\t1026\t-\t-\tnone\tnone\t50M\t-\t\n"},
    };
    for (const auto &c : cases) {
        Result r = Tool(c.args, "", c.cwd);
        EXPECT_EQ(0, r.rc) << c.args[0] << " in " << c.cwd << "\n" << r.err;
        EXPECT_EQ(0u, r.out.find(c.out)) << c.args[0] << " in " << c.cwd << "\n" << r.out;
    }
}

TEST_F(ToolCli, ManualPageAndHelpNameEverySubcommand) {
    Result list = Tool({"help", "--commands"});
    ASSERT_EQ(0, list.rc);
    std::string page = ReadFile(ORVA_TEST_MANPAGE);
    ASSERT_FALSE(page.empty());
    // roff writes a hyphen as "\-".
    std::string plain;
    for (size_t i = 0; i < page.size(); ++i) {
        if (page[i] == '\\' && i + 1 < page.size() && page[i + 1] == '-') continue;
        plain += page[i];
    }
    std::istringstream names(list.out);
    std::string name;
    int count = 0;
    while (std::getline(names, name)) {
        ++count;
        EXPECT_NE(std::string::npos, plain.find(".B " + name)) << "orvaquota.1 lacks " << name;
        std::vector<std::string> args;
        std::istringstream words(name);
        for (std::string w; words >> w;) args.push_back(w);
        args.push_back("--help");
        Result help = Tool(args);
        EXPECT_EQ(0, help.rc) << name;
        EXPECT_EQ(0u, help.out.find("usage: orvaquota " + name)) << help.out;
    }
    EXPECT_GT(count, 0);
    // A family's first word alone asks for the help of each of its commands.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"help", "user"}, {"user", "--help"}, {"share-quota", "-h"}}) {
        Result help = Tool(args);
        const std::string family = args[0] == "help" ? args[1] : args[0];
        EXPECT_EQ(0, help.rc) << family << "\n" << help.err;
        for (const char *second : {" get ", " set "}) {
            EXPECT_NE(std::string::npos, help.out.find("usage: orvaquota " + family + second))
                << help.out;
        }
    }
}

TEST_F(ToolCli, NamesAreEscapedInEveryFormat) {
    // A user name with a quote, a backslash and a tab, with usage on the volume.
    {
        std::ofstream pw(sandbox_ + "/passwd", std::ios::app);
        pw << "o\"ne\\il\tx:x:2010:1001::/:/bin/sh\n";
    }
    ASSERT_EQ(0, Sim({"quota", "set", "/dev/sim-volume1", "2010", "space=1048576"}).rc);
    const std::string vol = sandbox_ + "/volume1";
    const struct {
        std::vector<std::string> args;
        const char *want;
    } cases[] = {
        {{"report", "--volume", vol, "--json"}, "\"name\":\"o\\\"ne\\\\il\\tx\""},
        {{"report", "--volume", vol, "-H"}, "o\"ne\\\\il\\tx\t2010\t"},
        {{"report", "--volume", vol, "--format", "openmetrics"},
         "orvaquota_user_used_bytes{volume=\"" /* path */},
        {{"report", "--volume", vol, "--format", "openmetrics"},
         "user=\"o\\\"ne\\\\il\tx\",uid=\"2010\"} 1048576\n"},
        {{"report", "--volume", vol}, "o\"ne\\il\\x09x  2010"},
    };
    for (const auto &c : cases) {
        Result r = Tool(c.args);
        EXPECT_EQ(0, r.rc) << r.err;
        EXPECT_NE(std::string::npos, r.out.find(c.want)) << c.args.back() << "\n" << r.out;
    }
    // -n makes no look-up: the id stands for the name.
    Result r = Tool({"report", "--volume", vol, "-n", "-H"});
    EXPECT_NE(std::string::npos, r.out.find("2010\t2010\t")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("o\"ne")) << r.out;
}

// The stores are created owned by root, as the library makes them.
#define REQUIRE_ROOT() \
    if (!Root()) GTEST_SKIP() << "the quota stores are made owned by root"

TEST_F(ToolCli, BatchAppliesGoodLinesAndReportsEachBadOne) {
    REQUIRE_ROOT();
    Result r = Tool({"user", "set", "--share", "docs", "--batch"},
                    "# name-or-id size\n"
                    "alice 500M\n"
                    "\n"
                    "bob 12X\n"
                    "zed 1G\n"
                    "2003 2G\n"
                    "carol\n"
                    "dave 1G extra\n"
                    "1000 1G\n" +
                        // A NUL inside a name once set erin while the line named "erin\0zed".
                        std::string("erin\0zed 1G\n", 12));
    EXPECT_EQ(1, r.rc);
    for (const char *want : {"line 4: bad size '12X'", "line 5: unknown user 'zed'",
                             "line 7: expected \"name-or-id size\"",
                             "line 8: expected \"name-or-id size\"",
                             "line 9: uid 1000 may not carry a quota",
                             "line 10: expected \"name-or-id size\""}) {
        EXPECT_NE(std::string::npos, r.err.find(want)) << want << "\n" << r.err;
    }
    EXPECT_EQ(std::string::npos, r.err.find("line 2")) << r.err;
    Result dump = Tool({"dump", "--share", "docs"});
    ASSERT_EQ(0, dump.rc) << dump.err;
    EXPECT_NE(std::string::npos, dump.out.find("{\"uid\":2001,\"name\":\"alice\",\"quota_mb\":500}"));
    EXPECT_NE(std::string::npos, dump.out.find("{\"uid\":2003,\"name\":\"carol\",\"quota_mb\":2048}"));
    EXPECT_EQ(std::string::npos, dump.out.find("2004")) << dump.out;
    EXPECT_EQ(std::string::npos, dump.out.find("2005")) << dump.out;
    // The good lines reached the filesystem.
    Result fs = Sim({"btrfs", "usr", "show", sandbox_ + "/volume2/docs", "2001"});
    EXPECT_NE(std::string::npos, fs.out.find(" 524288000")) << fs.out;
}

TEST_F(ToolCli, DryRunListsChangesAndChangesNothing) {
    REQUIRE_ROOT();
    ASSERT_EQ(0, Tool({"user", "set", "--share", "docs", "carol", "300M"}).rc);
    Result r = Tool({"group", "set", "--share", "docs", "--dry-run", "students", "2G"});
    EXPECT_EQ(0, r.rc) << r.err;
    // carol keeps her own quota; dave and erin would move.
    EXPECT_EQ("share docs: dave (2004): none -> 2G\n"
              "share docs: erin (2005): none -> 2G\n"
              "(dry run: nothing was changed)\n",
              r.out);
    Result dump = Tool({"dump", "--share", "docs"});
    EXPECT_NE(std::string::npos, dump.out.find("\"groups\":[]")) << dump.out;
    Result fs = Sim({"btrfs", "usr", "show", sandbox_ + "/volume2/docs", "2004"});
    EXPECT_EQ(std::string::npos, fs.out.find("2147483648")) << fs.out;
    Result none = Tool({"user", "set", "--share", "docs", "--dry-run", "carol", "300M"});
    EXPECT_EQ("share docs: no user's effective quota would change\n"
              "(dry run: nothing was changed)\n",
              none.out);
}

TEST_F(ToolCli, DumpRestoredOnAnotherShareMakesItsStoreTheSame) {
    REQUIRE_ROOT();
    ASSERT_EQ(0, Tool({"group", "set", "--share", "docs", "staff", "1G"}).rc);
    ASSERT_EQ(0, Tool({"user", "set", "--share", "docs", "alice", "500M"}).rc);
    ASSERT_EQ(0, Tool({"user", "set", "--share", "media", "erin", "3G"}).rc);
    Result dump = Tool({"dump", "--share", "docs"});
    ASSERT_EQ(0, dump.rc);
    Result restore = Tool({"restore", "--share", "media", "--force"}, dump.out);
    EXPECT_EQ(0, restore.rc) << restore.err;
    Result after = Tool({"dump", "--share", "media"});
    // The same rows; only the target differs.
    auto rowsOf = [](const std::string &d) { return d.substr(d.find("\"users\"")); };
    EXPECT_EQ(rowsOf(dump.out), rowsOf(after.out));
    // The effective quotas followed: erin's own row is gone, bob gets staff's.
    Result report = Tool({"report", "--share", "media", "-p", "-H"});
    EXPECT_NE(std::string::npos, report.out.find("bob\t2002\t-\t1073741824\t1073741824\t"))
        << report.out;
    EXPECT_NE(std::string::npos, report.out.find("erin\t2005\t-\tnone\tnone\tnone\t")) << report.out;
    EXPECT_EQ(0, Tool({"verify", "--share", "media"}).rc);
    // What is not a dump changes nothing.
    // A quota of 2^44 MB has no 64-bit byte count.
    for (const char *bad : {"", "{}", "{\"format\":\"orvaquota-dump\",\"version\":1,"
                                      "\"users\":[{\"uid\":-1,\"quota_mb\":1}],\"groups\":[]}",
                            "{\"format\":\"orvaquota-dump\",\"version\":1,\"users\":[{\"uid\":2001,"
                            "\"quota_mb\":17592186044416}],\"groups\":[]}",
                            "{\"format\":\"orvaquota-dump\",\"version\":1,\"users\":[],"
                            "\"groups\":[],\"share_quota_mb\":\"5G\"}"}) {
        Result r = Tool({"restore", "--share", "media", "--force"}, bad);
        EXPECT_EQ(2, r.rc) << bad;
    }
    EXPECT_EQ(rowsOf(dump.out), rowsOf(Tool({"dump", "--share", "media"}).out));
}

// The text with its first from replaced by to; the test fails when from is
// not in it.
std::string Replaced(std::string text, const std::string &from, const std::string &to) {
    size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from << " not in\n" << text;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A dump of docs (alice 500M, staff 1G, share limit 5G), after which docs is
// changed (alice 1G, carol 2G, limit 3G): restoring the dump would change
// every part of it, so a restore that applies anything shows in the store,
// the simulated kernel or the share's limit.
class ToolRestore : public ToolCli {
protected:
    void SetUp() override {
        ToolCli::SetUp();
        if (!Root()) GTEST_SKIP() << "needs root (the sandbox runs the tool in a chroot)";
        ASSERT_EQ(0, Tool({"user", "set", "--share", "docs", "alice", "500M"}).rc);
        ASSERT_EQ(0, Tool({"group", "set", "--share", "docs", "staff", "1G"}).rc);
        ASSERT_EQ(0, Tool({"share-quota", "set", "--share", "docs", "5G"}).rc);
        Result d = Tool({"dump", "--share", "docs"});
        ASSERT_EQ(0, d.rc) << d.err;
        dump_ = d.out;
        ASSERT_EQ(0, Tool({"user", "set", "--share", "docs", "alice", "1G"}).rc);
        ASSERT_EQ(0, Tool({"user", "set", "--share", "docs", "carol", "2G"}).rc);
        ASSERT_EQ(0, Tool({"share-quota", "set", "--share", "docs", "3G"}).rc);
    }
    // Everything a restore onto docs or media could change.
    std::string State() {
        return Tool({"dump", "--share", "docs"}).out + Tool({"dump", "--share", "media"}).out +
               ReadFile(sandbox_ + "/kernel.state");
    }
    std::string dump_;
};

TEST_F(ToolRestore, DumpsThatCannotBeTrustedAreRefusedWhole) {
    const std::string alice = "{\"uid\":2001,\"name\":\"alice\",\"quota_mb\":500}";
    const struct {
        const char *what;
        std::string dump;
        std::vector<std::string> where;
        std::string error;
    } cases[] = {
        {"an unknown version", Replaced(dump_, "\"version\":1", "\"version\":2"), {"--share", "docs"},
         "the dump's version is 2; this tool reads version 1"},
        {"no version", Replaced(dump_, "\"version\":1,", ""), {"--share", "docs"},
         "the dump's version is missing"},
        {"another share", dump_, {"--share", "media"},
         "the dump was taken from share docs, not share media; give --force"},
        {"no target", Replaced(dump_, "\"target\":{\"kind\":\"share\",\"name\":\"docs\"},", ""),
         {"--share", "docs"}, "the dump does not say what it was taken from; give --force"},
        {"a uid twice", Replaced(dump_, alice, alice + ",{\"uid\":2001,\"name\":\"alice\",\"quota_mb\":9}"),
         {"--share", "docs"}, "users entry 2: uid 2001 is in the dump twice"},
        {"a uid named as another user",
         Replaced(dump_, alice, "{\"uid\":2001,\"name\":\"bob\",\"quota_mb\":500}"),
         {"--share", "docs"}, "users entry 1: uid 2001 is alice today, the dump says bob"},
        {"a name that is another uid today",
         Replaced(dump_, alice, "{\"uid\":2999,\"name\":\"alice\",\"quota_mb\":500}"),
         {"--share", "docs"}, "users entry 1: user alice is uid 2001 today, the dump says 2999"},
        {"a gid twice",
         Replaced(dump_, "\"groups\":[", "\"groups\":[{\"gid\":1001,\"name\":null,\"quota_mb\":7},"),
         {"--share", "docs"}, "groups entry 2: gid 1001 is in the dump twice"},
        {"a gid named as another group",
         Replaced(dump_, "\"name\":\"staff\"", "\"name\":\"students\""), {"--share", "docs"},
         "groups entry 1: gid 1001 is staff today, the dump says students"},
        {"a share limit for an ext volume", dump_,
         {"--volume", sandbox_ + "/volume1", "--force"},
         "the dump carries a share limit and volume " + sandbox_ + "/volume1" +
             " is not a btrfs share"},
        {"a row beyond what an ext volume enforces",
         Replaced(Replaced(dump_, ",\"share_quota_mb\":5120", ""), "\"quota_mb\":500",
                  "\"quota_mb\":4194304"),
         {"--volume", sandbox_ + "/volume1", "--force"},
         "user alice: 4T is beyond what volume " + sandbox_ + "/volume1" +
             " can enforce"},
    };
    const std::string before = State();
    for (const auto &c : cases) {
        std::vector<std::string> args{"restore"};
        args.insert(args.end(), c.where.begin(), c.where.end());
        Result r = Tool(args, c.dump);
        EXPECT_EQ(1, r.rc) << c.what << "\n" << r.out << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.error)) << c.what << "\n" << r.err;
        EXPECT_EQ("", r.out) << c.what;
        EXPECT_EQ(before, State()) << c.what << ": something was applied";
    }
    // A dump with rows taken by id only (-n) is not ambiguous.
    Result numeric = Tool({"dump", "--share", "docs", "-n"});
    ASSERT_EQ(0, numeric.rc);
    EXPECT_EQ(0, Tool({"restore", "--share", "docs"}, numeric.out).rc);
}

TEST_F(ToolRestore, DryRunShowsWhatWouldChangeAndChangesNothing) {
    const std::string before = State();
    Result r = Tool({"restore", "--share", "docs", "--dry-run"}, dump_);
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("share docs: user carol (2003): quota 2G -> none\n"
              "share docs: user alice (2001): quota 1G -> 500M\n"
              "share docs: limit 3G -> 5G\n"
              "(dry run: nothing was changed)\n",
              r.out);
    EXPECT_EQ(before, State());
    // Onto another share: still asks for --force, and then shows the whole dump.
    EXPECT_EQ(1, Tool({"restore", "--share", "media", "--dry-run"}, dump_).rc);
    r = Tool({"restore", "--share", "media", "--dry-run", "--force"}, dump_);
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("share media: group staff (1001): quota none -> 1G\n"
              "share media: user alice (2001): quota none -> 500M\n"
              "share media: limit none -> 5G\n"
              "(dry run: nothing was changed)\n",
              r.out);
    EXPECT_EQ(before, State());
}

TEST_F(ToolRestore, RoundTripCarriesTheShareLimit) {
    EXPECT_NE(std::string::npos,
              dump_.find("\"target\":{\"kind\":\"share\",\"name\":\"docs\"},\"share_quota_mb\":5120,"))
        << dump_;
    Result r = Tool({"restore", "--share", "docs"}, dump_);
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("share docs: limit 5G\n")) << r.out;
    EXPECT_EQ(dump_, Tool({"dump", "--share", "docs"}).out);
    EXPECT_EQ("docs\t5368709120\t",
              Tool({"share-quota", "get", "--share", "docs", "-p", "-H"}).out.substr(0, 16));
    EXPECT_EQ(0, Tool({"verify", "--share", "docs"}).rc);
    // Onto another share with --force: the same rows and limit.
    r = Tool({"restore", "--share", "media", "--force"}, dump_);
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(Replaced(dump_, "\"docs\"", "\"media\""), Tool({"dump", "--share", "media"}).out);
    // A dump without the field leaves the limit alone; null removes it.
    ASSERT_EQ(0, Tool({"share-quota", "set", "--share", "docs", "3G"}).rc);
    EXPECT_EQ(0, Tool({"restore", "--share", "docs"}, Replaced(dump_, "\"share_quota_mb\":5120,", "")).rc);
    EXPECT_NE(std::string::npos, Tool({"dump", "--share", "docs"}).out.find("\"share_quota_mb\":3072,"));
    EXPECT_EQ(0, Tool({"restore", "--share", "docs"},
                      Replaced(dump_, "\"share_quota_mb\":5120", "\"share_quota_mb\":null")).rc);
    EXPECT_NE(std::string::npos, Tool({"dump", "--share", "docs"}).out.find("\"share_quota_mb\":null,"));
    // An ext volume's dump has no share limit, and restores onto itself.
    ASSERT_EQ(0, Tool({"user", "set", "--volume", sandbox_ + "/volume1", "bob", "2G"}).rc);
    Result vol = Tool({"dump", "--volume", sandbox_ + "/volume1"});
    EXPECT_EQ(std::string::npos, vol.out.find("share_quota_mb")) << vol.out;
    EXPECT_EQ(0, Tool({"restore", "--volume", sandbox_ + "/volume1"}, vol.out).rc);
}

TEST_F(ToolCli, SyncAndRefreshWriteTheStoresAgain) {
    REQUIRE_ROOT();
    const std::string docs = sandbox_ + "/volume2/docs", vol = sandbox_ + "/volume1";
    ASSERT_EQ(0, Tool({"group", "set", "--share", "docs", "staff", "1G"}).rc);
    ASSERT_EQ(0, Tool({"user", "set", "--volume", vol, "bob", "700M"}).rc);
    // Limits lost behind the library's back: the tool sees and mends them.
    ASSERT_EQ(0, Sim({"btrfs", "usr", "set", docs, "2001", "limit=0"}).rc);
    ASSERT_EQ(0, Sim({"btrfs", "usr", "set", docs, "2002", "limit=0"}).rc);
    ASSERT_EQ(0, Sim({"quota", "set", "/dev/sim-volume1", "2002", "bhard=0", "bsoft=0"}).rc);
    Result v = Tool({"verify", "--all"});
    EXPECT_EQ(1, v.rc);
    EXPECT_NE(std::string::npos, v.out.find("share docs: alice (2001): the filesystem enforces none, "
                                            "the store implies 1G"))
        << v.out;
    EXPECT_NE(std::string::npos, v.out.find(vol + ": bob (2002): the filesystem enforces none, "
                                                  "the store implies 700M"))
        << v.out;
    Result sync = Tool({"sync", "--share", "docs"});
    EXPECT_EQ(0, sync.rc) << sync.err;
    EXPECT_EQ(0, Tool({"verify", "--share", "docs"}).rc);
    EXPECT_EQ(1, Tool({"verify", "--volume", vol}).rc);
    // Refresh writes the user's effective quota in every store, where the
    // user's own row decides it too: bob's row is on the volume.
    Result refresh = Tool({"refresh", "--user", "bob"});
    EXPECT_EQ(0, refresh.rc) << refresh.err;
    EXPECT_EQ(0, Tool({"verify", "--volume", vol}).rc);
    EXPECT_EQ(0, Tool({"verify"}).rc);
}

// The tool once computed the effective quota with a copy of the library's
// rule that read every entry of a user's group list as text: a null entry,
// which the library reads as gid 0, made report, explain, verify and dry runs
// crash. explain, report, verify and a dry run now give what a sync writes.
TEST_F(ToolCli, EffectiveQuotaIsWhatTheLibraryWritesForANullGroupEntry) {
    REQUIRE_ROOT();
    ASSERT_EQ(0, Tool({"group", "set", "--share", "docs", "staff", "100M"}).rc);
    ASSERT_EQ(0, Tool({"group", "set", "--share", "docs", "root", "300M"}).rc);
    // Every group list gains a null entry: gid 0's 300M is the largest.
    const std::vector<std::string> nullEntry{"LD_PRELOAD=" ORVA_TEST_NULL_GROUP_ENTRY_LIB};
    const std::string docs = sandbox_ + "/volume2/docs";
    Result sync = Tool({"sync", "--share", "docs"}, "", "", nullEntry);
    ASSERT_EQ(0, sync.rc) << sync.err;
    Result fs = Sim({"btrfs", "usr", "show", docs, "2001"});
    ASSERT_NE(std::string::npos, fs.out.find(" 314572800")) << fs.out;

    Result report = Tool({"report", "--share", "docs", "--json"}, "", "", nullEntry);
    EXPECT_EQ(0, report.rc) << report.err;
    EXPECT_NE(std::string::npos,
              report.out.find("{\"uid\":2001,\"name\":\"alice\",\"is_admin\":false,"
                              "\"configured_bytes\":null,\"group_known\":true,"
                              "\"group_bytes\":314572800,\"effective_known\":true,"
                              "\"effective_bytes\":314572800,\"enforced_bytes\":314572800,"))
        << report.out;
    Result explain = Tool({"explain", "--share", "docs", "--user", "alice"}, "", "", nullEntry);
    EXPECT_EQ(0, explain.rc) << explain.err;
    EXPECT_NE(std::string::npos, explain.out.find("group root (0):     300M  <- largest"))
        << explain.out;
    EXPECT_NE(std::string::npos, explain.out.find("effective quota:    300M (the largest quota "
                                                  "of the user's groups, from root (0))"))
        << explain.out;
    EXPECT_EQ(std::string::npos, explain.out.find("differs")) << explain.out;
    // erin, in no group with a row, was not synced; the rule gives her 300M
    // too, and --fix writes exactly what verify says the store implies.
    Result verify = Tool({"verify", "--share", "docs"}, "", "", nullEntry);
    EXPECT_EQ(1, verify.rc) << verify.err;
    EXPECT_EQ("share docs: erin (2005): the filesystem enforces none, the store implies 300M\n"
              "share docs: 1 of 4 users differs\n",
              verify.out);
    Result fix = Tool({"verify", "--share", "docs", "--fix"}, "", "", nullEntry);
    EXPECT_EQ(0, fix.rc) << fix.err;
    EXPECT_NE(std::string::npos, fix.out.find("share docs: 1 written again, 0 still differ"))
        << fix.out;
    Result erin = Sim({"btrfs", "usr", "show", docs, "2005"});
    EXPECT_NE(std::string::npos, erin.out.find(" 314572800")) << erin.out;
    Result dry = Tool({"group", "set", "--share", "docs", "--dry-run", "staff", "400M"}, "", "",
                      nullEntry);
    EXPECT_EQ(0, dry.rc) << dry.err;
    EXPECT_EQ("share docs: alice (2001): 300M -> 400M\n"
              "share docs: bob (2002): 300M -> 400M\n"
              "share docs: carol (2003): 300M -> 400M\n"
              "(dry run: nothing was changed)\n",
              dry.out);
    // Without the null entry the same store gives staff's 100M: verify sees
    // what the sync wrote above as a difference, so it is the entry that counts.
    Result plain = Tool({"verify", "--share", "docs"});
    EXPECT_EQ(1, plain.rc) << plain.out;
    EXPECT_NE(std::string::npos, plain.out.find("alice (2001): the filesystem enforces 300M, "
                                                "the store implies 100M"))
        << plain.out;
}

TEST_F(ToolCli, QuotasBeyondAFloatsPrecisionVerifyAsWritten) {
    REQUIRE_ROOT();
    // 2^24 + 1 MB has no 32-bit float; the filesystem is given 2^24 MB, which
    // is all a write can give it, so it is no difference to report or mend.
    ASSERT_EQ(0, Tool({"user", "set", "--share", "docs", "alice", "16777217"}).rc);
    Result v = Tool({"verify", "--share", "docs"});
    EXPECT_EQ(0, v.rc) << v.out;
    EXPECT_NE(std::string::npos, v.out.find("all as configured")) << v.out;
    Result e = Tool({"explain", "--share", "docs", "--user", "alice"});
    EXPECT_EQ(std::string::npos, e.out.find("differs")) << e.out;
}

TEST_F(ToolCli, EncryptedShareIsReadAndSetThroughItsPlainDirectory) {
    REQUIRE_ROOT();
    ASSERT_EQ(0, Tool({"user", "set", "--share", "vault", "carol", "100M"}).rc);
    Result fs = Sim({"btrfs", "usr", "show", sandbox_ + "/volume2/@vault@plain", "2003"});
    EXPECT_NE(std::string::npos, fs.out.find(" 104857600")) << fs.out;
    // A user without a row is found by the listing of the plain directory.
    ASSERT_EQ(0, Sim({"btrfs", "usr", "set", sandbox_ + "/volume2/@vault@plain", "2005",
                      "used=1M"}).rc);
    Result r = Tool({"report", "--share", "vault", "-p", "-H"});
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("carol\t2003\t104857600\tnone\t104857600\t104857600\t52428800\t50.00\t\n"
              "erin\t2005\t-\tnone\tnone\tnone\t1048576\t-\t\n",
              r.out);
}

// Something planted where the kernel keeps the volume's user quota file: a
// FIFO made report wait for a writer forever; a link or a directory is no
// more the kernel's file. Each is refused at once, and nothing is shown
// rather than figures of unknown source.
TEST_F(ToolCli, PlantedQuotaFileIsRefusedWithoutWaiting) {
    const std::string vol = sandbox_ + "/volume1", file = vol + "/aquota.user";
    const struct {
        const char *kind;
        std::function<int()> plant;
    } cases[] = {
        {"a FIFO", [&] { return mkfifo(file.c_str(), 0600); }},
        {"a symbolic link", [&] { return symlink((sandbox_ + "/passwd").c_str(), file.c_str()); }},
        {"a directory", [&] { return mkdir(file.c_str(), 0700); }},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(0, c.plant()) << c.kind << ": " << strerror(errno);
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"report", "--volume", vol}, {"verify", "--volume", vol}}) {
            Result r = Tool(args);
            EXPECT_EQ(1, r.rc) << c.kind << " " << args[0] << "\n" << r.err;
            EXPECT_NE(std::string::npos,
                      r.err.find(file + " is " + c.kind + ", not the kernel's quota file; refused"))
                << c.kind << " " << args[0] << "\n" << r.err;
            EXPECT_EQ("", r.out) << c.kind << " " << args[0];
        }
        ASSERT_EQ(0, remove(file.c_str())) << c.kind;
    }
}

// The quota file is the kernel's only when it is root's (or the caller's)
// and nobody else may write it: a user's file with figures of its own is not
// read, and the kernel is asked instead.
TEST_F(ToolCli, QuotaFileOfAnotherOwnerIsNotBelieved) {
    REQUIRE_ROOT();
    const std::string vol = sandbox_ + "/volume1", file = vol + "/aquota.user";
    // alice (2001) uses 120M in the simulator; the file claims 7M.
    const orvacli::QuotaFile fake(1, {{2001, 0, 0, 7340032}}, 4);
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char *>(fake.bytes.data()),
                  static_cast<std::streamsize>(fake.bytes.size()));
    }
    const struct {
        uid_t owner;
        mode_t mode;
        const char *used;  // alice's usage in the report
        const char *why;   // what -v says when the file is not taken
    } cases[] = {
        {0, 0600, "\t7340032\t", "read the user quotas of /dev/sim-volume1 from"},
        {2001, 0600, "\t125829120\t", "(owned by uid 2001 with mode 0600)"},
        {0, 0666, "\t125829120\t", "(owned by uid 0 with mode 0666)"},
        {0, 0620, "\t125829120\t", "(owned by uid 0 with mode 0620)"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(0, chown(file.c_str(), c.owner, 0));
        ASSERT_EQ(0, chmod(file.c_str(), c.mode));
        Result r = Tool({"-v", "report", "--volume", vol, "-p", "-H", "-n"});
        EXPECT_EQ(0, r.rc) << r.err;
        EXPECT_NE(std::string::npos, r.out.find("2001\t2001\t-\t-\tnone\tnone" + std::string(c.used)))
            << c.why << "\n" << r.out;
        EXPECT_NE(std::string::npos, r.err.find(c.why)) << r.err;
    }
}

// A name with a C1 control, as U+009B in UTF-8 and as a raw byte 0x9B (CSI
// to a terminal either way), reaches no output unescaped: tables, scripted
// and JSON output, plain lines and messages.
TEST_F(ToolCli, NamesWithC1ControlsAreEscapedEverywhere) {
    {
        std::ofstream pw(sandbox_ + "/passwd", std::ios::app);
        pw << "c\xC2\x9B" "2Jx:x:2011:1001::/:/bin/sh\n"
           << "r\x9B" "2Jy:x:2012:1001::/:/bin/sh\n";
    }
    ASSERT_EQ(0, Sim({"quota", "set", "/dev/sim-volume1", "2011", "space=1048576"}).rc);
    ASSERT_EQ(0, Sim({"quota", "set", "/dev/sim-volume1", "2012", "space=2097152"}).rc);
    const std::string vol = sandbox_ + "/volume1";
    const struct {
        std::vector<std::string> args;
        std::string input;
        bool onStderr;
        std::vector<std::string> want;
    } cases[] = {
        {{"report", "--volume", vol}, "", false, {"\nc\\xC2\\x9B2Jx  2011", "\nr\\x9B2Jy      2012"}},
        {{"report", "--volume", vol, "-H"}, "", false, {"c\\xC2\\x9B2Jx\t2011\t", "r\\x9B2Jy\t2012\t"}},
        {{"report", "--volume", vol, "--json"}, "", false,
         {"\"name\":\"c\\u009b2Jx\"", "\"name\":\"r\\ufffd2Jy\""}},
        {{"user", "get", "--volume", vol, "2011", "2012"}, "", false,
         {"\nc\\xC2\\x9B2Jx  2011", "\nr\\x9B2Jy      2012"}},
        {{"explain", "--volume", vol, "--user", "2011"}, "", false,
         {"volume " + vol + ", user c\\xC2\\x9B2Jx (2011):"}},
        {{"user", "set", "--volume", vol, "--dry-run", "2012", "1G"}, "", false,
         {"volume " + vol + ": r\\x9B2Jy (2012): none -> 1G"}},
        {{"explain", "--volume", vol, "--user", "z\xC2\x9B" "2J"}, "", true,
         {"no user named 'z\\xC2\\x9B2J'"}},
        {{"user", "set", "--volume", vol, "--batch", "--dry-run"}, "q\x9B" "2J 1G\nalice 1\x9B\n", true,
         {"line 1: unknown user 'q\\x9B2J'", "line 2: bad size '1\\x9B'"}},
        {{"report", "--volume", vol, "--format", "x\xC2\x9B"}, "", true, {"unknown format 'x\\xC2\\x9B'"}},
        {{"report", "--volume", vol, "--x\x9B"}, "", true, {"unknown option --x\\x9B"}},
        {{"--y\xC2\x9B", "report"}, "", true, {"unknown option --y\\xC2\\x9B"}},
        {{"dbpath", sandbox_ + "/volume2/\xC2\x9B/../docs"}, "", true,
         {"cannot resolve " + sandbox_ + "/volume2/\\xC2\\x9B/../docs"}},
    };
    for (const auto &c : cases) {
        Result r = Tool(c.args, c.input);
        const std::string &text = c.onStderr ? r.err : r.out;
        for (const std::string &w : c.want) {
            EXPECT_NE(std::string::npos, text.find(w)) << c.args[0] << " " << w << "\n" << text;
        }
        EXPECT_EQ(std::string::npos, r.out.find('\x9B')) << c.args[0] << "\n" << r.out;
        EXPECT_EQ(std::string::npos, r.err.find('\x9B')) << c.args[0] << "\n" << r.err;
    }
}

// The platform matches paths by their text: the tool hands it the kernel's
// name of each, so that ".." and links lead where the kernel takes them, and
// a directory above a mount point is not taken for the volume.
TEST_F(ToolCli, PathsAreTakenByTheirKernelName) {
    const std::string v2 = sandbox_ + "/volume2", vol = sandbox_ + "/volume1";
    const std::string docsStore = v2 + "/docs/@eaDir/ORVA@.quota\n";
    const std::string mediaStore = v2 + "/media/@eaDir/ORVA@.quota\n";
    ASSERT_EQ(0, symlink(vol.c_str(), (v2 + "/docs/to-volume1").c_str()));
    Result volumeStore = Tool({"dbpath", vol});
    ASSERT_EQ(0, volumeStore.rc) << volumeStore.err;
    const struct {
        std::string path;
        std::string store;
    } dbpaths[] = {
        {v2 + "/docs/../media/x", mediaStore},
        {v2 + "/docs/./../media", mediaStore},
        {v2 + "/media/../docs/new/file", docsStore},
        {v2 + "/docs/to-volume1/x", volumeStore.out},
        {v2 + "/docs/to-volume1/../volume2/media", mediaStore},
    };
    for (const auto &c : dbpaths) {
        Result r = Tool({"dbpath", c.path});
        EXPECT_EQ(0, r.rc) << c.path << "\n" << r.err;
        EXPECT_EQ(c.store, r.out) << c.path;
    }
    // ".." below a directory that does not exist names nothing.
    Result gap = Tool({"dbpath", v2 + "/nothere/../media"});
    EXPECT_EQ(2, gap.rc) << gap.out;
    EXPECT_NE(std::string::npos, gap.err.find("No such file or directory")) << gap.err;

    // The volume's mount point by other names is the volume; the directory
    // above it is not.
    for (const std::string &name : {sandbox_ + "/./volume1", vol + "/", v2 + "/../volume1",
                                    v2 + "/docs/to-volume1"}) {
        Result r = Tool({"report", "--volume", name, "--json"});
        EXPECT_EQ(0, r.rc) << name << "\n" << r.err;
        EXPECT_EQ(0u, r.out.find("{\"target\":{\"kind\":\"volume\",\"name\":\"" + vol + "\"}"))
            << name << "\n" << r.out;
    }
    Result above = Tool({"report", "--volume", vol + "/.."});
    EXPECT_NE(0, above.rc);
    EXPECT_EQ("", above.out);
    EXPECT_EQ(std::string::npos, above.err.find("its volume is " + vol)) << above.err;
    EXPECT_NE(std::string::npos, above.err.find("no volume holds " + sandbox_ + ":")) << above.err;
}

// Limits below 1 MB once read as the MB the tool showed, to the nearest: a
// user the filesystem stops at 100 KB was shown as unlimited and verify
// found nothing to mend. Each filesystem's limit is shown as it is enforced.
TEST_F(ToolCli, LimitsBelowAMegabyteAreShownAsEnforced) {
    const std::string vol = sandbox_ + "/volume1", docs = sandbox_ + "/volume2/docs";
    // The kernel counts KB, the btrfs tool bytes.
    ASSERT_EQ(0, Sim({"quota", "set", "/dev/sim-volume1", "2001", "bhard=100", "bsoft=100"}).rc);
    ASSERT_EQ(0, Sim({"btrfs", "usr", "set", docs, "2001", "limit=100000"}).rc);
    const struct {
        std::vector<std::string> args;
        int rc;
        std::string want;
    } cases[] = {
        {{"verify", "--volume", vol}, 1,
         ": alice (2001): the filesystem enforces 100K, the store implies none\n"},
        {{"verify", "--share", "docs"}, 1,
         "share docs: alice (2001): the filesystem enforces 100000B, the store implies none\n"},
        {{"explain", "--volume", vol, "--user", "alice"}, 0, "enforced now:       100K, 120M used  (differs"},
        {{"explain", "--share", "docs", "--user", "alice"}, 0, "enforced now:       100000B, 300M used  (differs"},
        // Under -n the effective column is what the filesystem enforces.
        {{"report", "--volume", vol, "-n", "-H"}, 0, "2001\t2001\t-\t-\t100K\t"},
        {{"report", "--volume", vol, "-n", "-p", "-H"}, 0, "2001\t2001\t-\t-\t102400\t"},
        {{"report", "--share", "docs", "-n", "-p", "-H"}, 0, "2001\t2001\t-\t-\t100000\t"},
        {{"report", "--volume", vol, "--json"}, 0, "\"enforced_bytes\":102400,"},
        {{"report", "--share", "docs", "-n", "--json"}, 0,
         "\"effective_known\":true,\"effective_bytes\":100000,\"enforced_bytes\":100000,"},
        {{"report", "--volume", vol, "-n", "--format", "openmetrics"}, 0,
         "orvaquota_user_limit_bytes{volume=\"" + vol + "\",user=\"2001\",uid=\"2001\"} 102400\n"},
    };
    for (const auto &c : cases) {
        Result r = Tool(c.args);
        EXPECT_EQ(c.rc, r.rc) << c.args[0] << " " << c.args[2] << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.out.find(c.want)) << c.want << "\n" << r.out;
    }
    if (!Root()) return;
    // A store that implies 1M differs from 100 KB too, and --fix mends it.
    ASSERT_EQ(0, Tool({"user", "set", "--volume", vol, "alice", "1M"}).rc);
    ASSERT_EQ(0, Sim({"quota", "set", "/dev/sim-volume1", "2001", "bhard=100", "bsoft=100"}).rc);
    Result v = Tool({"verify", "--volume", vol});
    EXPECT_EQ(1, v.rc);
    EXPECT_NE(std::string::npos,
              v.out.find(": alice (2001): the filesystem enforces 100K, the store implies 1M\n"))
        << v.out;
    Result fix = Tool({"verify", "--volume", vol, "--fix"});
    EXPECT_EQ(0, fix.rc) << fix.out << fix.err;
    EXPECT_NE(std::string::npos, Sim({"quota", "show", "/dev/sim-volume1", "2001"}).out.find("bhard=1024 "));
}

// sync, refresh and clean once said their work was done whenever the
// library's call returned: a share sync succeeds when single users fail, and
// the refresh walk returns nothing. Each now checks what the filesystem holds
// (or each store's answer) and fails with the users that were not written.
TEST_F(ToolCli, WritesThatFailAreNeverReportedAsDone) {
    REQUIRE_ROOT();
    const std::string vol = sandbox_ + "/volume1";
    ASSERT_EQ(0, Tool({"user", "set", "--volume", vol, "bob", "700M"}).rc);
    ASSERT_EQ(0, Tool({"group", "set", "--volume", vol, "staff", "500M"}).rc);
    ASSERT_EQ(0, Tool({"group", "set", "--share", "docs", "staff", "1G"}).rc);
    // Every limit on the volume lost: whichever write the fault hits is missing.
    for (const char *uid : {"2001", "2002", "2003"}) {
        ASSERT_EQ(0, Sim({"quota", "set", "/dev/sim-volume1", uid, "bhard=0", "bsoft=0"}).rc);
    }
    const struct {
        std::vector<std::string> fault;
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {{"fault", "add", "setquota", "1", "EIO"}, {"sync", "--volume", vol},
         ": the filesystem enforces none, the store implies ",
         "orvaquota: syncing volume " + vol + ": 1 of 3 users not written"},
        {{"fault", "add", "setquota", "1", "EIO"}, {"refresh", "--user", "alice"}, "",
         "orvaquota: writing the effective quota of user alice failed in 1 of "},
        {{"fault", "add", "any", "1", "EIO"}, {"clean", "--share", "docs"},
         "share docs: alice (2001): the filesystem still enforces 1G\n",
         "orvaquota: cleaning share docs: the limit of 1 user not removed"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(0, Sim(c.fault).rc);
        Result r = Tool(c.args);
        EXPECT_EQ(1, r.rc) << c.args[0] << "\n" << r.out;
        EXPECT_NE(std::string::npos, r.out.find(c.out)) << c.args[0] << "\n" << r.out;
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << c.args[0] << "\n" << r.err;
        EXPECT_EQ(std::string::npos, r.out.find("written again")) << r.out;
        EXPECT_EQ(std::string::npos, r.out.find("store emptied")) << r.out;
    }
    // Without a fault the same commands do their work and say so.
    Result sync = Tool({"sync", "--volume", vol});
    EXPECT_EQ(0, sync.rc) << sync.out << sync.err;
    EXPECT_EQ("volume " + vol + ": configured quotas written again\n", sync.out);
    EXPECT_EQ(0, Tool({"refresh", "--user", "alice"}).rc);
    EXPECT_EQ(0, Tool({"verify", "--volume", vol}).rc);
}

// check answers from the volume's own quota, at the nearest existing
// directory of a path not written yet, and never says "fits" when it could
// not tell (a classic quota it could not read was once taken as no limit).
TEST_F(ToolCli, CheckAnswersFromTheQuotaOrSaysItCannotTell) {
    const std::string vol = sandbox_ + "/volume1", docs = sandbox_ + "/volume2/docs";
    // dave uses 700M on volume1; a limit of 1G.
    ASSERT_EQ(0, Sim({"quota", "set", "/dev/sim-volume1", "2004", "bhard=1048576"}).rc);
    const struct {
        std::vector<std::string> fault;  // empty: none
        std::vector<std::string> args;
        int rc;
        std::string out, err;
    } cases[] = {
        {{}, {"check", "--user", "dave", "--path", vol, "--size", "70G"}, 1,
         "does not fit: 70G more for dave at " + vol +
             ": it would pass the user's quota (error 0x2400)\n", ""},
        {{}, {"check", "--user", "dave", "--path", vol, "--size", "1M"}, 0,
         "fits: 1M more for dave at " + vol + "\n", ""},
        {{}, {"check", "--user", "dave", "--path", vol + "/new/file.bin", "--size", "400M"}, 1,
         "does not fit: 400M more for dave at " + vol + "/new/file.bin (checked at " + vol +
             "): it would pass the user's quota (error 0x2400)\n", ""},
        {{}, {"check", "--user", "dave", "--path", vol + "/file.bin", "--size", "1M"}, 0,
         "fits: 1M more for dave at " + vol + "/file.bin (checked at " + vol + ")\n", ""},
        {{"fault", "add", "getquota", "1", "EIO"},
         {"check", "--user", "dave", "--path", vol, "--size", "1M"}, 1, "",
         "error 0x8100 (quota request failed)"},
        {{"fault", "add", "usrquota-query", "1", "EIO"},
         {"check", "--user", "alice", "--path", docs, "--size", "1M"}, 1, "",
         "orvaquota: cannot tell whether 1M more fits for alice at " + docs},
        {{"quota", "off", "/dev/sim-volume1"},
         {"-v", "check", "--user", "dave", "--path", vol, "--size", "1M"}, 1, "",
         "error 0x9100 (quotas are not turned on)"},
    };
    for (const auto &c : cases) {
        if (!c.fault.empty()) {
            ASSERT_EQ(0, Sim(c.fault).rc);
        }
        Result r = Tool(c.args);
        const std::string what = c.args.back() + " at " + c.args[c.args.size() - 3];
        EXPECT_EQ(c.rc, r.rc) << what << "\n" << r.out << r.err;
        EXPECT_EQ(c.out, r.out) << what;
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << what << "\n" << r.err;
        if (c.rc != 0) {
            EXPECT_EQ(std::string::npos, r.out.find("fits: ")) << what;
        }
        if (c.out.empty()) {
            EXPECT_NE(std::string::npos, r.err.find("cannot tell whether")) << what << r.err;
        }
    }
}

// Under -v the library's own log lines are shown on standard error: a path
// the library cannot look at gives its cause there.
TEST_F(ToolCli, CheckShowsTheLibraryLogUnderVerbose) {
    ASSERT_EQ(0, Sim({"fault", "add", "usrquota-query", "2", "EIO"}).rc);
    const std::string docs = sandbox_ + "/volume2/docs";
    Result quiet = Tool({"check", "--user", "alice", "--path", docs, "--size", "1M"});
    EXPECT_EQ(1, quiet.rc);
    EXPECT_NE(std::string::npos, quiet.err.find("run with -v")) << quiet.err;
    Result loud = Tool({"-v", "check", "--user", "alice", "--path", docs, "--size", "1M"});
    EXPECT_EQ(1, loud.rc);
    EXPECT_NE(std::string::npos, loud.err.find("Failed to BTRFSQoutaGet of path [" + docs))
        << loud.err;
}

// Run by a user without the right to write quotas, every writing command
// exits 1 with "permission denied" (refresh once said it had written the
// user's quota in every store, with exit status 0).
TEST_F(ToolCli, WritingCommandsWithoutTheRightSayPermissionDenied) {
    if (!Root()) GTEST_SKIP() << "needs root to play another user";
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                      "/orvaquota-cli-nobody-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(&dir[0]));
    ASSERT_EQ(0, chown(dir.c_str(), 65534, 65534));
    ASSERT_EQ(0, chmod(dir.c_str(), 0755));
    const std::vector<std::string> nobody{"--reuid", "65534", "--regid", "65534",
                                          "--clear-groups"};
    auto asNobody = [&](std::vector<std::string> words, const std::string &input = "") {
        std::vector<std::string> all = nobody;
        all.insert(all.end(), words.begin(), words.end());
        return RunProgram("/usr/bin/setpriv", all, {}, input);
    };
    Result made = asNobody({ORVA_TEST_SANDBOX, "create", dir + "/sb"});
    if (made.rc != 0) {
        system(("rm -rf '" + dir + "'").c_str());
        GTEST_SKIP() << "the sandbox program cannot be run as uid 65534: " << made.err;
    }
    const std::string sb = dir + "/sb", vol = sb + "/volume1";
    auto tool = [&](std::vector<std::string> args, const std::string &input = "") {
        std::vector<std::string> words{ORVA_TEST_SANDBOX, "run", sb, "--", ORVA_TEST_TOOL};
        words.insert(words.end(), args.begin(), args.end());
        return asNobody(words, input);
    };
    const std::string dump =
        "{\"format\":\"orvaquota-dump\",\"version\":1,"
        "\"target\":{\"kind\":\"share\",\"name\":\"docs\"},"
        "\"users\":[{\"uid\":2001,\"quota_mb\":5}],\"groups\":[]}";
    const struct {
        std::vector<std::string> args;
        std::string input;
    } cases[] = {
        {{"refresh", "--user", "alice"}, ""},
        {{"sync", "--share", "docs"}, ""},
        {{"sync", "--volume", vol}, ""},
        {{"clean", "--share", "docs"}, ""},
        {{"user", "set", "--share", "docs", "alice", "1G"}, ""},
        {{"group", "set", "--volume", vol, "staff", "1G"}, ""},
        {{"user", "set", "--share", "docs", "--batch"}, "alice 1G\n"},
        {{"share-quota", "set", "--share", "docs", "5G"}, ""},
        {{"restore", "--share", "docs"}, dump},
    };
    for (const auto &c : cases) {
        Result r = tool(c.args, c.input);
        EXPECT_EQ(1, r.rc) << c.args[0] << "\n" << r.out << r.err;
        EXPECT_NE(std::string::npos, r.err.find("permission denied")) << c.args[0] << "\n" << r.err;
        EXPECT_EQ("", r.out) << c.args[0];
    }
    // A difference to mend: --fix is refused the same way, after the listing.
    std::vector<std::string> simWords = nobody;
    for (const std::string &w : {std::string(ORVA_TEST_KERNELSIM), std::string("btrfs"),
                                 std::string("usr"), std::string("set"), sb + "/volume2/docs",
                                 std::string("2001"), std::string("limit=1M")}) {
        simWords.push_back(w);
    }
    Result lost = RunProgram("/usr/bin/setpriv", simWords,
                             {"KERNELSIM_STATE=" + sb + "/kernel.state"}, "");
    ASSERT_EQ(0, lost.rc) << lost.err;
    Result fix = tool({"verify", "--share", "docs", "--fix"});
    EXPECT_EQ(1, fix.rc);
    EXPECT_NE(std::string::npos, fix.err.find("verify --fix: permission denied")) << fix.err;
    EXPECT_EQ(std::string::npos, fix.out.find("written again")) << fix.out;
    // A dry run writes nothing and needs no right.
    EXPECT_EQ(0, tool({"user", "set", "--share", "docs", "--dry-run", "alice", "1G"}).rc);
    if (getenv("ORVA_TEST_KEEP") == nullptr) system(("rm -rf '" + dir + "'").c_str());
}

// A set the library refuses changes nothing. An id the user (group) database
// does not know and a size beyond the ext volume's range are refused before
// the store is touched (the row once stayed and the next sync enforced it, or
// the store said 15E forever); a filesystem write that fails after the row
// was stored takes the row back out.
TEST_F(ToolCli, RefusedSetLeavesStoreAndFilesystemAsTheyWere) {
    REQUIRE_ROOT();
    const std::string vol = sandbox_ + "/volume1";
    ASSERT_EQ(0, Tool({"user", "set", "--volume", vol, "bob", "700M"}).rc);
    ASSERT_EQ(0, Tool({"user", "set", "--share", "docs", "alice", "1G"}).rc);
    ASSERT_EQ(0, Tool({"group", "set", "--share", "docs", "staff", "300M"}).rc);
    // Everything a set could move: both stores and what both filesystems enforce.
    auto state = [&] {
        std::string all;
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"dump", "--share", "docs"},
              {"dump", "--volume", vol},
              {"report", "--share", "docs", "--json"},
              {"report", "--volume", vol, "--json"}}) {
            Result r = Tool(args);
            EXPECT_EQ(0, r.rc) << args[0] << " " << args[1] << "\n" << r.err;
            all += r.out;
        }
        return all;
    };
    const std::string before = state();
    const struct {
        std::vector<std::string> fault;  // empty: none
        std::vector<std::string> args;
        std::string input, err;
    } cases[] = {
        {{}, {"user", "set", "--share", "docs", "99999", "1G"}, "", "no user with id 99999"},
        {{}, {"user", "set", "--share", "docs", "4294967295", "1G"}, "",
         "no user with id 4294967295"},
        {{}, {"user", "set", "--volume", vol, "99999", "1G"}, "", "error 0x1A00"},
        {{}, {"group", "set", "--share", "docs", "99999", "1G"}, "", "no group with id 99999"},
        {{}, {"user", "set", "--share", "docs", "--batch"}, "99999 1G\n",
         "line 1: no user with id 99999"},
        {{}, {"user", "set", "--share", "docs", "--dry-run", "99999", "1G"}, "",
         "no user with id 99999"},
        {{}, {"user", "set", "--volume", vol, "bob", "15E"}, "", "error 0x2400"},
        {{}, {"user", "set", "--volume", vol, "bob", "4096G"}, "", "4T is beyond what volume "},
        {{}, {"group", "set", "--volume", vol, "--batch"}, "students 4T\n",
         "line 1: 4T is beyond"},
        {{"fault", "add", "setquota", "1", "EIO"}, {"user", "set", "--volume", vol, "bob", "2G"}, "",
         "the store was put back as it was (user bob: 700M)"},
        {{"fault", "add", "setquota", "1", "EIO"}, {"user", "set", "--volume", vol, "carol", "2G"},
         "", "the store was put back as it was (user carol: none)"},
        {{"fault", "add", "usrquota-limit", "1", "EIO"},
         {"user", "set", "--share", "docs", "alice", "2G"}, "",
         "the store was put back as it was (user alice: 1G)"},
        {{"fault", "add", "usrquota-limit", "1", "EIO"},
         {"group", "set", "--share", "docs", "staff", "2G"}, "",
         "the store was put back as it was (group staff: 300M)"},
    };
    for (const auto &c : cases) {
        const std::string what = c.args[0] + " " + c.args[1] + " " + c.args[c.args.size() - 2];
        if (!c.fault.empty()) {
            ASSERT_EQ(0, Sim(c.fault).rc);
        }
        Result r = Tool(c.args, c.input);
        EXPECT_EQ(1, r.rc) << what << "\n" << r.out << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << what << "\n" << r.err;
        EXPECT_EQ(before, state()) << what;
        // The fault hit a write the tool made (and is used up for the next case).
        if (!c.fault.empty()) {
            EXPECT_EQ("0\n", Sim({"fault", "show", c.fault[2]}).out) << what;
        }
    }
}

}  // namespace
