// The report as metrics and as a page, through the tool as a child inside a
// fresh sandbox: the Prometheus and OpenMetrics text read back by the
// Prometheus client's parsers and held against report --json, the HTML page
// rendered by headless Chromium, --output that replaces a file whole or not at
// all, and the systemd units (checked by systemd-analyze, the metrics
// service's own command run against the sandbox).
#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "cli/json.h"
#include "cli/text.h"
#include "tool_cli_fixture.h"

namespace {

using orvacli::JsonValue;
using toolstest::ReadFile;
using toolstest::Result;
using toolstest::RunProgram;
using toolstest::ToolCli;

// Debian's interpreter, which python3-prometheus-client installs into.
const char kPython[] = "/usr/bin/python3";

bool Executable(const std::string &path) { return access(path.c_str(), X_OK) == 0; }

// The program's path in PATH, or "".
std::string InPath(const std::string &name) {
    const char *path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t colon = dirs.find(':', start);
        const std::string dir = dirs.substr(start, colon == std::string::npos ? colon : colon - start);
        if (!dir.empty() && Executable(dir + "/" + name)) return dir + "/" + name;
        if (colon == std::string::npos) return "";
        start = colon + 1;
    }
}

void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

std::vector<std::string> Names(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (struct dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> Words(const std::string &text) {
    std::vector<std::string> words;
    std::stringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The value of KEY= in a unit file ("" when it has none; the last one wins,
// as for systemd's single-valued settings).
std::string UnitSetting(const std::string &unit, const std::string &key) {
    std::string value;
    for (const std::string &line : Lines(unit)) {
        if (line.compare(0, key.size() + 1, key + "=") == 0) value = line.substr(key.size() + 1);
    }
    return value;
}

JsonValue Json(const std::string &text) {
    JsonValue v;
    std::string why;
    EXPECT_TRUE(orvacli::ParseJson(text, v, why)) << why << "\n" << text.substr(0, 2000);
    return v;
}

// metrics_check.py MODE FILE [ARGS]: what it read, as JSON.
JsonValue Check(const std::string &mode, const std::string &file,
                const std::vector<std::string> &more = {}) {
    std::vector<std::string> args{ORVA_TEST_METRICS_CHECK, mode, file};
    args.insert(args.end(), more.begin(), more.end());
    Result r = RunProgram(kPython, args, {}, "");
    EXPECT_EQ(0, r.rc) << mode << " " << file << "\n" << r.err;
    return Json(r.out);
}

unsigned long long Count(const JsonValue *v) {
    unsigned long long n = 0;
    EXPECT_TRUE(v != nullptr && v->AsCount(~0ULL, n)) << "not a count";
    return n;
}

std::string Text(const JsonValue *v) { return v != nullptr ? v->text : "<missing>"; }

// One user of report --json, with the target it is in.
struct JsonUser {
    std::string kind, target;
    const JsonValue *user;
    const JsonValue *Field(const char *key) const { return user->Member(key); }
    // A byte figure: its value, 0 for null (no limit), -1 when missing.
    long long Bytes(const char *key) const {
        const JsonValue *v = Field(key);
        if (v == nullptr) return -1;
        if (v->kind == JsonValue::kNull) return 0;
        return static_cast<long long>(Count(v));
    }
};

std::vector<JsonUser> UsersOf(const JsonValue &report) {
    std::vector<JsonUser> users;
    const JsonValue *targets = report.Member("targets");
    std::vector<const JsonValue *> list;
    if (targets != nullptr) {
        for (const JsonValue &t : targets->items) list.push_back(&t);
    } else {
        list.push_back(&report);
    }
    for (const JsonValue *t : list) {
        const JsonValue *target = t->Member("target");
        const JsonValue *members = t->Member("users");
        if (target == nullptr || members == nullptr) {
            ADD_FAILURE() << "a target without its users";
            continue;
        }
        for (const JsonValue &u : members->items) {
            users.push_back({Text(target->Member("kind")), Text(target->Member("name")), &u});
        }
    }
    return users;
}

// Samples of the parsed families: "family|kind=target|uid" -> value.
std::map<std::string, unsigned long long> Samples(const JsonValue &families) {
    std::map<std::string, unsigned long long> out;
    for (const JsonValue &f : families.items) {
        for (const JsonValue &s : f.Member("samples")->items) {
            const JsonValue *labels = s.Member("labels");
            std::string key = Text(s.Member("name")) + "|";
            for (const char *kind : {"share", "volume"}) {
                if (labels->Member(kind) != nullptr) key += std::string(kind) + "=" + Text(labels->Member(kind));
            }
            if (labels->Member("uid") != nullptr) key += "|" + Text(labels->Member("uid"));
            EXPECT_EQ(0u, out.count(key)) << "a sample twice: " << key;
            out[key] = Count(s.Member("value"));
        }
    }
    return out;
}

std::string Key(const char *family, const JsonUser &u) {
    return std::string(family) + "|" + u.kind + "=" + u.target + "|" + std::to_string(Count(u.Field("uid")));
}

#define REQUIRE_ROOT() \
    if (!Root()) GTEST_SKIP() << "the quota stores are made owned by root"

// Skips a test that needs the Prometheus client's parsers (Debian's
// python3-prometheus-client, which run.sh installs) when they are missing.
#define REQUIRE_PARSER()                                                                       \
    if (RunProgram(kPython, {"-c", "import prometheus_client.parser, "                         \
                                   "prometheus_client.openmetrics.parser"}, {}, "").rc != 0)  \
    GTEST_SKIP() << "python3-prometheus-client is not installed (run.sh installs it)"

// A sandbox with configured and enforced figures of every kind: on docs the
// group staff 1G, alice 10M of her own (she uses 300M: over), a share limit
// of 20G; on the ext volume bob 1G, and dave limited to 100M by the kernel
// while the store implies none (drift). A user whose name holds the
// characters HTML and the exposition format escape uses 1M on the volume.
class Metrics : public ToolCli {
protected:
    static constexpr const char *kOddName = "<script>alert(\"x\")</script>&'\\";

    void SetUp() override {
        ToolCli::SetUp();
        if (!Root()) GTEST_SKIP() << "the quota stores are made owned by root";
        {
            std::ofstream pw(sandbox_ + "/passwd", std::ios::app);
            pw << kOddName << ":x:2010:1001::/:/bin/sh\n";
        }
        vol_ = sandbox_ + "/volume1";
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {"group", "set", "--share", "docs", "staff", "1G"},
                 {"user", "set", "--share", "docs", "alice", "10M"},
                 {"share-quota", "set", "--share", "docs", "20G"},
                 {"user", "set", "--volume", vol_, "bob", "1G"}}) {
            Result r = Tool(args);
            ASSERT_EQ(0, r.rc) << args[0] << "\n" << r.err;
        }
        ASSERT_EQ(0, Sim({"quota", "set", "/dev/sim-volume1", "2004", "bhard=102400"}).rc);
        ASSERT_EQ(0, Sim({"quota", "set", "/dev/sim-volume1", "2010", "space=1048576"}).rc);
        out_ = *base_ + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-out";
        ASSERT_EQ(0, mkdir(out_.c_str(), 0755));
    }

    // The metrics service's own command (its unit's ExecStart, the installed
    // tool's path and the collector's directory mapped to this build's tool
    // and out_) as arguments of Tool, and the file it writes.
    void ServiceCommand(std::vector<std::string> &args, std::string &written) {
        const std::string unit = ReadFile(std::string(ORVA_TEST_UNITS) + "/orvaquota-metrics.service");
        const std::string dir = UnitSetting(unit, "ReadWritePaths");
        ASSERT_FALSE(dir.empty()) << unit;
        // The unit runs only where the collector's directory is, the one it may
        // write; the file goes there.
        EXPECT_EQ(dir, UnitSetting(unit, "ConditionPathIsDirectory"));
        const std::vector<std::string> exec = Words(UnitSetting(unit, "ExecStart"));
        ASSERT_GE(exec.size(), 2u) << unit;
        ASSERT_EQ('/', exec[0][0]) << exec[0];
        ASSERT_EQ("/orvaquota", exec[0].substr(exec[0].rfind('/'))) << exec[0];
        for (size_t i = 1; i < exec.size(); ++i) {
            ASSERT_EQ(std::string::npos, exec[i].find_first_of("\"'$%\\"))
                << "quoting or specifiers: " << exec[i];
            if (exec[i].compare(0, dir.size() + 1, dir + "/") == 0) {
                written = out_ + exec[i].substr(dir.size());
                args.push_back(written);
            } else {
                args.push_back(exec[i]);
            }
        }
        ASSERT_NE("", written) << "the command writes nothing into " << dir;
        EXPECT_EQ(".prom", written.substr(written.size() - 5));
    }

    std::string vol_, out_;
};

const char *const kUserFamilies[] = {
    "orvaquota_user_configured_limit_bytes", "orvaquota_user_limit_bytes",
    "orvaquota_user_enforced_limit_bytes", "orvaquota_user_used_bytes",
    "orvaquota_user_limit_drift"};
const char *const kShareFamilies[] = {"orvaquota_share_limit_bytes", "orvaquota_share_used_bytes"};
const char kTargetFamily[] = "orvaquota_target_readable";

// The exposition text: each family's HELP and TYPE once, its samples
// together right after them (a scrape that meets a family twice is refused).
void ExpectGroupedFamilies(const std::string &text, bool openMetrics) {
    std::set<std::string> seen;
    std::string current;
    for (const std::string &line : Lines(text)) {
        if (line.compare(0, 2, "# ") == 0) {
            if (line == "# EOF") continue;
            const std::vector<std::string> w = Words(line);
            ASSERT_GE(w.size(), 3u) << line;
            if (w[2] != current) {
                EXPECT_TRUE(seen.insert(w[2]).second) << "family " << w[2] << " again: " << line;
                current = w[2];
            }
            EXPECT_TRUE(w[1] == "HELP" || w[1] == "TYPE" || (openMetrics && w[1] == "UNIT")) << line;
            continue;
        }
        const std::string name = line.substr(0, line.find('{'));
        EXPECT_EQ(current, name) << "a sample away from its family: " << line;
    }
    EXPECT_EQ(openMetrics, text.size() >= 6 && text.compare(text.size() - 6, 6, "# EOF\n") == 0);
    EXPECT_EQ(8u, seen.size());
}

// The report's figures through the parsers of the Prometheus client, against
// report --json: every user of every target, every family once, with the
// values in bytes; no limit is 0, a figure not known has no sample.
TEST_F(Metrics, BothDialectsParseAndHoldTheFiguresOfJson) {
    REQUIRE_PARSER();
    Result json = Tool({"report", "--all", "--json"});
    ASSERT_EQ(0, json.rc) << json.err;
    const JsonValue report = Json(json.out);
    const std::vector<JsonUser> users = UsersOf(report);
    ASSERT_GE(users.size(), 10u) << json.out;

    std::map<std::string, std::map<std::string, unsigned long long>> byDialect;
    for (const char *dialect : {"prometheus", "openmetrics"}) {
        SCOPED_TRACE(dialect);
        Result r = Tool({"report", "--all", "--format", dialect});
        ASSERT_EQ(0, r.rc) << r.err;
        ExpectGroupedFamilies(r.out, std::string(dialect) == "openmetrics");
        const std::string file = out_ + "/" + dialect + ".txt";
        WriteFile(file, r.out);
        const JsonValue families = Check(dialect, file);
        std::set<std::string> names;
        for (const JsonValue &f : families.items) {
            names.insert(Text(f.Member("name")));
            EXPECT_EQ("gauge", Text(f.Member("type"))) << Text(f.Member("name"));
            EXPECT_FALSE(Text(f.Member("help")).empty()) << Text(f.Member("name"));
        }
        std::set<std::string> want(std::begin(kUserFamilies), std::end(kUserFamilies));
        want.insert(std::begin(kShareFamilies), std::end(kShareFamilies));
        want.insert(kTargetFamily);
        EXPECT_EQ(want, names);
        byDialect[dialect] = Samples(families);
    }
    const auto &samples = byDialect["prometheus"];
    EXPECT_EQ(samples, byDialect["openmetrics"]) << "the dialects differ in their samples";

    size_t perFamily = 0;
    for (const JsonUser &u : users) {
        SCOPED_TRACE(u.target + " uid " + std::to_string(Count(u.Field("uid"))));
        const struct {
            const char *family;
            const char *field;
        } figures[] = {{"orvaquota_user_configured_limit_bytes", "configured_bytes"},
                       {"orvaquota_user_enforced_limit_bytes", "enforced_bytes"},
                       {"orvaquota_user_used_bytes", "used_bytes"}};
        for (const auto &f : figures) {
            auto s = samples.find(Key(f.family, u));
            ASSERT_NE(samples.end(), s) << f.family;
            EXPECT_EQ(u.Bytes(f.field), static_cast<long long>(s->second)) << f.family;
        }
        // The effective limit only where it is known; drift only where it
        // can be told.
        auto effective = samples.find(Key("orvaquota_user_limit_bytes", u));
        if (u.Field("effective_known")->boolean) {
            ASSERT_NE(samples.end(), effective);
            EXPECT_EQ(u.Bytes("effective_bytes"), static_cast<long long>(effective->second));
        } else {
            EXPECT_EQ(samples.end(), effective);
        }
        auto drift = samples.find(Key("orvaquota_user_limit_drift", u));
        if (u.Field("drift")->kind == JsonValue::kNull) {
            EXPECT_EQ(samples.end(), drift);
        } else {
            ASSERT_NE(samples.end(), drift);
            EXPECT_EQ(u.Field("drift")->boolean ? 1u : 0u, drift->second);
        }
        ++perFamily;
    }
    size_t used = 0;
    for (const auto &s : samples) used += s.first.compare(0, 26, "orvaquota_user_used_bytes|") == 0;
    EXPECT_EQ(perFamily, used) << "a used sample for a user report --json does not have";

    // The figures of the sandbox itself.
    EXPECT_EQ(10485760u, samples.at("orvaquota_user_limit_bytes|share=docs|2001"));
    EXPECT_EQ(1073741824u, samples.at("orvaquota_user_limit_bytes|share=docs|2002"));
    EXPECT_EQ(0u, samples.at("orvaquota_user_limit_bytes|share=docs|2005"));  // erin: none
    EXPECT_EQ(104857600u, samples.at("orvaquota_user_enforced_limit_bytes|volume=" + vol_ + "|2004"));
    EXPECT_EQ(1u, samples.at("orvaquota_user_limit_drift|volume=" + vol_ + "|2004"));
    EXPECT_EQ(0u, samples.at("orvaquota_user_limit_drift|share=docs|2001"));
    EXPECT_EQ(21474836480u, samples.at("orvaquota_share_limit_bytes|share=docs"));
    EXPECT_EQ(0u, samples.at("orvaquota_share_limit_bytes|share=media"));
    EXPECT_EQ(0u, samples.count("orvaquota_share_limit_bytes|volume=" + vol_));
    EXPECT_GT(samples.at("orvaquota_share_used_bytes|share=docs"), 0u);
    // Every target was read: each has its 1, and there is no other.
    size_t readable = 0;
    for (const JsonValue &t : report.Member("targets")->items) {
        const JsonValue *target = t.Member("target");
        EXPECT_EQ(1u, samples.at(std::string(kTargetFamily) + "|" + Text(target->Member("kind")) +
                                 "=" + Text(target->Member("name"))));
        ++readable;
    }
    for (const auto &s : samples) readable -= s.first.compare(0, 26, "orvaquota_target_readable|") == 0;
    EXPECT_EQ(0u, readable) << "a target_readable sample for a target report --json does not have";

    // The odd name comes back from the parser exactly as the user database
    // holds it.
    const JsonValue families = Check("prometheus", out_ + "/prometheus.txt");
    bool found = false;
    for (const JsonValue &f : families.items) {
        for (const JsonValue &s : f.Member("samples")->items) {
            if (Text(s.Member("labels")->Member("uid")) != "2010") continue;
            EXPECT_EQ(kOddName, Text(s.Member("labels")->Member("user")));
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

// The metrics and the page of one target, and the options that do not go
// with them.
TEST_F(Metrics, OneTargetAndConflictingOptions) {
    Result one = Tool({"report", "--share", "docs", "--format", "prometheus"});
    ASSERT_EQ(0, one.rc) << one.err;
    ExpectGroupedFamilies(one.out, false);
    EXPECT_NE(std::string::npos,
              one.out.find("orvaquota_user_limit_bytes{share=\"docs\",user=\"alice\",uid=\"2001\"} 10485760\n"))
        << one.out;
    EXPECT_NE(std::string::npos, one.out.find("orvaquota_share_limit_bytes{share=\"docs\"} 21474836480\n"));
    EXPECT_NE(std::string::npos, one.out.find("orvaquota_target_readable{share=\"docs\"} 1\n"));
    EXPECT_EQ(std::string::npos, one.out.find("volume=")) << one.out;
    // A share on no btrfs and a volume have no share limit, so no sample.
    Result volume = Tool({"report", "--volume", vol_, "--format", "prometheus"});
    ASSERT_EQ(0, volume.rc) << volume.err;
    EXPECT_EQ(std::string::npos, volume.out.find("orvaquota_share_limit_bytes{")) << volume.out;
    EXPECT_NE(std::string::npos, volume.out.find("# TYPE orvaquota_share_limit_bytes gauge\n"));
    EXPECT_NE(std::string::npos,
              volume.out.find("orvaquota_target_readable{volume=\"" + vol_ + "\"} 1\n"));

    const struct {
        std::vector<std::string> args;
        const char *why;
    } refused[] = {
        {{"--format", "prometheus", "-p"}, "-p shapes the table and cannot go with Prometheus"},
        {{"--format", "prometheus", "-o", "user"}, "-o shapes the table"},
        {{"--format", "html", "-H"}, "-H shapes the table and cannot go with the HTML page"},
        {{"--format", "html", "-o", "user"}, "-o shapes the table and cannot go with the HTML"},
        {{"--json", "--format", "html"}, "--json and --format html conflict"},
        {{"--format", "xml"}, "(table, json, prometheus, openmetrics or html)"},
    };
    for (const auto &c : refused) {
        std::vector<std::string> args{"report", "--share", "docs"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = Tool(args);
        EXPECT_EQ(2, r.rc) << c.why;
        EXPECT_NE(std::string::npos, r.err.find(c.why)) << r.err;
        EXPECT_EQ("", r.out);
    }
}

// Names in the page: HTML's characters as references, controls visible,
// bytes that are not UTF-8 replaced, other characters kept.
TEST(HtmlText, EscapesWhatHtmlGivesMeaning) {
    const struct {
        std::string in, want;
    } cases[] = {
        {"alice", "alice"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a&b \"q\" 'p'", "a&amp;b &quot;q&quot; &#39;p&#39;"},
        {"&lt;", "&amp;lt;"},  // a reference in a name stays text
        {"tab\there\nnl\x7f", "tab\\x09here\\x0Anl\\x7F"},
        {"c1 \xC2\x9B" "x", "c1 \\xC2\\x9Bx"},
        {"bad \xFF\xC3", "bad \xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"},
        {std::string("nul\0x", 5), "nul\\x00x"},
    };
    for (const auto &c : cases) EXPECT_EQ(c.want, orvacli::HtmlText(c.in)) << c.in;
}

// What a browser's parser finds in the page, outside any text: no script,
// frame, object, image or link, and no attribute that loads anything.
void ExpectNothingActive(const JsonValue &page) {
    for (const JsonValue &t : page.Member("tags")->items) {
        const std::string tag = Text(t.Member("tag"));
        EXPECT_EQ(0u, std::set<std::string>({"script", "iframe", "object", "embed", "img", "link",
                                             "base", "form", "svg"})
                          .count(tag))
            << tag;
        for (const JsonValue &a : t.Member("attrs")->items) {
            EXPECT_TRUE(a.text != "src" && a.text != "href" && a.text.compare(0, 2, "on") != 0)
                << tag << " " << a.text;
        }
    }
}

std::string Chromium() { return InPath("chromium"); }

// Runs headless Chromium on the page: args are the mode (--dump-dom,
// --screenshot=FILE ...).
Result RunChromium(const std::string &page, const std::vector<std::string> &mode,
                   const std::string &profile) {
    std::vector<std::string> args{"--headless", "--disable-gpu", "--no-first-run",
                                  "--disable-background-networking", "--disable-component-update",
                                  "--disable-sync", "--user-data-dir=" + profile};
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), mode.begin(), mode.end());
    args.push_back("file://" + page);
    return RunProgram(Chromium(), args, {}, "");
}

// The page rendered by Chromium: the screenshot is not blank (the bars in
// their colours), and the text the browser made of the page holds every
// user of report --json with its figures, the markers where JSON says over
// or drift, the share limit, and the odd name as text.
TEST_F(Metrics, HtmlPageRendersInChromiumWithTheFiguresOfJson) {
    if (Chromium().empty()) GTEST_SKIP() << "chromium is not installed (run.sh installs it)";
    Result json = Tool({"report", "--all", "--json"});
    ASSERT_EQ(0, json.rc) << json.err;
    const JsonValue report = Json(json.out);
    const std::vector<JsonUser> users = UsersOf(report);

    Result html = Tool({"report", "--all", "--format", "html", "-p"});
    ASSERT_EQ(0, html.rc) << html.err;
    for (const char *loads : {"<script", "<link", "<img", "src=", "href=", "url(", "@import"}) {
        EXPECT_EQ(std::string::npos, html.out.find(loads)) << loads;
    }
    EXPECT_NE(std::string::npos, html.out.find("content=\"default-src 'none'; style-src 'unsafe-inline'\""));
    const std::string page = out_ + "/report.html";
    WriteFile(page, html.out);

    const std::string profile = out_ + "/profile";
    ASSERT_EQ(0, mkdir(profile.c_str(), 0700));
    Result dom = RunChromium(page, {"--dump-dom"}, profile);
    ASSERT_EQ(0, dom.rc) << dom.err;
    const std::string domFile = out_ + "/dom.html";
    WriteFile(domFile, dom.out);
    const JsonValue parsed = Check("page", domFile);
    ExpectNothingActive(parsed);

    // Sections by heading; rows by uid.
    std::map<std::string, const JsonValue *> sections;
    for (const JsonValue &s : parsed.Member("sections")->items) sections[Text(s.Member("heading"))] = &s;
    for (const char *target : {"share docs", "share media", "share vault"}) {
        EXPECT_EQ(1u, sections.count(target)) << target;
    }
    EXPECT_EQ(1u, sections.count("volume " + vol_));
    ASSERT_TRUE(sections.count("share docs"));
    const JsonValue *docs = sections["share docs"];
    ASSERT_FALSE(docs->Member("paragraphs")->items.empty());
    EXPECT_NE(std::string::npos,
              docs->Member("paragraphs")->items[0].text.find("Share limit: 21474836480, used "))
        << docs->Member("paragraphs")->items[0].text;

    auto bytes = [](long long b) { return b == 0 ? std::string("none") : std::to_string(b); };
    size_t rows = 0;
    for (const JsonUser &u : users) {
        const std::string uid = std::to_string(Count(u.Field("uid")));
        SCOPED_TRACE(u.kind + " " + u.target + " uid " + uid);
        ASSERT_TRUE(sections.count(u.kind + " " + u.target));
        const JsonValue *row = nullptr;
        for (const JsonValue &r : sections[u.kind + " " + u.target]->Member("rows")->items) {
            if (r.items.size() == 8 && r.items[1].text == uid) row = &r;
        }
        ASSERT_NE(nullptr, row);
        ++rows;
        const std::vector<JsonValue> &cell = row->items;
        const JsonValue *name = u.Field("name");
        EXPECT_EQ(name->kind == JsonValue::kNull ? uid : name->text, cell[0].text);
        EXPECT_EQ(u.Field("configured_bytes")->kind == JsonValue::kNull ? "-" : bytes(u.Bytes("configured_bytes")),
                  cell[2].text);
        if (!u.Field("effective_known")->boolean) {
            EXPECT_EQ("unknown", cell[4].text);
        } else if (u.Field("is_admin")->boolean) {
            EXPECT_EQ("none (administrator)", cell[4].text);
        } else {
            EXPECT_EQ(bytes(u.Bytes("effective_bytes")), cell[4].text);
        }
        const bool drift = u.Field("drift")->kind != JsonValue::kNull && u.Field("drift")->boolean;
        EXPECT_EQ(drift ? bytes(u.Bytes("enforced_bytes")) + " differs from the store"
                        : bytes(u.Bytes("enforced_bytes")),
                  cell[5].text);
        EXPECT_EQ(std::to_string(u.Bytes("used_bytes")), cell[6].text);
        const bool marked = cell[7].text.find("over limit") != std::string::npos ||
                            cell[7].text.find("at the limit") != std::string::npos ||
                            cell[7].text.find("at the enforced limit") != std::string::npos;
        EXPECT_EQ(u.Field("over_limit")->boolean, marked) << cell[7].text;
    }
    EXPECT_EQ(users.size(), rows);
    // alice (10M, 300M used) and dave (enforced 100M, 700M used) are marked.
    EXPECT_NE(std::string::npos, Text(parsed.Member("text")).find(kOddName));

    // The screenshot: not blank, and the bars drawn (green, and red for
    // alice over her limit) on the white page.
    const std::string png = out_ + "/report.png";
    Result shot = RunChromium(page, {"--screenshot=" + png, "--window-size=1280,2000"}, profile);
    ASSERT_EQ(0, shot.rc) << shot.err;
    const JsonValue image = Check("png", png, {"ffffff", "2e7d32", "c62828"});
    EXPECT_EQ(1280u, Count(image.Member("width")));
    EXPECT_GE(Count(image.Member("distinct")), 16u);
    const JsonValue *found = image.Member("found");
    const unsigned long long pixels = 1280ULL * Count(image.Member("height"));
    EXPECT_LT(Count(found->Member("ffffff")), pixels * 98 / 100) << "next to nothing drawn";
    EXPECT_GT(Count(found->Member("2e7d32")), 100u) << "no bar of usage";
    EXPECT_GT(Count(found->Member("c62828")), 100u) << "no bar over the limit";

    // Without -p the same rows in units.
    Result human = Tool({"report", "--share", "docs", "--format", "html"});
    ASSERT_EQ(0, human.rc) << human.err;
    WriteFile(out_ + "/human.html", human.out);
    const JsonValue humanPage = Check("page", out_ + "/human.html");
    ASSERT_EQ(1u, humanPage.Member("sections")->items.size());
    bool alice = false;
    for (const JsonValue &r : humanPage.Member("sections")->items[0].Member("rows")->items) {
        if (r.items.size() != 8 || r.items[0].text != "alice") continue;
        alice = true;
        EXPECT_EQ("10M", r.items[2].text);
        EXPECT_EQ("1G", r.items[3].text);
        EXPECT_EQ(orvacli::HumanBytes(314572800), r.items[6].text);
        EXPECT_NE(std::string::npos, r.items[7].text.find("3000% over limit")) << r.items[7].text;
    }
    EXPECT_TRUE(alice);
}

// --output: the file is replaced in one step by a whole new one (mode 0644
// whatever the umask), or left as it was when the report fails, and no
// temporary file stays behind either way.
TEST_F(Metrics, OutputReplacesTheFileWholeOrNotAtAll) {
    const std::string file = out_ + "/orvaquota.prom";
    WriteFile(file, "old\n");
    Result failed = Tool({"report", "--share", "nosuch", "--format", "prometheus", "--output", file});
    EXPECT_EQ(1, failed.rc) << failed.err;
    EXPECT_EQ("old\n", ReadFile(file));
    EXPECT_EQ(std::vector<std::string>{"orvaquota.prom"}, Names(out_));

    Result plain = Tool({"report", "--all", "--format", "prometheus"});
    ASSERT_EQ(0, plain.rc) << plain.err;
    // orvaquota-sandbox sets the umask 022: a shell inside sets 077.
    Result written = RunProgram(ORVA_TEST_SANDBOX,
                                {"run", sandbox_, "--", "/bin/sh", "-c",
                                 "umask 077 && exec \"$0\" \"$@\"", ORVA_TEST_TOOL, "report",
                                 "--all", "--format", "prometheus", "--output", file},
                                {}, "");
    ASSERT_EQ(0, written.rc) << written.err;
    EXPECT_EQ("", written.out);
    EXPECT_EQ(plain.out, ReadFile(file));
    struct stat st;
    ASSERT_EQ(0, lstat(file.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>{"orvaquota.prom"}, Names(out_));

    // A link in the file's place is replaced, never written through.
    ASSERT_EQ(0, unlink(file.c_str()));
    WriteFile(out_ + "/victim", "keep\n");
    ASSERT_EQ(0, symlink("victim", file.c_str()));
    ASSERT_EQ(0, Tool({"report", "--share", "docs", "--format", "html", "--output", file}).rc);
    EXPECT_EQ("keep\n", ReadFile(out_ + "/victim"));
    ASSERT_EQ(0, lstat(file.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0u, ReadFile(file).find("<!DOCTYPE html>"));

    // A write that fails part-way (the file size limit, as a full disk would)
    // leaves the last whole file.
    const std::string whole = ReadFile(file);
    if (!Executable("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
    signal(SIGXFSZ, SIG_IGN);  // so that the write fails instead of killing the tool
    Result cut = RunProgram("/usr/bin/prlimit",
                            {"--fsize=1000", "--", ORVA_TEST_SANDBOX, "run", sandbox_, "--",
                             ORVA_TEST_TOOL, "report", "--all", "--format", "prometheus",
                             "--output", file},
                            {}, "");
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(1, cut.rc) << cut.err;
    EXPECT_NE(std::string::npos, cut.err.find("cannot write the file")) << cut.err;
    EXPECT_EQ(whole, ReadFile(file));
    EXPECT_EQ((std::vector<std::string>{"orvaquota.prom", "victim"}), Names(out_));

    Result nodir = Tool({"report", "--share", "docs", "--format", "prometheus", "--output",
                         out_ + "/missing/orvaquota.prom"});
    EXPECT_EQ(1, nodir.rc);
    EXPECT_NE(std::string::npos, nodir.err.find("cannot open its directory")) << nodir.err;
    EXPECT_EQ(2, Tool({"report", "--share", "docs", "--output"}).rc);
}

// The metrics service's own command (its unit's ExecStart, the installed
// tool's path and the collector's directory mapped to this build's tool and
// a test directory) writes a file the Prometheus parser accepts, whole and
// readable by the collector.
TEST_F(Metrics, TheServiceCommandWritesAFileTheParserAccepts) {
    REQUIRE_PARSER();
    std::vector<std::string> args;
    std::string written;
    ServiceCommand(args, written);
    if (HasFatalFailure()) return;

    Result r = Tool(args);
    ASSERT_EQ(0, r.rc) << r.err;
    struct stat st;
    ASSERT_EQ(0, stat(written.c_str(), &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>{written.substr(written.rfind('/') + 1)}, Names(out_));

    const JsonValue families = Check("prometheus", written);
    std::set<std::string> names;
    for (const JsonValue &f : families.items) names.insert(Text(f.Member("name")));
    for (const char *f : kUserFamilies) EXPECT_EQ(1u, names.count(f)) << f;
    for (const char *f : kShareFamilies) EXPECT_EQ(1u, names.count(f)) << f;
    const auto samples = Samples(families);
    EXPECT_EQ(10485760u, samples.at("orvaquota_user_configured_limit_bytes|share=docs|2001"));
    EXPECT_EQ(1073741824u, samples.at("orvaquota_user_limit_bytes|volume=" + vol_ + "|2002"));
    EXPECT_EQ(1u, samples.at("orvaquota_user_limit_drift|volume=" + vol_ + "|2004"));
    EXPECT_EQ(1048576u, samples.at("orvaquota_user_used_bytes|volume=" + vol_ + "|2010"));
    EXPECT_EQ(21474836480u, samples.at("orvaquota_share_limit_bytes|share=docs"));
}

// What a share user can do to the directory of a target that is theirs to
// write: as uid and gid 65534 (dropped to in a child that entered dir while
// still root, since the sandbox above it is root's alone), move any
// "@eaDir" aside (a rename within a directory one may write) and make one of
// its own, mode 0777, with a store file of its own in it, which the library
// must refuse. dir is made writable by everyone first, as a share's
// directory is to its users.
void PlantMetadataDirectory(const std::string &dir) {
    ASSERT_EQ(0, chmod(dir.c_str(), 0777)) << dir;
    const pid_t pid = fork();
    ASSERT_LE(0, pid);
    if (pid == 0) {
        const gid_t nobody = 65534;
        if (chdir(dir.c_str()) != 0 || setgroups(0, nullptr) != 0 ||
            setresgid(nobody, nobody, nobody) != 0 || setresuid(nobody, nobody, nobody) != 0) {
            _exit(2);
        }
        umask(0);
        if (rename("@eaDir", "@eaDir.moved") != 0 && errno != ENOENT) _exit(3);
        if (mkdir("@eaDir", 0777) != 0) _exit(4);
        const int fd = open("@eaDir/ORVA@.quota", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 || close(fd) != 0) _exit(6);
        _exit(getuid() == nobody && geteuid() == nobody ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << dir << ": status " << status;
    struct stat st;
    ASSERT_EQ(0, lstat((dir + "/@eaDir").c_str(), &st));
    ASSERT_EQ(65534u, st.st_uid);
}

// One share user's own "@eaDir" must not freeze the metrics of the whole
// system: the service's command replaces its file with the figures of every
// other target and a 0 of orvaquota_target_readable for that share (1 for
// the others), in both dialects, and still exits 1 with the reason on
// standard error. The other forms leave the share out and say so there too.
// When no target at all can be read, the old file stays.
TEST_F(Metrics, AShareUsersOwnMetadataDirectoryMarksOnlyThatShareUnreadable) {
    REQUIRE_PARSER();
    std::vector<std::string> args;
    std::string written;
    ServiceCommand(args, written);
    if (HasFatalFailure()) return;
    Result before = Tool(args);
    ASSERT_EQ(0, before.rc) << before.err;
    const auto all = Samples(Check("prometheus", written));
    std::vector<std::string> targets;  // "share=docs", "volume=/...", as the samples name them
    for (const auto &s : all) {
        const std::string prefix = std::string(kTargetFamily) + "|";
        if (s.first.compare(0, prefix.size(), prefix) != 0) continue;
        EXPECT_EQ(1u, s.second) << s.first;
        targets.push_back(s.first.substr(prefix.size()));
    }
    ASSERT_GE(targets.size(), 3u);
    ASSERT_EQ(1u, std::count(targets.begin(), targets.end(), "share=media"));

    PlantMetadataDirectory(sandbox_ + "/volume2/media");
    if (HasFatalFailure()) return;
    WriteFile(written, "old\n");
    for (const char *dialect : {"prometheus", "openmetrics"}) {
        SCOPED_TRACE(dialect);
        std::vector<std::string> run = args;
        for (size_t i = 0; i + 1 < run.size(); ++i) {
            if (run[i] == "--format") run[i + 1] = dialect;
        }
        Result r = Tool(run);
        EXPECT_EQ(1, r.rc) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("media")) << r.err;
        EXPECT_EQ("", r.out);
        const std::string text = ReadFile(written);
        ASSERT_NE("old\n", text) << "the old file was kept";
        ExpectGroupedFamilies(text, std::string(dialect) == "openmetrics");
        const auto samples = Samples(Check(dialect, written));
        for (const std::string &t : targets) {
            EXPECT_EQ(t == "share=media" ? 0u : 1u,
                      samples.at(std::string(kTargetFamily) + "|" + t)) << t;
        }
        // Every figure of the other targets, none of the share refused.
        for (const auto &s : all) {
            const bool media = s.first.find("|share=media") != std::string::npos;
            if (s.first.compare(0, sizeof kTargetFamily, std::string(kTargetFamily) + "|") == 0) continue;
            EXPECT_EQ(media ? 0u : 1u, samples.count(s.first)) << s.first;
            if (!media && samples.count(s.first) == 1) {
                EXPECT_EQ(s.second, samples.at(s.first)) << s.first;
            }
        }
        EXPECT_EQ(10485760u, samples.at("orvaquota_user_configured_limit_bytes|share=docs|2001"));
        EXPECT_EQ(1u, samples.at("orvaquota_user_limit_drift|volume=" + vol_ + "|2004"));
        EXPECT_EQ(std::vector<std::string>{written.substr(written.rfind('/') + 1)}, Names(out_));
    }
    // The other forms print what they can, without the share, and name it on
    // standard error.
    const struct {
        std::vector<std::string> args;
        std::string other;  // a piece the output holds
        std::string media;  // a piece it would hold for the share
    } forms[] = {
        {{"report", "--all"}, "share docs", "share media"},
        {{"report", "--all", "--json"}, "\"name\":\"docs\"", "\"name\":\"media\""},
        {{"report", "--all", "--format", "html"}, "docs", "media"},
    };
    for (const auto &f : forms) {
        SCOPED_TRACE(f.args.back());
        Result r = Tool(f.args);
        EXPECT_EQ(1, r.rc) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("media")) << r.err;
        EXPECT_NE(std::string::npos, r.out.find(f.other)) << r.out;
        EXPECT_EQ(std::string::npos, r.out.find(f.media)) << r.out;
    }

    // Every target refused: the old file stays, and nothing is left beside it.
    for (const std::string &t : targets) {
        if (t == "share=media") continue;
        const std::string dir = t.compare(0, 6, "share=") == 0 ? sandbox_ + "/volume2/" + t.substr(6)
                                                                : t.substr(7);
        PlantMetadataDirectory(dir);
        if (HasFatalFailure()) return;
    }
    WriteFile(written, "old\n");
    Result none = Tool(args);
    EXPECT_EQ(1, none.rc) << none.err;
    EXPECT_EQ("old\n", ReadFile(written));
    EXPECT_EQ(std::vector<std::string>{written.substr(written.rfind('/') + 1)}, Names(out_));
}

// systemd-analyze verify of the four units in a root of their own (the
// system's unit files for the targets they name, the tool where ExecStart
// names it): no finding at all, since systemd only warns about a misspelt
// setting and still exits 0. A unit with one shows that the check sees it.
TEST(SystemdUnits, VerifyFindsNothing) {
    const std::string analyze = InPath("systemd-analyze");
    if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
    std::string system = "/lib/systemd/system";
    if (access((system + "/sysinit.target").c_str(), R_OK) != 0) system = "/usr/lib/systemd/system";
    if (access((system + "/sysinit.target").c_str(), R_OK) != 0) {
        GTEST_SKIP() << "no systemd unit files on this machine";
    }
    char tmpl[] = "/tmp/orvaquota-units-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    const std::string root = tmpl, units = root + "/etc/systemd/system";
    ASSERT_EQ(0, RunProgram("/bin/mkdir", {"-p", units, root + "/lib/systemd"}, {}, "").rc);
    ASSERT_EQ(0, RunProgram("/bin/cp", {"-r", system, root + "/lib/systemd/"}, {}, "").rc);
    const std::vector<std::string> names = {"orvaquota-metrics.service", "orvaquota-metrics.timer",
                                            "orvaquota-verify.service", "orvaquota-verify.timer"};
    std::set<std::string> tools;
    for (const std::string &n : names) {
        const std::string text = ReadFile(std::string(ORVA_TEST_UNITS) + "/" + n);
        ASSERT_FALSE(text.empty()) << n;
        WriteFile(units + "/" + n, text);
        const std::vector<std::string> exec = Words(UnitSetting(text, "ExecStart"));
        if (!exec.empty()) tools.insert(exec[0]);
    }
    EXPECT_EQ(1u, tools.size());
    for (const std::string &t : tools) {
        ASSERT_EQ(0, RunProgram("/bin/mkdir", {"-p", root + t.substr(0, t.rfind('/'))}, {}, "").rc);
        ASSERT_EQ(0, RunProgram("/bin/cp", {ORVA_TEST_TOOL, root + t}, {}, "").rc);
    }
    std::vector<std::string> args{"verify", "--man=no", "--root=" + root};
    args.insert(args.end(), names.begin(), names.end());
    Result r = RunProgram(analyze, args, {}, "", units);
    EXPECT_EQ(0, r.rc) << r.out << r.err;
    EXPECT_EQ("", r.out + r.err);

    const std::string metrics = ReadFile(units + "/orvaquota-metrics.service");
    std::string broken = metrics;
    broken.replace(broken.find("ProtectSystem=strict"), 20, "ProtectSytem=strict");
    WriteFile(units + "/orvaquota-broken.service", broken);
    Result seen = RunProgram(analyze, {"verify", "--man=no", "--root=" + root, "orvaquota-broken.service"},
                             {}, "", units);
    EXPECT_NE(std::string::npos, (seen.out + seen.err).find("ProtectSytem")) << seen.out << seen.err;

    // The timers start their services, and are enabled into timers.target.
    for (const char *timer : {"orvaquota-metrics.timer", "orvaquota-verify.timer"}) {
        const std::string text = ReadFile(units + "/" + timer);
        EXPECT_EQ("timers.target", UnitSetting(text, "WantedBy")) << timer;
        EXPECT_EQ("", UnitSetting(text, "Unit")) << timer << ": starts its own service";
    }
    EXPECT_EQ("verify --all", [&] {
        const std::vector<std::string> w =
            Words(UnitSetting(ReadFile(units + "/orvaquota-verify.service"), "ExecStart"));
        return w.size() == 3 ? w[1] + " " + w[2] : std::string();
    }());
    ASSERT_EQ(0, RunProgram("/bin/rm", {"-rf", root}, {}, "").rc);
}

}  // namespace
