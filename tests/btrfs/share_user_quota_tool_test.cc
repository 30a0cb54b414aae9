// Every user's quota inside a btrfs share at once, through the library, the
// platform stand-in and a fake btrfs tool; and the tool's listing lines.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "btrfs/share_user_quota_line.h"
#include "btrfs_world.h"
#include "libc_seam.h"
#include "orvacore.h"
#include "orvaquota.h"
#include "orvasdk.h"
#include "platform_seam.h"
#include "world.h"

namespace {

// When set, the next string list allocation fails with 0x0200.
bool g_failListAlloc = false;
// When above 0, the push that many pushes from now fails with 0x0200.
int g_pushCountdown = 0;

// The platform's string lists, failing on demand (platform seam).
void AnswerStringLists() {
    platformseam::Answer<decltype(OLIBCSzListAlloc)>("OLIBCSzListAlloc", [](int size) {
        static const auto real = platformseam::Real<decltype(OLIBCSzListAlloc)>("OLIBCSzListAlloc");
        if (g_failListAlloc) {
            g_failListAlloc = false;
            OLIBCErrSetEx(0x0200, "string_list.cc", 1);
            return static_cast<POLIBCSZLIST>(nullptr);
        }
        return real(size);
    });
    platformseam::Answer<decltype(OLIBCSzListPush)>(
        "OLIBCSzListPush", [](POLIBCSZLIST *ppList, const char *szText) {
            static const auto real =
                platformseam::Real<decltype(OLIBCSzListPush)>("OLIBCSzListPush");
            if (g_pushCountdown > 0 && --g_pushCountdown == 0) {
                OLIBCErrSetEx(0x0200, "string_list.cc", 2);
                return -1;
            }
            return real(ppList, szText);
        });
}

// The next allocation that the quota library itself makes fails (libc seam).
void FailLibraryMalloc() { libcseam::FailNextMallocFrom("liborvaquota"); }
using libcseam::kCanFailMalloc;

}  // namespace

