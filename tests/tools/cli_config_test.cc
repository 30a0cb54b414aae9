// The tool as a child inside a fresh sandbox: its version, the one size
// grammar of every command that takes a size, batches, the note for
// administrators, and the output options of the commands that print figures.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_cli_fixture.h"

namespace {

using toolstest::Result;
using toolstest::ToolCli;

// --version names the library the tool runs with, as the loaded object
// records it: a tool that printed only its own build's version would claim a
// library it may not have loaded.
TEST_F(ToolCli, VersionNamesTheLoadedLibrary) {
    Result r = Tool({"--version"});
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(std::string("orvaquota ") + ORVA_TEST_VERSION + " (" + ORVA_TEST_SONAME + " " +
                  ORVA_TEST_VERSION + ")\n",
              r.out);
    EXPECT_EQ("", r.err);
}

class ToolConfig : public ToolCli {
protected:
    void SetUp() override {
        ToolCli::SetUp();
        if (!Root()) GTEST_SKIP() << "the quota stores are made owned by root";
        vol_ = sandbox_ + "/volume1";
        docs_ = sandbox_ + "/volume2/docs";
    }
    // What the stores of docs and volume1 hold and what the filesystems
    // enforce: equal before and after a run that must change nothing.
    std::string State() {
        std::string all;
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"dump", "--share", "docs"},
              {"dump", "--volume", vol_},
              {"report", "--share", "docs", "--json"},
              {"report", "--volume", vol_, "--json"}}) {
            Result r = Tool(args);
            EXPECT_EQ(0, r.rc) << args[0] << " " << args[2] << "\n" << r.err;
            all += r.out;
        }
        return all;
    }
    std::string Dumps() {
        const std::string all = State();
        return all.substr(0, all.find("{\"target\":"));
    }
    std::string vol_, docs_;
};

// Every command that takes a size reads it by one grammar, and a set says
// exactly what was stored: 2049M was once echoed as "2G", a bare number meant
// MB in a set and bytes in check, and GiB was unknown.
TEST_F(ToolConfig, EveryCommandTakesOneSizeGrammarAndEchoesWhatIsStored) {
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string out;  // the whole of standard output
    } cases[] = {
        {{"user", "set", "--share", "docs", "alice", "2049M"}, "",
         "share docs: user alice (2001): quota 2049M\n"},
        {{"user", "set", "--share", "docs", "bob", "2GiB"}, "",
         "share docs: user bob (2002): quota 2G\n"},
        {{"user", "set", "--share", "docs", "carol", "1048576K"}, "",
         "share docs: user carol (2003): quota 1G\n"},
        {{"user", "set", "--share", "docs", "dave", "1.25g"}, "",
         "share docs: user dave (2004): quota 1.25G\n"},
        {{"user", "set", "--volume", "VOL", "erin", "500"}, "",
         "volume VOL: user erin (2005): quota 500M\n"},
        {{"group", "set", "--share", "docs", "staff", "1.5TiB"}, "",
         "share docs: group staff (1001): quota 1.5T\n"},
        {{"group", "set", "--share", "docs", "students", "1073741824B"}, "",
         "share docs: group students (1002): quota 1G\n"},
        {{"share-quota", "set", "--share", "docs", "5121M"}, "", "share docs: limit 5121M\n"},
        {{"user", "set", "--volume", "VOL", "--batch"}, "alice 2049M\nbob 3GiB\ndave 1025\n",
         "volume VOL: user alice (2001): quota 2049M\n"
         "volume VOL: user bob (2002): quota 3G\n"
         "volume VOL: user dave (2004): quota 1025M\n"},
        // A bare number counts MB in check as well; B gives bytes.
        {{"check", "--user", "erin", "--path", "DOCS", "--size", "100"}, "",
         "fits: 100M more for erin at DOCS\n"},
        {{"check", "--user", "erin", "--path", "DOCS", "--size", "4096B"}, "",
         "fits: 4K more for erin at DOCS\n"},
        {{"check", "--user", "erin", "--path", "DOCS", "--size", "900.25MiB"}, "",
         "fits: 900.25M more for erin at DOCS\n"},
    };
    auto place = [&](std::string s) {
        for (const auto &p : {std::make_pair(std::string("VOL"), vol_),
                              std::make_pair(std::string("DOCS"), docs_)}) {
            for (size_t at; (at = s.find(p.first)) != std::string::npos;) {
                s.replace(at, p.first.size(), p.second);
            }
        }
        return s;
    };
    for (const auto &c : cases) {
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(place(a));
        Result r = Tool(args, c.input);
        EXPECT_EQ(0, r.rc) << args[0] << " " << args.back() << "\n" << r.err;
        EXPECT_EQ(place(c.out), r.out) << args[0] << " " << args.back();
    }
    // The store holds exactly what was echoed.
    Result docs = Tool({"user", "get", "--share", "docs", "-p", "-H", "alice", "dave"});
    EXPECT_EQ(0, docs.rc) << docs.err;
    EXPECT_EQ(0u, docs.out.find("alice\t2001\t" + std::to_string(2049ULL << 20) + "\t")) << docs.out;
    EXPECT_NE(std::string::npos, docs.out.find("\ndave\t2004\t" + std::to_string(1280ULL << 20) + "\t"))
        << docs.out;
    Result vol = Tool({"user", "get", "--volume", vol_, "-p", "-H", "dave", "erin"});
    EXPECT_EQ(0, vol.rc) << vol.err;
    EXPECT_EQ(0u, vol.out.find("dave\t2004\t" + std::to_string(1025ULL << 20) + "\t")) << vol.out;
    EXPECT_NE(std::string::npos, vol.out.find("\nerin\t2005\t" + std::to_string(500ULL << 20) + "\t"))
        << vol.out;
}

