// Unit conversion and the two capability probes.
#include <fstream>

#include <gtest/gtest.h>

#include "orvaquota.h"
#include "world.h"

namespace orvatest {
namespace {

TEST(UnitTrans, EveryKind) {
    struct Case {
        unsigned int kind;
        float in, out;
    } cases[] = {
        {0, 1.0f, 1048576.0f}, {1, 1048576.0f, 1.0f}, {2, 2048.0f, 2.0f},
        {3, 4096.0f, 4194304.0f}, {4, 1.5f, 1536.0f}, {5, 1536.0f, 1.5f},
        {6, 3145728.0f, 3.0f}, {7, 0.5f, 524288.0f}, {8, 1.0f, 0.0f},
        {0xFFFFFFFFu, 1.0f, 0.0f},
    };
    // Exact float comparison holds because the factors are powers of two: kind 4 turns 1.5 into
    // 1536 without rounding. Kinds from 8 up give 0.
    for (const Case &c : cases) EXPECT_EQ(ORVAUnitTrans(c.kind, c.in), c.out) << c.kind;
}

TEST(UidConfigurable, Boundaries) {
    // Pairs sit on both sides of each edge, 1024/1025 and 50000/50001; the largest uid would fail
    // a signed comparison, reading as -1.
    struct Case {
        unsigned int uid;
        bool ok;
    } cases[] = {{0, false}, {1024, false}, {1025, true}, {50000, false},
                 {50001, true}, {4294967295u, true}};
    for (const Case &c : cases) EXPECT_EQ(ORVAQuotaIsUidConfigurable(c.uid), c.ok) << c.uid;
}

using SupportQuota = World;

TEST_F(SupportQuota, ValueYesInAnyCase) {
    // The whole value must match: "yess" and trailing blanks give 0, so neither prefix matching
    // nor trimming passes.
    struct Case {
        const char *value;
        int result;
    } cases[] = {{"yes", 1}, {"YES", 1}, {"yEs", 1}, {"no", 0},
                 {"", 0},    {"yess", 0}, {"yes  ", 0}, {"y", 0}};
    for (const Case &c : cases) {
        // The value changes between probes, so an answer cached from "yes" would fail at "no".
        SetInfo("supportquota", c.value);
        EXPECT_EQ(ORVASupportQUOTA(), c.result) << '"' << c.value << '"';
    }
}

TEST_F(SupportQuota, MissingKeyOrFile) {
    const std::string conf = root() + "/etc.defaults/orvainfo.conf";
    SetInfo("supportquota", "yes");
    ASSERT_EQ(ORVASupportQUOTA(), 1);
    {
        // The inner scope closes the stream, flushing the file before the next probe reads it.
        std::ofstream out(conf, std::ios::trunc);
        out << "other=\"yes\"\n";
    }
    EXPECT_EQ(ORVASupportQUOTA(), 0);
    // Removal must succeed, or the keyless file would give the same 0.
    ASSERT_EQ(remove(conf.c_str()), 0);
    EXPECT_EQ(ORVASupportQUOTA(), 0);
}

}  // namespace
}  // namespace orvatest