namespace {

using btrfstest::Lines;
using btrfstest::Messages;
using btrfstest::ShareRecord;
using orva::btrfs::UsrquotaLine;
using orvatest::ErrCode;
using Argv = std::vector<std::string>;

TEST(UsrquotaLine, ParsesTheSecondThirdAndFifthFields) {
    struct Case {
        const char *line;
        bool ok;
        unsigned long uid;
        unsigned long long used, limit;
    };
    const Case cases[] = {
        {"w1 1026 524288000 w2 1073741824\n", true, 1026, 524288000, 1073741824},
        // The simulator's listing: usr UID USED RESERVED LIMIT.
        {"usr 1026 1 4096 2", true, 1026, 1, 2},
        // Other blanks, and anything after the fifth field.
        {"\t x\t7  8 \t y 9 and more\n", true, 7, 8, 9},
        {"a 4294967295 18446744073709551615 b 18446744073709551615\n", true, 4294967295ul,
         18446744073709551615ull, 18446744073709551615ull},
        {"a 1 2 b\n", false, 0, 0, 0},
        {"Type ID Used Reserved Limit\n", false, 0, 0, 0},
        {"usrquota 1026 none b 3\n", false, 0, 0, 0},
        {"usrquota 1026 5 b none\n", false, 0, 0, 0},
        {"\n", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        // Blanks only separate fields: more of them before a number are no
        // part of it.
        {"usr  2002 5 0 1048576\n", true, 2002, 5, 1048576},
        {"usr 0002002 05 0 01048576\n", true, 2002, 5, 1048576},
        // Guards against the loose reading of numbers that turned each of
        // these uids into 2002: above 32 bits, a sign, a tail after the digits.
        {"usr 4294969298 5 0 1048576\n", false, 0, 0, 0},
        {"usr -4294965294 5 0 1048576\n", false, 0, 0, 0},
        {"usr +2002 5 0 1048576\n", false, 0, 0, 0},
        {"usr 2002x 5 0 1048576\n", false, 0, 0, 0},
        {"usr -1 5 0 1048576\n", false, 0, 0, 0},
        {"usr 4294967296 5 0 1048576\n", false, 0, 0, 0},
        {"usr 0x7d2 5 0 1048576\n", false, 0, 0, 0},
        // The sizes are held to the same rule, up to 64 bits.
        {"usr 2002 -5 0 1048576\n", false, 0, 0, 0},
        {"usr 2002 +5 0 1048576\n", false, 0, 0, 0},
        {"usr 2002 5x 0 1048576\n", false, 0, 0, 0},
        {"usr 2002 18446744073709551616 0 1048576\n", false, 0, 0, 0},
        {"usr 2002 5 0 -1048576\n", false, 0, 0, 0},
        {"usr 2002 5 0 +1048576\n", false, 0, 0, 0},
        {"usr 2002 5 0 1048576x\n", false, 0, 0, 0},
        {"usr 2002 5 0 1048576.5\n", false, 0, 0, 0},
        {"usr 2002 5 0 18446744073709551616\n", false, 0, 0, 0},
        {"usr 2002 5 0 99999999999999999999999\n", false, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        UsrquotaLine line = {11, 12, 13};
        EXPECT_EQ(c.ok, orva::btrfs::ParseUsrquotaLine(c.line, &line));
        if (c.ok) {
            EXPECT_EQ(c.uid, line.uid);
            EXPECT_EQ(c.used, line.usedBytes);
            EXPECT_EQ(c.limit, line.limitBytes);
        } else {
            // Untouched on failure, also when some numbers were read.
            EXPECT_EQ(11u, line.uid);
            EXPECT_EQ(12u, line.usedBytes);
            EXPECT_EQ(13u, line.limitBytes);
        }
    }
}

// A number is digits and nothing else, never more than its largest value.
TEST(UsrquotaLine, NumbersAreDigitsOnlyAndInRange) {
    constexpr unsigned long long kU32 = 4294967295ull;
    constexpr unsigned long long kU64 = std::numeric_limits<unsigned long long>::max();
    struct Case {
        const char *text;
        unsigned long long max;
        bool ok;
        unsigned long long value;
    };
    const Case cases[] = {
        {"2002", kU32, true, 2002},
        {"0", kU32, true, 0},
        {"00", kU32, true, 0},
        {"4294967295", kU32, true, kU32},
        {"18446744073709551615", kU64, true, kU64},
        {"4294967296", kU32, false, 0},
        {"4294969298", kU32, false, 0},
        {"42949672950", kU32, false, 0},
        {"18446744073709551616", kU64, false, 0},
        {"18446744073709551620", kU64, false, 0},
        {"99999999999999999999", kU64, false, 0},
        {"-4294965294", kU32, false, 0},
        {"-0", kU32, false, 0},
        {"+2002", kU32, false, 0},
        {"2002x", kU32, false, 0},
        {" 2002", kU32, false, 0},
        {"2002 ", kU32, false, 0},
        {"\t2002", kU32, false, 0},
        {"20 02", kU32, false, 0},
        {"0x7d2", kU32, false, 0},
        {"", kU32, false, 0},
        {"9", 8, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' max " + std::to_string(c.max));
        unsigned long long value = 77;
        EXPECT_EQ(c.ok, orva::btrfs::ParseUsrquotaNumber(c.text, c.max, &value));
        EXPECT_EQ(c.ok ? c.value : 77u, value);
    }
}

TEST(UsrquotaLine, ListTextsReadBackWhateverTheNumbers) {
    const UsrquotaLine largest = {4294967295ul,
                                  std::numeric_limits<unsigned long long>::max(),
                                  std::numeric_limits<unsigned long long>::max()};
    for (const UsrquotaLine &in : {UsrquotaLine{1026, 524288000, 1073741824}, largest,
                                   UsrquotaLine{0, 0, 0}}) {
        char buf[orva::btrfs::kUsrquotaLineSize];
        ASSERT_TRUE(orva::btrfs::FormatUsrquotaItem(in, buf, sizeof(buf)));
        UsrquotaLine out = {};
        ASSERT_TRUE(orva::btrfs::ParseUsrquotaItem(buf, &out)) << buf;
        EXPECT_EQ(in.uid, out.uid);
        EXPECT_EQ(in.usedBytes, out.usedBytes);
        EXPECT_EQ(in.limitBytes, out.limitBytes);
    }
    char small[8];
    EXPECT_FALSE(orva::btrfs::FormatUsrquotaItem({1026, 1, 2}, small, sizeof(small)));
    // Only texts as FormatUsrquotaItem writes them for a parsed line read back.
    for (const char *item : {"1026 1", "4294967296 1 2", "1026  1 2", "1026 1 2 ", "-1 1 2",
                             "1026 1 x2", ""}) {
        SCOPED_TRACE(item);
        UsrquotaLine out = {11, 12, 13};
        EXPECT_FALSE(orva::btrfs::ParseUsrquotaItem(item, &out));
        EXPECT_EQ(11u, out.uid);
    }
}

struct Entry {
    unsigned int uid;
    float quota;
    unsigned long long used;
};

class ShareUserQuotaToolTest : public btrfstest::BtrfsWorld {
protected:
    void SetUp() override {
        BtrfsWorld::SetUp();
        AnswerStringLists();
        tool_ = AddFakeTool("/sbin/btrfs");
        Reset();
    }

    void TearDown() override {
        g_failListAlloc = false;
        g_pushCountdown = 0;
        libcseam::ForgetMallocFault();
        BtrfsWorld::TearDown();
    }

    // Runs the lister on share with out-parameters that hold junk: its result
    // and the elements it handed out (the array freed). Checks that it left no
    // descriptor open, and sets outsReset_ when it cleared both outputs before
    // writing them.
    int List(ORVASHARE *share, std::vector<Entry> *entries) {
        ORVA_UID_QUOTA *const junk = reinterpret_cast<ORVA_UID_QUOTA *>(0x1);
        const int fds = orvatest::OpenFdCount();
        ORVA_UID_QUOTA *array = junk;
        int count = -5;
        const int rc = ORVAQuotaShareUserQuotaGetByShare(share, &array, &count);
        EXPECT_EQ(fds, orvatest::OpenFdCount());
        entries->clear();
        outsReset_ = array != junk && count >= 0;
        if (!outsReset_) {
            EXPECT_EQ(junk, array);
            EXPECT_EQ(-5, count);
            return rc;
        }
        if (count > 0) {
            EXPECT_NE(nullptr, array);
        }
        for (int i = 0; i < count; ++i) {
            entries->push_back({array[i].uid, array[i].record.quota, array[i].record.used});
            EXPECT_EQ(0u, array[i].record.usedLogical);
        }
        free(array);
        return rc;
    }

    bool outsReset_ = false;

    // Records of a usable share and of the shares both functions refuse.
    struct Refused {
        ShareRecord plain, enc, loose, ext4;
        ORVASHARE noPath;
    };
    Refused RefusedShares() {
        Refused r{Record(plain_), Record(encrypted_), Record(notSubvol_), Record(ext4_), {}};
        r.noPath = *r.plain.get();
        r.noPath.path = nullptr;
        return r;
    }

    Argv ListArgv(const Share &share) const {
        return {"/sbin/btrfs", "usrquota", "show", "-n", share.path};
    }

    static Argv LimitArgv(const std::string &uid, const std::string &size, const Share &share) {
        return {"/sbin/btrfs", "usrquota", "limit", "-u", uid, size, share.path};
    }

    orvatest::FakeTool tool_;
};

bool operator==(const Entry &a, const Entry &b) {
    return a.uid == b.uid && a.quota == b.quota && a.used == b.used;
}

void PrintTo(const Entry &e, std::ostream *os) {
    *os << "{" << e.uid << ", " << e.quota << " MB, " << e.used << " bytes}";
}

TEST_F(ShareUserQuotaToolTest, ListerTurnsEveryLineIntoAnElement) {
    tool_.Answer(0, "w1 1026 524288000 w2 1073741824\n"
                    "usr 1027 1 0 1572864\n"
                    "usr 4294967295 18446744073709551615 0 0\n");
    ShareRecord share = Record(plain_);
    std::vector<Entry> entries;
    ASSERT_EQ(0, List(share.get(), &entries));
    EXPECT_EQ((std::vector<Entry>{{1026, 1024.0f, 524288000},
                                  {1027, 1.5f, 1},
                                  {4294967295u, 0.0f, 18446744073709551615ull}}),
              entries);
    EXPECT_EQ(Lines{}, Messages());
    EXPECT_EQ(std::vector<Argv>{ListArgv(plain_)}, tool_.Runs());
}

TEST_F(ShareUserQuotaToolTest, ListerKeepsTheGoodLinesAndLogsTheOthers) {
    // A line longer than the line buffer is one bad line, logged with its
    // first 127 characters; nothing of it is kept, also when those would
    // parse.
    const std::string head(127, 'h');
    const std::string longGood = "usr 1028 5 0 1048576 " + std::string(106, 'x');
    ASSERT_EQ(127u, longGood.size());
    tool_.Answer(0, "Type ID Used Reserved Limit\n"
                    "usr 1026 5 0 1048576\n"
                    "usr 1027 5 0\n"
                    "\n" +
                        head + "a 7 8 w 0\n" + longGood + "xxxxtail\n" +
                        "usr 4294969298 5 0 1048576\n"
                        "usr 1029 5 0 1048576\n");
    ShareRecord share = Record(plain_);
    std::vector<Entry> entries;
    orvatest::ErrReset(0x1234);
    EXPECT_EQ(-1, List(share.get(), &entries));
    EXPECT_EQ((std::vector<Entry>{{1026, 1.0f, 5}, {1029, 1.0f, 5}}), entries);
    // A line that does not parse sets no code.
    EXPECT_EQ(0x1234, ErrCode());
    EXPECT_EQ((Lines{"ORVAQuotaShareUserQuotaGetByShare get error: 'Type ID Used Reserved Limit\n'",
                     "ORVAQuotaShareUserQuotaGetByShare get error: 'usr 1027 5 0\n'",
                     "ORVAQuotaShareUserQuotaGetByShare get error: '\n'",
                     "ORVAQuotaShareUserQuotaGetByShare get error: '" + head + "'",
                     "ORVAQuotaShareUserQuotaGetByShare get error: '" + longGood + "'",
                     "ORVAQuotaShareUserQuotaGetByShare get error: "
                     "'usr 4294969298 5 0 1048576\n'"}),
              Messages());
    btrfstest::ExpectLinesAtErrWithTheCurrentTriple();
}

// Guards against the tail of a long line being read as a line of its own
// (it added a user), and against numbers read loosely (each of these uids
// became 2002). Each listing holds one such line between two good ones: the
// line adds no user, is logged, and makes the result -1.
TEST_F(ShareUserQuotaToolTest, ListerAddsNoUserFromALooseOrOverlongLine) {
    const std::string pad(127, 'h');
    // 200 characters: 127 of padding, then what looks like a user's line.
    std::string tailLooksGood = pad + " usr 2002 5 0 1048576";
    tailLooksGood += std::string(200 - tailLooksGood.size(), ' ');
    ASSERT_EQ(200u, tailLooksGood.size());
    struct Case {
        std::string line;  // without its newline
        std::string logged;
        bool atEnd = false;  // the last of the output, without a newline
    };
    const Case cases[] = {
        {"usr 4294969298 5 0 1048576", "usr 4294969298 5 0 1048576\n"},
        {"usr -4294965294 5 0 1048576", "usr -4294965294 5 0 1048576\n"},
        {"usr +2002 5 0 1048576", "usr +2002 5 0 1048576\n"},
        {"usr 2002x 5 0 1048576", "usr 2002x 5 0 1048576\n"},
        {"usr 2002 -5 0 1048576", "usr 2002 -5 0 1048576\n"},
        {"usr 2002 5 0 18446744073709551616", "usr 2002 5 0 18446744073709551616\n"},
        {tailLooksGood, pad},
        // The first 127 characters make a good line; the line is still too
        // long to be one.
        {"usr 2002 5 0 1048576" + std::string(180, ' '),
         "usr 2002 5 0 1048576" + std::string(107, ' ')},
        // A long line at the end of the output, without a newline.
        {pad + "usr 2002 5 0 1048576", pad, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        tool_.Answer(0, "usr 1026 5 0 1048576\n" + c.line +
                            (c.atEnd ? "" : "\nusr 1027 5 0 1048576\n"));
        Reset();
        ShareRecord share = Record(plain_);
        std::vector<Entry> entries;
        EXPECT_EQ(-1, List(share.get(), &entries));
        std::vector<Entry> want = {{1026, 1.0f, 5}};
        if (!c.atEnd) want.push_back({1027, 1.0f, 5});
        EXPECT_EQ(want, entries);
        EXPECT_EQ(Lines{"ORVAQuotaShareUserQuotaGetByShare get error: '" + c.logged + "'"},
                  Messages());
    }
}

// A line fits when its characters before the newline, or before the end of
// the output, are at most 127.
TEST_F(ShareUserQuotaToolTest, ListerTakesALineThatJustFits) {
    const std::string fits = "usr 2002 5 0 1048576" + std::string(107, ' ');
    ASSERT_EQ(127u, fits.size());
    for (const std::string &out :
         {fits + "\nusr 2003 5 0 1048576\n", "usr 2003 5 0 1048576\n" + fits}) {
        SCOPED_TRACE(out);
        tool_.Answer(0, out);
        Reset();
        ShareRecord share = Record(plain_);
        std::vector<Entry> entries;
        EXPECT_EQ(0, List(share.get(), &entries));
        EXPECT_EQ(2u, entries.size());
        EXPECT_EQ(Lines{}, Messages());
    }
}

TEST_F(ShareUserQuotaToolTest, ListerOfAnEmptyListingSucceedsWithNoElements) {
    ShareRecord share = Record(plain_);
    std::vector<Entry> entries = {{1, 1.0f, 1}};
    EXPECT_EQ(0, List(share.get(), &entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(Lines{}, Messages());
    EXPECT_EQ(1u, tool_.Runs().size());

    // Also when the allocation of no elements gives null.
    if (kCanFailMalloc) {
        FailLibraryMalloc();
        EXPECT_EQ(0, List(share.get(), &entries));
        EXPECT_FALSE(libcseam::MallocFaultPending()) << "the lister allocated nothing";
        EXPECT_TRUE(outsReset_);
        EXPECT_TRUE(entries.empty());
        EXPECT_EQ(Lines{}, Messages());
    }
}

// The tool's exit status shows only when the stream is closed: logged, with
// the elements and the result as the lines made them.
TEST_F(ShareUserQuotaToolTest, ListerLogsAToolThatFailsAtTheEnd) {
    tool_.Answer(1, "usr 1026 5 0 1048576\n");
    ShareRecord share = Record(plain_);
    std::vector<Entry> entries;
    EXPECT_EQ(0, List(share.get(), &entries));
    EXPECT_EQ((std::vector<Entry>{{1026, 1.0f, 5}}), entries);
    EXPECT_EQ(Lines{"Pclose fail [0xF100 *]"}, Messages());
    // The code is the one the platform's close left.
    EXPECT_EQ(0xF100, ErrCode());
}

TEST_F(ShareUserQuotaToolTest, ListerFailures) {
    Refused refused = RefusedShares();
    ShareRecord &plain = refused.plain;
    struct Case {
        const char *what;
        ORVASHARE *share;
        std::function<void()> fault;
        bool runs;
        int code;
        Lines lines;
        bool outsReset = true;
    };
    const Case cases[] = {
        {"no share", nullptr, [] {}, false, 0x0D00, {}, false},
        {"no share path", &refused.noPath, [] {}, false, 0x0D00, {}, false},
        // The share's own path is asked, never the plain-contents directory.
        {"encrypted share", refused.enc.get(), [] {}, false, 0xD900, {}},
        {"no subvolume", refused.loose.get(), [] {}, false, 0xD900, {}},
        {"ext4 share", refused.ext4.get(), [] {}, false, 0xD900, {}},
        {"no string list", plain.get(), [] { g_failListAlloc = true; }, false, 0x0200,
         {"OLIBCSzListAlloc failed, orvaerr=0x0200"}},
        {"no tool", plain.get(), [&] { remove(tool_.path().c_str()); }, false, 0xF200,
         {"OLIBCPopen fail [0xF200 *]"}},
        {"no array", plain.get(), [] { FailLibraryMalloc(); }, true, 0x0200, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!kCanFailMalloc && std::string(c.what) == "no array") continue;
        tool_ = AddFakeTool("/sbin/btrfs");
        tool_.Answer(0, "usr 1026 5 0 1048576\nusr 1027 5 0 1048576\n");
        Reset();
        c.fault();
        std::vector<Entry> entries;
        EXPECT_EQ(-1, List(c.share, &entries));
        EXPECT_TRUE(entries.empty());
        EXPECT_EQ(c.code, ErrCode());
        EXPECT_EQ(c.lines, Messages());
        btrfstest::ExpectLinesAtErrWithTheCurrentTriple();
        EXPECT_EQ(c.runs, !tool_.Runs().empty());
        // After the argument checks both outputs are cleared, and the array
        // stays null on every failure before it is filled.
        EXPECT_EQ(c.outsReset, outsReset_);
    }

    // A missing out-parameter is found before the other is touched.
    ORVA_UID_QUOTA *array = reinterpret_cast<ORVA_UID_QUOTA *>(0x1);
    int count = 7;
    EXPECT_EQ(-1, ORVAQuotaShareUserQuotaGetByShare(plain.get(), &array, nullptr));
    EXPECT_EQ(-1, ORVAQuotaShareUserQuotaGetByShare(plain.get(), nullptr, &count));
    EXPECT_EQ(reinterpret_cast<ORVA_UID_QUOTA *>(0x1), array);
    EXPECT_EQ(7, count);
    EXPECT_EQ(0x0D00, ErrCode());
}

TEST_F(ShareUserQuotaToolTest, ListerGoesOnWhenAnElementCannotBeKept) {
    tool_.Answer(0, "usr 1026 5 0 1048576\nusr 1027 5 0 1048576\nusr 1028 5 0 1048576\n");
    ShareRecord share = Record(plain_);
    g_pushCountdown = 2;
    std::vector<Entry> entries;
    EXPECT_EQ(-1, List(share.get(), &entries));
    EXPECT_EQ((std::vector<Entry>{{1026, 1.0f, 5}, {1028, 1.0f, 5}}), entries);
    EXPECT_EQ(Lines{}, Messages());
    // The code is the one the platform's push left.
    EXPECT_EQ(0x0200, ErrCode());
}

TEST_F(ShareUserQuotaToolTest, SetterRunsTheToolOncePerElementWithTheSizeInBytes) {
    const ORVA_UID_QUOTA entries[] = {
        {1026, {1.5f, 99, 98}},
        {1027, {0.0f, 0, 0}},
        {4294967295u, {1024.0f, 0, 0}},
        // Single precision first: 16777217 MB is 16777216 MB.
        {1028, {16777217.0f, 0, 0}},
        // Rounded to the nearest byte, not truncated.
        {1029, {2.7f / 1048576.0f, 0, 0}},
        {1030, {-0.0f, 0, 0}},
    };
    ShareRecord share = Record(plain_);
    ASSERT_EQ(0, ORVAQuotaShareUserQuotaSetByShare(share.get(), entries, 6));
    EXPECT_EQ((std::vector<Argv>{LimitArgv("1026", "1572864", plain_),
                                 LimitArgv("1027", "0", plain_),
                                 LimitArgv("4294967295", "1073741824", plain_),
                                 LimitArgv("1028", "17592186044416", plain_),
                                 LimitArgv("1029", "3", plain_), LimitArgv("1030", "0", plain_)}),
              tool_.Runs());
    EXPECT_EQ(Lines{}, Messages());
}

TEST_F(ShareUserQuotaToolTest, SetterGoesOnAfterAFailingUser) {
    tool_.Answers({{0, ""}, {1, ""}, {0, ""}, {2, ""}});
    const ORVA_UID_QUOTA entries[] = {
        {1026, {1.0f, 0, 0}}, {1027, {2.0f, 0, 0}}, {1028, {3.0f, 0, 0}}, {1029, {4.0f, 0, 0}}};
    ShareRecord share = Record(plain_);
    orvatest::ErrReset(0x1234);
    EXPECT_EQ(-1, ORVAQuotaShareUserQuotaSetByShare(share.get(), entries, 4));
    EXPECT_EQ(4u, tool_.Runs().size());
    const std::string prefix = "Set userquota of share " + plain_.path + " fail: ";
    EXPECT_EQ((Lines{prefix + "1027, 2097152 bytes.", prefix + "1029, 4194304 bytes."}), Messages());
    // The code is the one the platform's exec helper left.
    EXPECT_EQ(0xF100, ErrCode());
}

// A quota that is no size would reach the tool as no byte count, or as a word
// it could take for an option ("-1048576"): it is not run, and reported as a
// failing user.
TEST_F(ShareUserQuotaToolTest, SetterDoesNotPassAQuotaThatIsNoSize) {
    const ORVA_UID_QUOTA entries[] = {
        {1026, {-1.0f, 0, 0}},
        {1027, {std::numeric_limits<float>::quiet_NaN(), 0, 0}},
        {1028, {std::numeric_limits<float>::infinity(), 0, 0}},
        {1029, {1.0f, 0, 0}},
        // Finite in MB, but its product in single precision is not: guards
        // against a product taken in double precision.
        {1030, {3.0e38f, 0, 0}},
    };
    ShareRecord share = Record(plain_);
    orvatest::ErrReset(0x1234);
    EXPECT_EQ(-1, ORVAQuotaShareUserQuotaSetByShare(share.get(), entries, 5));
    EXPECT_EQ(std::vector<Argv>{LimitArgv("1029", "1048576", plain_)}, tool_.Runs());
    const std::string prefix = "Set userquota of share " + plain_.path + " fail: ";
    EXPECT_EQ((Lines{prefix + "1026, -1048576 bytes.", prefix + "1027, nan bytes.",
                     prefix + "1028, inf bytes.", prefix + "1030, inf bytes."}),
              Messages());
    EXPECT_EQ(0x1234, ErrCode());
}

TEST_F(ShareUserQuotaToolTest, SetterRefusals) {
    Refused refused = RefusedShares();
    ShareRecord &plain = refused.plain;
    const ORVA_UID_QUOTA one[] = {{1026, {1.0f, 0, 0}}};
    struct Case {
        const char *what;
        ORVASHARE *share;
        const ORVA_UID_QUOTA *entries;
        int count;
        int rc;
        int code;
    };
    const Case cases[] = {
        {"no share", nullptr, one, 1, -1, 0x0D00},
        {"no entries", plain.get(), nullptr, 0, -1, 0x0D00},
        {"no share path", &refused.noPath, one, 1, -1, 0x0D00},
        // The share's own path is asked, never the plain-contents directory.
        {"encrypted share", refused.enc.get(), one, 1, -1, 0xD900},
        {"no subvolume", refused.loose.get(), one, 1, -1, 0xD900},
        // The subvolume test comes before the count.
        {"no subvolume, count 0", refused.loose.get(), one, 0, -1, 0xD900},
        {"ext4 share", refused.ext4.get(), one, 1, -1, 0xD900},
        {"count 0", plain.get(), one, 0, 0, 0x1234},
        {"negative count", plain.get(), one, -1, 0, 0x1234},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        orvatest::ErrReset(0x1234);
        EXPECT_EQ(c.rc, ORVAQuotaShareUserQuotaSetByShare(c.share, c.entries, c.count));
        EXPECT_EQ(c.code, ErrCode());
        EXPECT_EQ(Lines{}, Messages());
        EXPECT_TRUE(tool_.Runs().empty());
    }
}

}  // namespace
