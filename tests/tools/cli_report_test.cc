// The report command and user get through the tool as a child inside a fresh
// sandbox: the enforced limit beside the effective one where the filesystem is
// out of step with the store, the over-limit marker, report --all, sorting and
// fields, JSON in bytes, conflicting options, and user get of several users
// of whom some are unknown.
#include <algorithm>

#include "tool_cli_fixture.h"

namespace {

using toolstest::Result;
using toolstest::ToolCli;

#define REQUIRE_ROOT() \
    if (!Root()) GTEST_SKIP() << "the quota stores are made owned by root"

std::vector<std::string> Split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(sep, start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// The first field of each line of -H output.
std::string FirstFields(const std::string &out) {
    std::string names;
    for (const std::string &line : Split(out, '\n')) {
        if (line.empty()) continue;
        names += (names.empty() ? "" : " ") + Split(line, '\t')[0];
    }
    return names;
}

size_t Occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A share whose filesystem no longer enforces what its store implies: staff
// (alice, bob, carol) 1G, carol 500M of her own; behind the tool's back the
// simulated btrfs then gives alice 200M (below her 300M of usage) and bob and
// carol no limit (carol's 800M pass her effective 500M).
class ReportDrift : public ToolCli {
protected:
    void SetUp() override {
        ToolCli::SetUp();
        if (!Root()) GTEST_SKIP() << "the quota stores are made owned by root";
        ASSERT_EQ(0, Tool({"group", "set", "--share", "docs", "staff", "1G"}).rc);
        ASSERT_EQ(0, Tool({"user", "set", "--share", "docs", "carol", "500M"}).rc);
        const std::string docs = sandbox_ + "/volume2/docs";
        ASSERT_EQ(0, Sim({"btrfs", "usr", "set", docs, "2001", "limit=200M"}).rc);
        ASSERT_EQ(0, Sim({"btrfs", "usr", "set", docs, "2002", "limit=0"}).rc);
        ASSERT_EQ(0, Sim({"btrfs", "usr", "set", docs, "2003", "limit=0"}).rc);
    }
};

// The report showed the effective quota as if it were enforced: bob's 1G
// while the filesystem enforced none, with no sign in any output form.
TEST_F(ReportDrift, EveryFormShowsTheEnforcedLimitBesideTheEffective) {
    Result table = Tool({"report", "--share", "docs"});
    ASSERT_EQ(0, table.rc) << table.err;
    EXPECT_EQ("USER    UID  QUOTA  GROUP  EFFECTIVE  ENFORCED  USED  USE%  OVER\n"
              "alice  2001      -     1G         1G      200M  300M   29%  +\n"
              "bob    2002      -     1G         1G      none  150M   15%\n"
              "carol  2003   500M     1G       500M      none  800M  160%  +\n"
              "erin   2005      -   none       none      none   50M     -\n",
              table.out);
    Result tsv = Tool({"report", "--share", "docs", "-p", "-H"});
    EXPECT_EQ("alice\t2001\t-\t1073741824\t1073741824\t209715200\t314572800\t29.30\t+\n"
              "bob\t2002\t-\t1073741824\t1073741824\tnone\t157286400\t14.65\t\n"
              "carol\t2003\t524288000\t1073741824\t524288000\tnone\t838860800\t160.00\t+\n"
              "erin\t2005\t-\tnone\tnone\tnone\t52428800\t-\t\n",
              tsv.out);

    Result json = Tool({"report", "--share", "docs", "--json"});
    ASSERT_EQ(0, json.rc) << json.err;
    for (const char *want :
         {"{\"uid\":2001,\"name\":\"alice\",\"is_admin\":false,\"configured_bytes\":null,"
          "\"group_known\":true,\"group_bytes\":1073741824,\"effective_known\":true,"
          "\"effective_bytes\":1073741824,\"enforced_bytes\":209715200,\"used_bytes\":314572800,"
          "\"drift\":true,\"over_limit\":true}",
          "\"uid\":2002,\"name\":\"bob\",", "\"effective_bytes\":1073741824,\"enforced_bytes\":null,"
          "\"used_bytes\":157286400,\"drift\":true,\"over_limit\":false}",
          "\"configured_bytes\":524288000,", "\"enforced_bytes\":null,\"used_bytes\":838860800,"
          "\"drift\":true,\"over_limit\":true}",
          "\"effective_bytes\":null,\"enforced_bytes\":null,\"used_bytes\":52428800,"
          "\"drift\":false,\"over_limit\":false}"}) {
        EXPECT_NE(std::string::npos, json.out.find(want)) << want << "\n" << json.out;
    }

    Result metrics = Tool({"report", "--share", "docs", "--format", "openmetrics"});
    ASSERT_EQ(0, metrics.rc) << metrics.err;
    for (const char *want :
         {"# TYPE orvaquota_user_enforced_limit_bytes gauge\n"
          "# UNIT orvaquota_user_enforced_limit_bytes bytes\n",
          "orvaquota_user_limit_bytes{share=\"docs\",user=\"bob\",uid=\"2002\"} 1073741824\n",
          "orvaquota_user_enforced_limit_bytes{share=\"docs\",user=\"alice\",uid=\"2001\"} 209715200\n",
          "orvaquota_user_enforced_limit_bytes{share=\"docs\",user=\"bob\",uid=\"2002\"} 0\n",
          "# TYPE orvaquota_user_limit_drift gauge\n",
          "orvaquota_user_limit_drift{share=\"docs\",user=\"alice\",uid=\"2001\"} 1\n",
          "orvaquota_user_limit_drift{share=\"docs\",user=\"bob\",uid=\"2002\"} 1\n",
          "orvaquota_user_limit_drift{share=\"docs\",user=\"carol\",uid=\"2003\"} 1\n",
          "orvaquota_user_limit_drift{share=\"docs\",user=\"erin\",uid=\"2005\"} 0\n"}) {
        EXPECT_NE(std::string::npos, metrics.out.find(want)) << want << "\n" << metrics.out;
    }
    EXPECT_EQ(metrics.out.size() - 6, metrics.out.rfind("# EOF\n")) << metrics.out;

    // Mended, the two agree again: no drift, and carol is still over her 500M.
    ASSERT_EQ(1, Tool({"verify", "--share", "docs"}).rc);
    ASSERT_EQ(0, Tool({"verify", "--share", "docs", "--fix"}).rc);
    Result mended = Tool({"report", "--share", "docs", "-H", "-o", "user,effective,enforced,over"});
    EXPECT_EQ("alice\t1G\t1G\t\nbob\t1G\t1G\t\ncarol\t500M\t500M\t+\nerin\tnone\tnone\t\n",
              mended.out);
    Result after = Tool({"report", "--share", "docs", "--format", "openmetrics"});
    for (const char *user : {"user=\"alice\",uid=\"2001\"", "user=\"bob\",uid=\"2002\"",
                             "user=\"carol\",uid=\"2003\"", "user=\"erin\",uid=\"2005\""}) {
        EXPECT_NE(std::string::npos,
                  after.out.find(std::string("orvaquota_user_limit_drift{share=\"docs\",") + user + "} 0\n"))
            << user << "\n" << after.out;
    }
}

// Under -n the groups are not looked up: the effective limit shown is the
// enforced one, and whether it drifts is not known (null, no sample), never
// a false 0.
TEST_F(ReportDrift, DriftIsNotClaimedWithoutTheRule) {
    Result json = Tool({"report", "--share", "docs", "-n", "--json"});
    ASSERT_EQ(0, json.rc) << json.err;
    EXPECT_NE(std::string::npos,
              json.out.find("{\"uid\":2002,\"name\":null,\"is_admin\":null,\"configured_bytes\":null,"
                            "\"group_known\":false,\"group_bytes\":null,\"effective_known\":true,"
                            "\"effective_bytes\":null,\"enforced_bytes\":null,"
                            "\"used_bytes\":157286400,\"drift\":null,\"over_limit\":false}"))
        << json.out;
    Result metrics = Tool({"report", "--share", "docs", "-n", "--format", "openmetrics"});
    EXPECT_NE(std::string::npos, metrics.out.find("# TYPE orvaquota_user_limit_drift gauge")) << metrics.out;
    EXPECT_EQ(std::string::npos, metrics.out.find("orvaquota_user_limit_drift{")) << metrics.out;
}

// An ext volume out of step: the kernel enforces 100M for dave (700M used),
// exactly alice's 120M for her (she cannot write more: marked as well) and
// 50K for the administrator, while the store configures nothing.
TEST_F(ToolCli, VolumeOutOfStepShowsTheKernelsLimitAndTheMarker) {
    REQUIRE_ROOT();
    ASSERT_EQ(0, Sim({"quota", "set", "/dev/sim-volume1", "2004", "bhard=102400"}).rc);
    ASSERT_EQ(0, Sim({"quota", "set", "/dev/sim-volume1", "2001", "bhard=122880"}).rc);
    ASSERT_EQ(0, Sim({"quota", "set", "/dev/sim-volume1", "1026", "bhard=50"}).rc);
    const std::string vol = sandbox_ + "/volume1";
    Result r = Tool({"report", "--volume", vol});
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("USER    UID  QUOTA  GROUP     EFFECTIVE  ENFORCED  USED  USE%  OVER\n"
              "admin  1026      -   none  none (admin)       50K   50M     -  +\n"
              "alice  2001      -   none          none      120M  120M     -  +\n"
              "bob    2002      -   none          none      none    2G     -\n"
              "dave   2004      -   none          none      100M  700M     -  +\n",
              r.out);
    Result metrics = Tool({"report", "--volume", vol, "--format", "openmetrics"});
    EXPECT_NE(std::string::npos,
              metrics.out.find("orvaquota_user_limit_drift{volume=\"" + vol +
                               "\",user=\"admin\",uid=\"1026\"} 1\n"))
        << metrics.out;
    EXPECT_NE(std::string::npos,
              metrics.out.find("orvaquota_user_enforced_limit_bytes{volume=\"" + vol +
                               "\",user=\"dave\",uid=\"2004\"} 104857600\n"))
        << metrics.out;
}

// report --all: every share and volume with a store, each line named by its
// target in every form; a target that cannot be read fails the run while the
// others are printed.
TEST_F(ToolCli, ReportAllNamesEachTarget) {
    const std::string vol = sandbox_ + "/volume1";
    Result tsv = Tool({"report", "--all", "-H", "-o", "target,user,used"});
    ASSERT_EQ(0, tsv.rc) << tsv.err;
    EXPECT_EQ("volume " + vol + "\tadmin\t50M\n" + "volume " + vol + "\talice\t120M\n" +
                  "volume " + vol + "\tbob\t2G\n" + "volume " + vol + "\tdave\t700M\n" +
                  "share docs\talice\t300M\n" + "share docs\tbob\t150M\n" +
                  "share docs\tcarol\t800M\n" + "share docs\terin\t50M\n" +
                  "share media\tdave\t3G\n" + "share media\terin\t1.27G\n" +
                  "share vault\tcarol\t50M\n",
              tsv.out);
    Result table = Tool({"report", "--all"});
    ASSERT_EQ(0, table.rc) << table.err;
    EXPECT_EQ(0u, table.out.find("TARGET  ")) << table.out;
    EXPECT_NE(std::string::npos, table.out.find("\nshare media   ")) << table.out;

    Result json = Tool({"report", "--all", "--json"});
    ASSERT_EQ(0, json.rc) << json.err;
    EXPECT_EQ(0u, json.out.find("{\"targets\":[\n{\"target\":{\"kind\":\"volume\",\"name\":\"" +
                                vol + "\"},\"users\":[\n{\"uid\":1026,"))
        << json.out;
    for (const char *share : {"docs", "media", "vault"}) {
        EXPECT_NE(std::string::npos,
                  json.out.find(std::string(",\n{\"target\":{\"kind\":\"share\",\"name\":\"") +
                                share + "\"},\"users\":[\n{\"uid\":"))
            << share << "\n" << json.out;
    }
    EXPECT_EQ(json.out.size() - 4, json.out.rfind("\n]}\n")) << json.out;

    // One family each, with samples of every target under its own label.
    Result metrics = Tool({"report", "--all", "--format", "openmetrics"});
    ASSERT_EQ(0, metrics.rc) << metrics.err;
    for (const char *family : {"orvaquota_user_limit_bytes", "orvaquota_user_used_bytes",
                               "orvaquota_user_enforced_limit_bytes", "orvaquota_user_limit_drift"}) {
        EXPECT_EQ(1u, Occurrences(metrics.out, std::string("# TYPE ") + family + " gauge\n"))
            << family;
    }
    EXPECT_NE(std::string::npos,
              metrics.out.find("orvaquota_user_used_bytes{share=\"vault\",user=\"carol\",uid=\"2003\"} 52428800\n"));
    EXPECT_NE(std::string::npos,
              metrics.out.find("orvaquota_user_used_bytes{volume=\"" + vol +
                               "\",user=\"bob\",uid=\"2002\"} 2147483648\n"));
    EXPECT_EQ(1u, Occurrences(metrics.out, "# EOF\n"));

    EXPECT_EQ(2, Tool({"report", "--all", "--share", "docs"}).rc);
    ASSERT_EQ(0, Sim({"quota", "off", "/dev/sim-volume1"}).rc);
    Result failed = Tool({"report", "--all", "-H", "-o", "target,user"});
    EXPECT_EQ(1, failed.rc);
    EXPECT_NE(std::string::npos, failed.err.find("error 0x9100")) << failed.err;
    EXPECT_EQ("share docs share media share vault",
              [&] {
                  std::string targets;
                  for (const std::string &line : Split(failed.out, '\n')) {
                      std::string t = Split(line, '\t')[0];
                      if (!line.empty() && targets.find(t) == std::string::npos) {
                          targets += (targets.empty() ? "" : " ") + t;
                      }
                  }
                  return targets;
              }());
}

// -s and -S sort by a field, ascending or descending, and may be given more
// than once; lines equal in every key keep their uid order, descending
// included. -o picks the fields and their order.
TEST_F(ToolCli, SortAndFieldsAsAUserspaceListing) {
    const std::string vol = sandbox_ + "/volume1";
    const struct {
        std::vector<std::string> args;
        const char *users;  // the first field of each line, in order
    } cases[] = {
        {{"--share", "docs"}, "alice bob carol erin"},
        {{"--share", "docs", "-s", "used"}, "erin bob alice carol"},
        {{"--share", "docs", "-S", "used"}, "carol alice bob erin"},
        {{"--share", "docs", "--sort-desc=used"}, "carol alice bob erin"},
        // Ties keep uid order in both directions.
        {{"--share", "docs", "-s", "quota"}, "alice bob carol erin"},
        {{"--share", "docs", "-S", "quota"}, "alice bob carol erin"},
        {{"--volume", vol, "-S", "user"}, "dave bob alice admin"},
        {{"--volume", vol, "-s", "effective", "-S", "used"}, "bob dave alice admin"},
        {{"--volume", vol, "-S", "uid", "-s", "used"}, "dave bob alice admin"},
        // Sorting is by the figure, not by its text: 2G after 700M.
        {{"--volume", vol, "-s", "used", "-o", "used,user"}, "50M 120M 700M 2G"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"report", "-H"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        if (std::find(args.begin(), args.end(), "-o") == args.end()) {
            args.insert(args.end(), {"-o", "user,uid"});
        }
        Result r = Tool(args);
        EXPECT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(c.users, FirstFields(r.out)) << c.args.back();
    }
    // The order of -o, its header, and the same options on user get.
    Result picked = Tool({"report", "--volume", vol, "-o", "used,uid,over"});
    EXPECT_EQ("USED   UID  OVER\n 50M  1026\n120M  2001\n  2G  2002\n700M  2004\n", picked.out);
    Result get = Tool({"user", "get", "--share", "docs", "-H", "-o", "user,used", "-S", "used",
                       "bob", "alice", "erin"});
    EXPECT_EQ(0, get.rc) << get.err;
    EXPECT_EQ("alice\t300M\nbob\t150M\nerin\t50M\n", get.out);
    // Sorted JSON lists the users in that order.
    Result json = Tool({"report", "--share", "docs", "--json", "-S", "used"});
    EXPECT_EQ(0, json.rc) << json.err;
    EXPECT_LT(json.out.find("\"uid\":2003"), json.out.find("\"uid\":2001")) << json.out;
    EXPECT_LT(json.out.find("\"uid\":2002"), json.out.find("\"uid\":2005")) << json.out;

    const std::string valid =
        "(fields: target, user, uid, quota, group, effective, enforced, used, use%, over)";
    for (const std::vector<std::string> &bad :
         std::vector<std::vector<std::string>>{{"-s", "size"},
                                               {"-S", ""},
                                               {"-o", "user,,uid"},
                                               {"-o", "user,name"},
                                               {"-s", "used", "-S", "USER"}}) {
        std::vector<std::string> args{"report", "--share", "docs"};
        args.insert(args.end(), bad.begin(), bad.end());
        Result r = Tool(args);
        EXPECT_EQ(2, r.rc) << bad.back();
        EXPECT_NE(std::string::npos, r.err.find("unknown field '")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(valid)) << r.err;
        EXPECT_EQ("", r.out);
    }
}

// Every limit in JSON is in bytes, null for no limit (group_mb was 0 while
// configured_mb was null), with is_admin; tables say "none" for no limit
// under -p as well (they said 0 there).
TEST_F(ToolCli, JsonInBytesWithNullForNoLimit) {
    const std::string vol = sandbox_ + "/volume1";
    Result r = Tool({"report", "--volume", vol, "--json"});
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(std::string::npos, r.out.find("_mb\"")) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find("{\"uid\":1026,\"name\":\"admin\",\"is_admin\":true,\"configured_bytes\":null,"
                         "\"group_known\":true,\"group_bytes\":null,\"effective_known\":true,"
                         "\"effective_bytes\":null,\"enforced_bytes\":null,\"used_bytes\":52428800,"))
        << r.out;
    EXPECT_EQ(4u, Occurrences(r.out, "\"is_admin\":")) << r.out;
    EXPECT_EQ(3u, Occurrences(r.out, "\"is_admin\":false,")) << r.out;
    Result exact = Tool({"report", "--volume", vol, "-p", "-H", "-o", "user,group,effective,enforced"});
    EXPECT_EQ("admin\tnone\tnone\tnone\nalice\tnone\tnone\tnone\nbob\tnone\tnone\tnone\n"
              "dave\tnone\tnone\tnone\n",
              exact.out);
    if (!Root()) return;
    ASSERT_EQ(0, Tool({"group", "set", "--volume", vol, "staff", "2G"}).rc);
    Result grouped = Tool({"user", "get", "--volume", vol, "--json", "alice"});
    EXPECT_NE(std::string::npos,
              grouped.out.find("\"group_bytes\":2147483648,\"effective_known\":true,"
                               "\"effective_bytes\":2147483648,\"enforced_bytes\":2147483648,"))
        << grouped.out;
}

// Options that contradict each other are refused (--json with --format
// openmetrics printed one of them); JSON and the metrics take no table option.
TEST_F(ToolCli, ConflictingReportOptionsAreRefused) {
    const struct {
        std::vector<std::string> extra;
        int rc;
        const char *err;
    } cases[] = {
        {{"--json", "--format", "openmetrics"}, 2, "--json and --format openmetrics conflict"},
        {{"--format", "openmetrics", "--json"}, 2, "--json and --format openmetrics conflict"},
        {{"--json", "--format", "table"}, 2, "--json and --format table conflict"},
        {{"--format", "json", "--format", "openmetrics"}, 2,
         "--format given twice (json and openmetrics): give it once"},
        {{"--format", "json", "--format=json"}, 0, ""},
        {{"--json", "-p"}, 2, "-p shapes the table and cannot go with JSON output"},
        {{"--json", "-H"}, 2, "-H shapes the table and cannot go with JSON output"},
        {{"--format", "json", "-o", "user"}, 2, "-o shapes the table and cannot go with JSON output"},
        {{"--format", "openmetrics", "-p"}, 2, "-p shapes the table and cannot go with OpenMetrics"},
        {{"--format", "openmetrics", "-o", "user"}, 2, "-o shapes the table"},
        {{"--json", "--format", "json"}, 0, ""},
        {{"--format", "table", "-p", "-H", "-o", "user"}, 0, ""},
        {{"--format", "openmetrics", "-n", "-S", "used"}, 0, ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"report", "--share", "docs"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        Result r = Tool(args);
        EXPECT_EQ(c.rc, r.rc) << c.extra[0] << " " << c.extra[1] << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
        if (c.rc != 0) {
            EXPECT_EQ("", r.out);
        }
    }
    Result get = Tool({"user", "get", "--share", "docs", "--json", "-H", "alice"});
    EXPECT_EQ(2, get.rc);
    EXPECT_NE(std::string::npos, get.err.find("user get: -H shapes the table")) << get.err;
}

// user get stopped at the first unknown user and printed nothing; now every
// known user is printed, each unknown one is reported, and the exit status
// says that one failed.
TEST_F(ToolCli, UserGetPrintsTheKnownUsersAndFailsForTheUnknown) {
    Result r = Tool({"user", "get", "--share", "docs", "-H", "-o", "user,used", "alice", "zed",
                     "bob", "4000000"});
    EXPECT_EQ(1, r.rc);
    EXPECT_EQ("alice\t300M\nbob\t150M\n4000000\t0\n", r.out);
    EXPECT_NE(std::string::npos, r.err.find("no user named 'zed': error 0x1A00 (no such user)"))
        << r.err;
    Result json = Tool({"user", "get", "--share", "docs", "--json", "nobody-here", "carol"});
    EXPECT_EQ(1, json.rc);
    EXPECT_NE(std::string::npos, json.out.find("\"uid\":2003,\"name\":\"carol\"")) << json.out;
    EXPECT_NE(std::string::npos, json.err.find("'nobody-here'")) << json.err;
    // Nothing known: nothing printed, not even a header.
    Result none = Tool({"user", "get", "--share", "docs", "zed"});
    EXPECT_EQ(1, none.rc);
    EXPECT_EQ("", none.out);
    // A uid that may not carry a quota is a bad argument; the others are shown.
    Result bad = Tool({"user", "get", "--share", "docs", "-H", "-o", "user", "1000", "erin"});
    EXPECT_EQ(2, bad.rc);
    EXPECT_EQ("erin\n", bad.out);
    EXPECT_NE(std::string::npos, bad.err.find("uid 1000 may not carry a quota")) << bad.err;
}

}  // namespace
