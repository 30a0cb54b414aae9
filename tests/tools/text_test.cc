// Sizes, ids, escaping, option parsing and the JSON reader of the tool.
#include <gtest/gtest.h>

#include "cli/args.h"
#include "cli/json.h"
#include "cli/table.h"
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
        {"1.", false, 0},            {"16777216E", false, 0},     {"99999999999999999999999", false, 0},
        {"1 G", false, 0},
        // The limit in bytes must fit 64 bits: 2^44 MB (16E) does not.
        {"17592186044415", true, 17592186044415ULL}, {"16383P", true, 17591112302592ULL},
        {"16E", false, 0},           {"17592186044416", false, 0},
        // The whole grammar: B and K as well, the KiB forms, any case; a
        // quota stays a whole number of MB.
        {"1024K", true, 1},          {"1048576B", true, 1},       {"2GiB", true, 2048},
        {"2gib", true, 2048},        {"1.5TiB", true, 1572864},   {"1MiB", true, 1},
        {"1EiB", true, 1ULL << 40},  {"15E", true, 15ULL << 40},  {"0B", true, 0},
        {"100K", false, 0},          {"1000B", false, 0},         {"2GB", false, 0},
        {"2Gi", false, 0},           {"2BiB", false, 0},          {"2GiBs", false, 0},
        {"-0", false, 0},            {"+5M", false, 0},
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
    // The same grammar as quotas: a bare number counts MB here too.
    const struct {
        const char *text;
        bool ok;
        unsigned long long bytes;
    } cases[] = {
        {"300M", true, 314572800ULL}, {"1.5K", true, 1536},        {"4096B", true, 4096},
        {"4096", true, 4096ULL << 20}, {"1.5", true, 1572864},     {"4KiB", true, 4096},
        {"0", true, 0},               {"1b", true, 1},             {"15.99E", false, 0},
        {"1.1K", false, 0},           {"none", false, 0},          {"-5M", false, 0},
        {"4KB", false, 0},            {"16E", false, 0},           {"15E", true, 15ULL << 60},
    };
    for (const auto &c : cases) {
        unsigned long long b = 7;
        std::string why;
        EXPECT_EQ(c.ok, ParseSizeBytes(c.text, b, why)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.bytes, b) << c.text;
        } else {
            EXPECT_FALSE(why.empty()) << c.text;
        }
    }
    unsigned long long b = 0;
    std::string why;
    // 2^50 E with eighteen decimals is 2^110 bytes; computed carelessly it
    // wraps around to 0 and passes as a write of nothing.
    EXPECT_FALSE(ParseSizeBytes("1125899906842624.000000000000000000E", b, why));
    EXPECT_EQ("too large", why);
    // A negative size is named as such, not as a malformed number.
    EXPECT_FALSE(ParseSizeBytes("-5M", b, why));
    EXPECT_EQ("a size cannot be negative", why);
    EXPECT_FALSE(ParseSizeMB("5GB", b, why));
    EXPECT_EQ("unknown unit 'GB' (use B, K, M, G, T, P or E, or KiB to EiB: powers of 1024)", why);
}

TEST(ToolText, CountsAndExactBytes) {
    EXPECT_EQ("0 users", Count(0, "user"));
    EXPECT_EQ("1 user", Count(1, "user"));
    EXPECT_EQ("2 changes", Count(2, "change"));
    EXPECT_EQ("1048576", MBInBytes(1));
    EXPECT_EQ("18446744073709551616", MBInBytes(17592186044416ULL));
    EXPECT_EQ("19342813113834066794250240", MBInBytes(~0ULL));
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
    EXPECT_EQ("0", HumanBytes(0));
    EXPECT_EQ("512B", HumanBytes(512));
    EXPECT_EQ("4K", HumanBytes(4096));
    EXPECT_EQ("300M", HumanBytes(314572800));
    EXPECT_EQ("1.27G", HumanBytes(1363148800));
}