// A negative size is refused as one by every command that takes a size,
// never as "unknown option -5", and so is a unit of powers of 1000 or of
// 1024 depending on who wrote it; nothing is changed.
TEST_F(ToolConfig, NegativeAndAmbiguousSizesAreRefusedEverywhere) {
    const std::string before = State();
    for (const std::string size : {"-5M", "-1", "-.5G"}) {
        const struct {
            std::vector<std::string> args;
            std::string input;
            int rc;
            std::string err;
        } cases[] = {
            {{"user", "set", "--share", "docs", "alice", size}, "", 2, "user set: bad size '" + size + "'"},
            {{"group", "set", "--volume", vol_, "staff", size}, "", 2, "group set: bad size '" + size + "'"},
            {{"share-quota", "set", "--share", "docs", size}, "", 2,
             "share-quota set: bad size '" + size + "'"},
            {{"check", "--user", "alice", "--path", docs_, "--size", size}, "", 2,
             "check: bad size '" + size + "'"},
            {{"user", "set", "--share", "docs", "--batch"}, "alice " + size + "\n", 1,
             "line 1: bad size '" + size + "'"},
        };
        for (const auto &c : cases) {
            Result r = Tool(c.args, c.input);
            EXPECT_EQ(c.rc, r.rc) << c.args[0] << " " << size << "\n" << r.err;
            EXPECT_NE(std::string::npos, r.err.find(c.err + ": a size cannot be negative")) << r.err;
            EXPECT_EQ(std::string::npos, r.err.find("unknown option")) << r.err;
            EXPECT_EQ("", r.out);
        }
    }
    for (const std::string size : {"2GB", "2Gi", "5 M"}) {
        Result r = Tool({"user", "set", "--share", "docs", "alice", size});
        EXPECT_EQ(2, r.rc) << size;
        EXPECT_NE(std::string::npos, r.err.find("unknown unit")) << size << ": " << r.err;
    }
    EXPECT_EQ(before, State());
}

