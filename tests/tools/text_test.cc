// Sizes, ids, escaping, option parsing and the JSON reader of the tool.
#include <gtest/gtest.h>

#include "cli/args.h"
#include "cli/json.h"
#include "cli/text.h"

namespace orvacli {
namespace {

TEST(ToolText, SizesInMB) {
    const struct {
        const char *text;
        bool ok;
        unsigned long long mb;
    } cases[] = {
        {"500M", true, 500},         {"500", true, 500},          {"2G", true, 2048},
        {"2g", true, 2048},          {"1.5T", true, 1572864},     {"0.5G", true, 512},
        {"none", true, 0},           {"NONE", true, 0},           {"0", true, 0},
        {"3P", true, 3221225472ULL}, {"1.3G", false, 0},          {"0.5M", false, 0},
        {"-5M", false, 0},           {"12X", false, 0},           {"5MB", false, 0},
        {"", false, 0},              {".", false, 0},             {"G", false, 0},
        {"1.", false, 0},            {"16E", true, 17592186044416ULL}, {"16777216E", false, 0},          {"99999999999999999999999", false, 0},
        {"1 G", false, 0},
    };
    for (const auto &c : cases) {
        unsigned long long mb = 7;
        std::string why;
        EXPECT_EQ(c.ok, ParseSizeMB(c.text, mb, why)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.mb, mb) << c.text;
        } else {
            EXPECT_FALSE(why.empty()) << c.text;
        }
    }
}

TEST(ToolText, SizesInBytes) {
    unsigned long long b = 0;
    std::string why;
    ASSERT_TRUE(ParseSizeBytes("300M", b, why));
    EXPECT_EQ(314572800ULL, b);
    ASSERT_TRUE(ParseSizeBytes("1.5K", b, why));
    EXPECT_EQ(1536ULL, b);
    ASSERT_TRUE(ParseSizeBytes("4096", b, why));
    EXPECT_EQ(4096ULL, b);
    EXPECT_FALSE(ParseSizeBytes("1.1K", b, why));
    EXPECT_FALSE(ParseSizeBytes("none", b, why));
}

TEST(ToolText, Ids) {
    unsigned int id = 0;
    EXPECT_TRUE(ParseId("2001", id));
    EXPECT_EQ(2001u, id);
    EXPECT_TRUE(ParseId("4294967295", id));
    EXPECT_EQ(4294967295u, id);
    for (const char *bad : {"4294967296", "-1", "", "12a", "alice", " 1"}) {
        EXPECT_FALSE(ParseId(bad, id)) << bad;
    }
}

TEST(ToolText, HumanUnits) {
    EXPECT_EQ("none", HumanMB(0));
    EXPECT_EQ("500M", HumanMB(500));
    EXPECT_EQ("1000M", HumanMB(1000));
    EXPECT_EQ("1G", HumanMB(1024));
    EXPECT_EQ("1.5G", HumanMB(1536));
    EXPECT_EQ("1.5T", HumanMB(1572864));
    EXPECT_EQ("0", HumanBytes(0));
    EXPECT_EQ("512", HumanBytes(512));
    EXPECT_EQ("4K", HumanBytes(4096));
    EXPECT_EQ("300M", HumanBytes(314572800));
    EXPECT_EQ("1.27G", HumanBytes(1363148800));
}

TEST(ToolText, EscapingPerFormat) {
    const std::string name = std::string("a\"b\\c\td\ne\x01") + "\xC3\xA9" + "\xFF";
    EXPECT_EQ("\"a\\\"b\\\\c\\td\\ne\\u0001\xC3\xA9\\ufffd\"", JsonString(name));
    EXPECT_EQ("a\"b\\\\c\\td\\ne\\x01\xC3\xA9\xFF", TsvField(name));
    EXPECT_EQ("a\\\"b\\\\c\td\\ne\x01\xC3\xA9\xFF", MetricLabel(name));
    EXPECT_EQ("a\"b\\c\\x09d\\x0Ae\\x01\xC3\xA9\xFF", TableCell(name));
    // Overlong and surrogate forms are not valid UTF-8 for JSON.
    EXPECT_EQ("\"\\ufffd\\ufffd\"", JsonString("\xC0\xAF"));
    EXPECT_EQ("\"\\ufffd\\ufffd\\ufffd\"", JsonString("\xED\xA0\x80"));
}

TEST(ToolArgs, OptionsAndOperands) {
    const std::vector<OptionSpec> known = {
        {"share", 0, "NAME", ""}, {"exact", 'p', nullptr, ""}, {"no-header", 'H', nullptr, ""},
        {"user", 'u', "USER", ""}};
    ParsedArgs a;
    std::string why;
    ASSERT_TRUE(ParseArgs({"--share", "docs", "-pH", "alice", "--user=bob", "--", "-x"}, known, a,
                          why))
        << why;
    EXPECT_EQ("docs", a.Get("share"));
    EXPECT_TRUE(a.Has("exact"));
    EXPECT_TRUE(a.Has("no-header"));
    EXPECT_EQ("bob", a.Get("user"));
    EXPECT_EQ((std::vector<std::string>{"alice", "-x"}), a.operands);
    ASSERT_TRUE(ParseArgs({"-ucarol"}, known, a, why));
    EXPECT_EQ("carol", a.Get("user"));

    const struct {
        std::vector<std::string> words;
        const char *why;
    } bad[] = {
        {{"--nope"}, "unknown option --nope"},
        {{"-x"}, "unknown option -x"},
        {{"--share"}, "option --share needs a value (NAME)"},
        {{"--exact=1"}, "option --exact takes no value"},
        {{"-pu"}, "option -u needs a value (USER)"},
    };
    for (const auto &b : bad) {
        EXPECT_FALSE(ParseArgs(b.words, known, a, why)) << b.words[0];
        EXPECT_EQ(b.why, why);
    }
}

TEST(ToolJson, ReadsWhatDumpWrites) {
    JsonValue v;
    std::string why;
    ASSERT_TRUE(ParseJson(" {\"users\":[{\"uid\":2001,\"name\":\"al\\u00e9\\n\",\"quota_mb\":500}],"
                          "\"x\":[true,false,null,-1.5e3]} ",
                          v, why))
        << why;
    const JsonValue *users = v.Member("users");
    ASSERT_NE(nullptr, users);
    ASSERT_EQ(1u, users->items.size());
    unsigned long long uid = 0;
    EXPECT_TRUE(users->items[0].Member("uid")->AsCount(0xFFFFFFFFull, uid));
    EXPECT_EQ(2001u, uid);
    EXPECT_EQ("al\xC3\xA9\n", users->items[0].Member("name")->text);
    EXPECT_EQ(4u, v.Member("x")->items.size());
    // A count refuses signs, fractions and values beyond its maximum.
    for (const char *n : {"-1", "1.5", "4294967296"}) {
        ASSERT_TRUE(ParseJson(n, v, why)) << n;
        EXPECT_FALSE(v.AsCount(0xFFFFFFFFull, uid)) << n;
    }
    for (const char *bad : {"", "{", "[1,]", "{\"a\" 1}", "\"abc", "nul", "{} x", "\"a\x01\""}) {
        EXPECT_FALSE(ParseJson(bad, v, why)) << bad;
    }
}

}  // namespace
}  // namespace orvacli