// A quota is echoed as it is stored: exactly, in the largest unit that gives
// it with at most two decimals, so that reading the echo back gives the same
// value (2049M was once echoed as "2G").
TEST(ToolText, QuotasAreShownExactly) {
    const struct {
        unsigned long long mb;
        const char *text;
    } cases[] = {
        {500, "500M"},        {1000, "1000M"},           {1024, "1G"},
        {1536, "1.5G"},       {1280, "1.25G"},           {1792, "1.75G"},
        {2049, "2049M"},      {1025, "1025M"},           {1572864, "1.5T"},
        {1048575, "1048575M"}, {1ULL << 40, "1E"},       {(1ULL << 44) - 1, "17592186044415M"},
        {15ULL << 40, "15E"}, {(16ULL << 40) - (1ULL << 30), "16383P"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.text, HumanMB(c.mb)) << c.mb;
        unsigned long long again = 0;
        std::string why;
        EXPECT_TRUE(ParseSizeMB(HumanMB(c.mb), again, why)) << c.mb << ": " << why;
        EXPECT_EQ(c.mb, again);
    }
    const struct {
        unsigned long long bytes;
        const char *text;
    } bytes[] = {
        {0, "0"},          {1, "1B"},             {1023, "1023B"}, {1024, "1K"},
        {102400, "100K"},  {1024000, "1000K"},    {1536, "1.5K"},  {1537, "1537B"},
        {2148532224ULL, "2049M"}, {~0ULL, "18446744073709551615B"},
    };
    for (const auto &c : bytes) {
        EXPECT_EQ(c.text, ExactBytes(c.bytes)) << c.bytes;
        unsigned long long again = 7;
        std::string why;
        EXPECT_TRUE(ParseSizeBytes(ExactBytes(c.bytes), again, why)) << c.bytes << ": " << why;
        EXPECT_EQ(c.bytes, again);
    }
}

TEST(ToolText, EscapingPerFormat) {
    const std::string name = std::string("a\"b\\c\td\ne\x01") + "\xC3\xA9" + "\xFF";
    EXPECT_EQ("\"a\\\"b\\\\c\\td\\ne\\u0001\xC3\xA9\\ufffd\"", JsonString(name));
    EXPECT_EQ("a\"b\\\\c\\td\\ne\\x01\xC3\xA9\xFF", TsvField(name));
    // The exposition is UTF-8: a collector refuses a whole file over one bad byte.
    EXPECT_EQ("a\\\"b\\\\c\td\\ne\x01\xC3\xA9\xEF\xBF\xBD", MetricLabel(name));
    EXPECT_EQ("a\"b\\c\\x09d\\x0Ae\\x01\xC3\xA9\xFF", TableCell(name));
    // Overlong and surrogate forms are not valid UTF-8 for JSON.
    EXPECT_EQ("\"\\ufffd\\ufffd\"", JsonString("\xC0\xAF"));
    EXPECT_EQ("\"\\ufffd\\ufffd\\ufffd\"", JsonString("\xED\xA0\x80"));
}

// A C1 control reaches a terminal as CSI (0x9B) in either form: as the
// UTF-8 of U+009B and as a raw byte that is not UTF-8. Both are escaped in
// every output meant for people or scripts; a character whose encoding merely
// holds such a byte (U+26C4 is E2 9B 84) is kept.
TEST(ToolText, C1ControlsAreEscapedInBothForms) {
    const struct {
        std::string text;
        const char *cell;  // TableCell, and TsvField as well (no tab or backslash here)
        const char *json;
    } cases[] = {
        {"a\xC2\x9B" "31m", "a\\xC2\\x9B31m", "\"a\\u009b31m\""},
        {"r\x9B" "2J", "r\\x9B2J", "\"r\\ufffd2J\""},
        {"\xC2\x80\xC2\x9F", "\\xC2\\x80\\xC2\\x9F", "\"\\u0080\\u009f\""},
        {"\x80\x9F", "\\x80\\x9F", "\"\\ufffd\\ufffd\""},
        {"\xC2", "\xC2", "\"\\ufffd\""},  // a lead byte alone is no control
        {"\xC2\xA0\xE2\x9B\x84", "\xC2\xA0\xE2\x9B\x84", "\"\xC2\xA0\xE2\x9B\x84\""},
        {"\xE2\x9B", "\xE2\\x9B", "\"\\ufffd\\ufffd\""},  // a cut sequence: its 0x9B stands alone
        {"\xA0\xFF", "\xA0\xFF", "\"\\ufffd\\ufffd\""},  // not UTF-8, but no control either
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.cell, TableCell(c.text)) << c.cell;
        EXPECT_EQ(c.cell, TsvField(c.text)) << c.cell;
        EXPECT_EQ(c.json, JsonString(c.text)) << c.cell;
        // What has been escaped has nothing left to escape.
        EXPECT_EQ(TableCell(c.text), TableCell(TableCell(c.text))) << c.cell;
    }
}