// With --check-first a batch is checked whole before anything is applied: a
// bad line applies nothing, and a write that fails takes back the lines
// applied before it. Without it the good lines are applied, as before.
TEST_F(ToolConfig, CheckFirstAppliesNothingWhenALineIsBad) {
    const std::string before = State();
    const std::string lines = "alice 1G\nbob 2G\nzed 1G\ncarol 3G\n";
    for (const std::string &where : {std::string("--share=docs"), "--volume=" + vol_}) {
        for (const bool dry : {false, true}) {
            std::vector<std::string> args{"user", "set", where, "--batch", "--check-first"};
            if (dry) args.push_back("--dry-run");
            Result r = Tool(args, lines);
            EXPECT_EQ(1, r.rc) << where << "\n" << r.out << r.err;
            EXPECT_EQ("", r.out) << where;
            EXPECT_NE(std::string::npos, r.err.find("line 3: unknown user 'zed': error 0x1A00"))
                << r.err;
            EXPECT_NE(std::string::npos,
                      r.err.find(std::string("--check-first: 1 line bad, nothing ") +
                                 (dry ? "would be applied" : "applied")))
                << r.err;
            EXPECT_EQ(before, State()) << where;
        }
    }
    // A size beyond what the ext volume enforces is a bad line as well.
    Result big = Tool({"group", "set", "--volume", vol_, "--batch", "--check-first"},
                      "staff 1G\nstudents 15E\n");
    EXPECT_EQ(1, big.rc);
    EXPECT_NE(std::string::npos, big.err.find("line 2: 15E is beyond what volume")) << big.err;
    EXPECT_EQ(before, State());
    // --check-first belongs to a batch.
    Result alone = Tool({"user", "set", "--share", "docs", "--check-first", "alice", "1G"});
    EXPECT_EQ(2, alone.rc);
    EXPECT_NE(std::string::npos, alone.err.find("--check-first goes with --batch")) << alone.err;

    // A write that fails in the filesystem: the line before it is taken back.
    // alice, bob and carol have rows of their own, so that setting staff
    // writes nothing and the first write is that of dave for students.
    for (const char *u : {"alice", "bob", "carol"}) {
        ASSERT_EQ(0, Tool({"user", "set", "--share", "docs", u, "100M"}).rc);
    }
    const std::string own = State();
    ASSERT_EQ(0, Sim({"fault", "add", "usrquota-limit", "1", "EIO"}).rc);
    Result failed = Tool({"group", "set", "--share", "docs", "--batch", "--check-first"},
                         "staff 1G\nstudents 2G\n");
    EXPECT_EQ(1, failed.rc) << failed.out << failed.err;
    EXPECT_EQ("share docs: group staff (1001): quota 1G\n", failed.out);
    EXPECT_NE(std::string::npos,
              failed.err.find("the store was put back as it was (group students: none)"))
        << failed.err;
    EXPECT_NE(std::string::npos, failed.err.find("share docs: line 1 taken back (group staff: none)"))
        << failed.err;
    EXPECT_EQ("0\n", Sim({"fault", "show", "usrquota-limit"}).out);
    // The stores hold what they held, and the filesystem enforces what they
    // imply (the put-back wrote dave's "none" again, which gives him an entry).
    EXPECT_EQ(own.substr(0, own.find("{\"target\":")), Dumps());
    Result verify = Tool({"verify", "--share", "docs"});
    EXPECT_EQ(0, verify.rc) << verify.out << verify.err;

    // Without --check-first the good lines are applied and the bad one is
    // reported.
    Result goOn = Tool({"user", "set", "--share", "docs", "--batch"}, lines);
    EXPECT_EQ(1, goOn.rc);
    EXPECT_EQ("share docs: user alice (2001): quota 1G\nshare docs: user bob (2002): quota 2G\n"
              "share docs: user carol (2003): quota 3G\n",
              goOn.out);
}

// A name or an id that the database does not know gets one code per kind,
// in a single set and in a batch alike: 0x1A00 (no such user) for users and
// 0xF300 (no such group) for groups. Groups once gave 0x0D00 (bad argument)
// by name and 0xF300 by id.
TEST_F(ToolConfig, UnknownNamesGiveOneCodePerKind) {
    const std::string before = State();
    const struct {
        const char *kind;
        const char *name;
        const char *err;
    } cases[] = {
        {"user", "zed", "unknown user 'zed': error 0x1A00 (no such user)"},
        {"user", "99999", "no user with id 99999: error 0x1A00 (no such user)"},
        {"group", "nogroup", "unknown group 'nogroup': error 0xF300 (no such group)"},
        {"group", "99999", "no group with id 99999: error 0xF300 (no such group)"},
    };
    for (const auto &c : cases) {
        Result one = Tool({c.kind, "set", "--share", "docs", c.name, "1G"});
        EXPECT_EQ(1, one.rc) << c.name;
        EXPECT_NE(std::string::npos, one.err.find(std::string(c.kind) + " set: " + c.err)) << one.err;
        Result batch = Tool({c.kind, "set", "--volume", vol_, "--batch"}, std::string(c.name) + " 1G\n");
        EXPECT_EQ(1, batch.rc) << c.name;
        EXPECT_NE(std::string::npos, batch.err.find(std::string("line 1: ") + c.err)) << batch.err;
    }
    // group get says the same of a group it cannot look up and shows the others.
    Result get = Tool({"group", "get", "--share", "docs", "-H", "nogroup", "staff"});
    EXPECT_EQ(1, get.rc);
    EXPECT_NE(std::string::npos, get.err.find("no group named 'nogroup': error 0xF300")) << get.err;
    EXPECT_EQ("staff\t1001\tnone\n", get.out);
    EXPECT_EQ(before, State());
}

