// The reader of the kernel's user quota file, on files built here from the
// format: a tree of 1024-byte blocks four levels deep over data blocks of
// entries, in both revisions. Every damaged file must be refused, so that the
// tool asks the kernel instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "cli/quotafile.h"
#include "quota_file_builder.h"

namespace orvacli {

// Found by the vector comparisons and their messages.
bool operator==(const QuotaFileEntry &a, const QuotaFileEntry &b) {
    return a.id == b.id && a.bhardKB == b.bhardKB && a.bsoftKB == b.bsoftKB &&
           a.curspace == b.curspace;
}

std::ostream &operator<<(std::ostream &os, const QuotaFileEntry &e) {
    return os << "{" << e.id << ", " << e.bhardKB << ", " << e.bsoftKB << ", " << e.curspace << "}";
}

namespace {

// Ids on every level of the tree: below 256, above 65535, above 16777215,
// and the highest an id can be (4294967295 is no id); some share their
// upper bytes, so that tree blocks hold several references. Not sorted: the
// reader returns them by id whatever their order in the file.
std::vector<QuotaFileEntry> Sample(bool wide) {
    const uint64_t big = wide ? 5ULL << 32 : 4294966272ULL;  // 20 TB, and revision 0's largest
    std::vector<QuotaFileEntry> v = {
        {4294967294u, 2048, 1024, 4096}, {2001, 512000, 0, 1048576}, {0, 0, 0, 16384},
        {70000, 1024, 1024, 0},          {20000000, big, big, 123456789012ULL},
        {2002, 0, 0, 8192},              {16777216, 100, 50, 1024},
    };
    for (uint32_t i = 0; i < 30; ++i) v.push_back({3000 + i * 7, 1024ULL * (i + 1), 0, 4096ULL * i});
    return v;
}

std::vector<QuotaFileEntry> Sorted(std::vector<QuotaFileEntry> v) {
    std::sort(v.begin(), v.end(), [](const QuotaFileEntry &a, const QuotaFileEntry &b) { return a.id < b.id; });
    return v;
}

TEST(QuotaFile, ReadsEveryEntryOfBothRevisions) {
    for (uint32_t version : {0u, 1u}) {
        SCOPED_TRACE(version);
        const std::vector<QuotaFileEntry> entries = Sample(version == 1);
        // 5 to a block: 37 entries in 8 data blocks.
        QuotaFile file(version, entries, 5);
        ASSERT_EQ(file.dataBlocks.size(), 8u);
        std::vector<QuotaFileEntry> out;
        ASSERT_EQ(file.Parse(out), QuotaFileError::kOk);
        EXPECT_EQ(out, Sorted(entries));

        // Full data blocks: 14 entries of 72 bytes or 21 of 48 bytes.
        QuotaFile full(version, entries, version == 0 ? 21 : 14);
        ASSERT_EQ(full.Parse(out), QuotaFileError::kOk);
        EXPECT_EQ(out, Sorted(entries));
    }
    // A fresh file: the root and nothing under it.
    QuotaFile empty(0, {}, 5);
    std::vector<QuotaFileEntry> out = {{1, 1, 1, 1}};
    EXPECT_EQ(empty.Parse(out), QuotaFileError::kOk);
    EXPECT_TRUE(out.empty());
}

TEST(QuotaFile, RefusesDamagedFiles) {
    const std::vector<QuotaFileEntry> entries = Sample(true);
    const struct Case {
        const char *what;
        std::function<void(QuotaFile &)> damage;
        QuotaFileError error;
    } cases[] = {
        {"group quota magic", [](QuotaFile &f) { f.Put32(0, 0xd9c03f14u); }, QuotaFileError::kMagic},
        {"revision 2", [](QuotaFile &f) { f.Put32(4, 2); }, QuotaFileError::kVersion},
        {"only the header block", [](QuotaFile &f) { f.bytes.resize(kBlock); }, QuotaFileError::kShort},
        {"info counts one block", [](QuotaFile &f) { f.Put32(20, 1); }, QuotaFileError::kShort},
        {"last block cut off", [](QuotaFile &f) { f.bytes.resize(f.bytes.size() - kBlock); },
         QuotaFileError::kReference},
        {"last block cut short", [](QuotaFile &f) { f.bytes.pop_back(); }, QuotaFileError::kReference},
        {"info counts fewer blocks than the tree uses",
         [](QuotaFile &f) { f.Put32(20, f.Get32(20) - 1); }, QuotaFileError::kReference},
        {"root reference past the end",
         [](QuotaFile &f) { f.Put32(kBlock + 4 * 200, f.Get32(20)); }, QuotaFileError::kReference},
        {"root reference to a huge block",
         [](QuotaFile &f) { f.Put32(kBlock + 4 * 200, 0xFFFFFFFFu); }, QuotaFileError::kReference},
        {"tree reference back to the root",
         [](QuotaFile &f) { f.Put32(f.RefAt(2001, 1), 1); }, QuotaFileError::kReference},
        {"two tree references to one block",
         [](QuotaFile &f) { f.Put32(f.RefAt(70000, 2), f.Get32(f.RefAt(2001, 2))); },
         QuotaFileError::kReference},
        {"leaf reference to a tree block",
         [](QuotaFile &f) { f.Put32(f.RefAt(2001, 3), f.Get32(f.RefAt(2001, 2))); },
         QuotaFileError::kReference},
        {"leaf reference to the wrong data block",
         [](QuotaFile &f) { f.Put32(f.RefAt(2001, 3), f.dataBlocks.back()); },
         QuotaFileError::kInconsistent},
        {"leaf reference of an id without an entry (2003)",
         [](QuotaFile &f) { f.Put32(f.RefAt(2001, 3) + 8, f.Get32(f.RefAt(2001, 3))); },
         QuotaFileError::kInconsistent},
        {"entry whose id has no path to it",
         [](QuotaFile &f) { f.Put32(f.dataBlocks[0] * kBlock + 16, 12345); },
         QuotaFileError::kInconsistent},
        {"entry count one too high",
         [](QuotaFile &f) { f.bytes[f.dataBlocks[1] * kBlock + 8] += 1; }, QuotaFileError::kDataBlock},
        {"entry wiped, its reference kept",
         [](QuotaFile &f) {
             std::fill_n(f.bytes.begin() + f.dataBlocks[1] * kBlock + 16, 72, 0);
         },
         QuotaFileError::kDataBlock},
    };
    for (const Case &c : cases) {
        QuotaFile file(1, entries, 5);
        c.damage(file);
        std::vector<QuotaFileEntry> out = {{1, 1, 1, 1}};
        EXPECT_EQ(file.Parse(out), c.error) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
}

// Every block is part of the tree or holds entries, so any shorter file
// loses one of them.
TEST(QuotaFile, RefusesEveryTruncation) {
    QuotaFile file(0, Sample(false), 3);
    std::vector<QuotaFileEntry> out;
    for (size_t size = 0; size < file.bytes.size(); size += 97) {
        EXPECT_NE(ParseUserQuotaFile(file.bytes.data(), size, out), QuotaFileError::kOk) << size;
        EXPECT_TRUE(out.empty()) << size;
    }
}

}  // namespace
}  // namespace orvacli