TEST(ToolText, BatchLines) {
    const struct {
        std::string line;
        BatchLine form;
        const char *id;
        const char *size;
    } cases[] = {
        {"alice 500M", BatchLine::kChange, "alice", "500M"},
        {" \t2001\t\t2G \r", BatchLine::kChange, "2001", "2G"},
        {"", BatchLine::kSkip, "", ""},
        {"   \t", BatchLine::kSkip, "", ""},
        {"# name-or-id size", BatchLine::kSkip, "", ""},
        {"  #alice 1G", BatchLine::kSkip, "", ""},
        {"alice#x 1G", BatchLine::kChange, "alice#x", "1G"},
        {"carol", BatchLine::kMalformed, "", ""},
        {"dave 1G extra", BatchLine::kMalformed, "", ""},
        // A NUL would end the name early where it becomes a C string: alice
        // would be set while the line names someone else.
        {std::string("alice\0x 1G", 10), BatchLine::kMalformed, "", ""},
        {std::string("alice 1G\0", 9), BatchLine::kMalformed, "", ""},
    };
    for (const auto &c : cases) {
        std::string id, size;
        EXPECT_EQ(c.form, ParseBatchLine(c.line, id, size)) << c.line;
        EXPECT_EQ(c.id, id) << c.line;
        EXPECT_EQ(c.size, size) << c.line;
    }
}

TEST(ToolText, TableColumnsAlignWithNamesBeyondAscii) {
    Table t({"USER", "UID>"});
    t.Add({"jos\xC3\xA9", "2001"});  // four letters in five bytes
    t.Add({"bob", "2002"});
    t.Add({"\xE2\x98\x83\xFF", "2003"});  // a snowman and a byte that is no character
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    ASSERT_NE(nullptr, out);
    t.Print(out, false);
    fclose(out);
    std::string text(buf, size);
    free(buf);
    EXPECT_EQ("USER   UID\n"
              "jos\xC3\xA9  2001\n"
              "bob   2002\n"
              "\xE2\x98\x83\xFF    2003\n",
              text);
}

TEST(ToolArgs, OptionsAndOperands) {
    const std::vector<OptionDef> known = {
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
    // A negative number is an operand for the size parser to refuse, not an
    // unknown option "-5"; a value of an option takes it as it is.
    ASSERT_TRUE(ParseArgs({"alice", "-5M", "-.5G", "-1", "-u", "-2"}, known, a, why)) << why;
    EXPECT_EQ((std::vector<std::string>{"alice", "-5M", "-.5G", "-1"}), a.operands);
    EXPECT_EQ("-2", a.Get("user"));

    const struct {
        std::vector<std::string> words;
        const char *why;
    } bad[] = {
        {{"--nope"}, "unknown option --nope"},
        {{"-x"}, "unknown option -x"},
        {{"--share"}, "option --share needs a value (NAME)"},
        {{"--exact=1"}, "option --exact takes no value"},
        {{"-pu"}, "option -u needs a value (USER)"},
        // An unknown option is shown escaped, as everything else of a user's.
        {{"--x\xC2\x9B" "2J"}, "unknown option --x\\xC2\\x9B2J"},
        {{"-\x9B"}, "unknown option -\\x9B"},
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
    for (const char *bad : {"", "{", "[1,]", "{\"a\" 1}", "\"abc", "nul", "{} x", "\"a\x01\"",
                            // A member name twice, also on a deeper level.
                            "{\"version\":2,\"version\":1}", "[{\"a\":1,\"b\":2,\"a\":1}]"}) {
        EXPECT_FALSE(ParseJson(bad, v, why)) << bad;
    }
}

}  // namespace
}  // namespace orvacli