// A quota for an administrator, or for a group of administrators, is stored
// but never enforced: the effective-quota rule gives administrators no limit.
// The set says so on standard error and succeeds.
TEST_F(ToolConfig, QuotasOfAdministratorsComeWithANote) {
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string note;  // "" for none
    } cases[] = {
        {{"user", "set", "--share", "docs", "admin", "1G"}, "",
         "orvaquota: note: share docs: user admin (1026) is an administrator: the quota is stored "
         "but never enforced (administrators have no limit)\n"},
        {{"group", "set", "--share", "docs", "administrators", "1G"}, "",
         "orvaquota: note: share docs: every member of group administrators (101) is an "
         "administrator (admin): the quota is stored but never enforced (administrators have no "
         "limit)\n"},
        {{"user", "set", "--volume", "VOL", "--batch"}, "alice 1G\n1026 2G\n",
         "orvaquota: note: volume VOL: user admin (1026) is an administrator: the quota is "
         "stored but never enforced (administrators have no limit)\n"},
        {{"user", "set", "--share", "docs", "--dry-run", "admin", "3G"}, "",
         "orvaquota: note: share docs: user admin (1026) is an administrator: the quota is stored "
         "but never enforced (administrators have no limit)\n"},
        {{"user", "set", "--share", "docs", "alice", "1G"}, "", ""},
        {{"group", "set", "--share", "docs", "staff", "1G"}, "", ""},
        {{"user", "set", "--share", "docs", "admin", "none"}, "", ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args;
        for (std::string a : c.args) args.push_back(a == "VOL" ? vol_ : a);
        std::string note = c.note;
        for (size_t at; (at = note.find("VOL")) != std::string::npos;) note.replace(at, 3, vol_);
        Result r = Tool(args, c.input);
        EXPECT_EQ(0, r.rc) << args[0] << " " << args.back() << "\n" << r.err;
        EXPECT_EQ(note, r.err) << args[0] << " " << args.back();
    }
    // Stored all the same, and never enforced.
    Result report = Tool({"report", "--volume", vol_, "--json"});
    EXPECT_NE(std::string::npos, report.out.find("{\"uid\":1026,\"name\":\"admin\"")) << report.out;
    Result dump = Tool({"dump", "--volume", vol_});
    EXPECT_NE(std::string::npos, dump.out.find("{\"uid\":1026,\"name\":\"admin\",\"quota_mb\":2048}"))
        << dump.out;
    Result explain = Tool({"explain", "--volume", vol_, "--user", "admin"});
    EXPECT_NE(std::string::npos, explain.out.find("effective quota:            none (administrators have no limit)\n  enforced now:               none, 50M used"))
        << explain.out;
}

// group get, share-quota get and shares take the output options of report:
// -p exact bytes, -H tab-separated without a header, --json in bytes with
// null for no limit; "none" for no limit in tables.
TEST_F(ToolConfig, FigureCommandsTakeTheOutputOptions) {
    ASSERT_EQ(0, Tool({"group", "set", "--share", "docs", "staff", "2049M"}).rc);
    ASSERT_EQ(0, Tool({"share-quota", "set", "--share", "docs", "1.5G"}).rc);
    const std::string staff = std::to_string(2049ULL << 20);
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"group", "get", "--share", "docs", "staff", "students"},
         "GROUP      GID  QUOTA\nstaff     1001  2049M\nstudents  1002   none\n"},
        {{"group", "get", "--share", "docs", "-p", "staff", "students"},
         "GROUP      GID       QUOTA\nstaff     1001  " + staff + "\nstudents  1002        none\n"},
        {{"group", "get", "--share", "docs", "-pH", "staff"}, "staff\t1001\t" + staff + "\n"},
        {{"group", "get", "--share", "docs", "--json", "staff", "students"},
         "{\"target\":{\"kind\":\"share\",\"name\":\"docs\"},\"groups\":[\n"
         "{\"gid\":1001,\"name\":\"staff\",\"quota_bytes\":" + staff + "},\n"
         "{\"gid\":1002,\"name\":\"students\",\"quota_bytes\":null}\n]}\n"},
        {{"group", "get", "--volume", "VOL", "--json"},
         "{\"target\":{\"kind\":\"volume\",\"name\":\"VOL\"},\"groups\":[]}\n"},
        {{"share-quota", "get", "--share", "docs"},
         "SHARE  LIMIT   USED  LOGICAL\ndocs    1.5G  1.27G    1.37G\n"},
        {{"share-quota", "get", "--share", "docs", "-p", "-H"},
         "docs\t1610612736\t1363148800\t1468006400\n"},
        {{"share-quota", "get", "--share", "media", "-H"}, "media\tnone\t4.2G\t4.2G\n"},
        {{"share-quota", "get", "--share", "docs", "--json"},
         "{\"shares\":[\n{\"name\":\"docs\",\"limit_known\":true,\"limit_bytes\":1610612736,"
         "\"used_bytes\":1363148800,\"used_logical_bytes\":1468006400}\n]}\n"},
        // The names alone without -l, as completion and scripts read them.
        {{"shares"}, "docs\nmedia\nvault\n"},
        {{"shares", "-H"}, "docs\nmedia\nvault\n"},
        {{"shares", "-l"},
         "SHARE  LIMIT   USED  LOGICAL\ndocs    1.5G  1.27G    1.37G\nmedia   none   4.2G     4.2G\n"
         "vault   none    50M      50M\n"},
        {{"shares", "-l", "-p", "-H"},
         "docs\t1610612736\t1363148800\t1468006400\nmedia\tnone\t4508876800\t4508876800\n"
         "vault\tnone\t52428800\t52428800\n"},
        {{"shares", "--json"},
         "{\"shares\":[\n{\"name\":\"docs\",\"limit_known\":true,\"limit_bytes\":1610612736,"
         "\"used_bytes\":1363148800,\"used_logical_bytes\":1468006400},\n"
         "{\"name\":\"media\",\"limit_known\":true,\"limit_bytes\":null,"
         "\"used_bytes\":4508876800,\"used_logical_bytes\":4508876800},\n"
         "{\"name\":\"vault\",\"limit_known\":true,\"limit_bytes\":null,"
         "\"used_bytes\":52428800,\"used_logical_bytes\":52428800}\n]}\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args;
        for (const std::string &a : c.args) args.push_back(a == "VOL" ? vol_ : a);
        std::string out = c.out;
        for (size_t at; (at = out.find("VOL")) != std::string::npos;) out.replace(at, 3, vol_);
        Result r = Tool(args);
        EXPECT_EQ(0, r.rc) << args[0] << " " << args[1] << "\n" << r.err;
        EXPECT_EQ(out, r.out) << args[0] << " " << args[1] << " " << args.back();
    }
    // JSON carries exact bytes and has no header: -p and -H do not go with it.
    for (const char *cmd : {"group get", "share-quota get", "shares"}) {
        std::vector<std::string> args;
        for (const char *w : {"group get", "share-quota get"}) {
            if (std::string(cmd) == w) args = {std::string(cmd).substr(0, std::string(cmd).find(' ')),
                                               "get", "--share", "docs"};
        }
        if (args.empty()) args = {"shares"};
        args.push_back("--json");
        args.push_back("-p");
        Result r = Tool(args);
        EXPECT_EQ(2, r.rc) << cmd;
        EXPECT_NE(std::string::npos, r.err.find("-p shapes the table and cannot go with JSON")) << r.err;
    }
}

}  // namespace
