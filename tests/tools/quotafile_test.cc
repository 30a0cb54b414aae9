// The reader of the kernel's user quota file, on files built here from the
// format: a tree of 1024-byte blocks four levels deep over data blocks of
// entries, in both revisions. Every damaged file must be refused, so that the
// tool asks the kernel instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "cli/quotafile.h"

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

constexpr size_t kBlock = 1024;

// A file as the kernel lays it out: header and info in block 0, the root in
// block 1, tree blocks made as ids need them, entries `perBlock` to a data
// block (fewer than a block holds, so that blocks are shared but not full).
struct QuotaFile {
    std::vector<unsigned char> bytes;
    uint32_t version;
    std::vector<uint32_t> dataBlocks;  // in the order they were filled

    void Put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(v >> (8 * i));
    }
    void Put64(size_t at, uint64_t v) {
        Put32(at, static_cast<uint32_t>(v));
        Put32(at + 4, static_cast<uint32_t>(v >> 32));
    }
    uint32_t Get32(size_t at) const {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | bytes[at + i];
        return v;
    }
    uint32_t Alloc() {
        bytes.resize(bytes.size() + kBlock, 0);
        return static_cast<uint32_t>(bytes.size() / kBlock - 1);
    }
    size_t EntrySize() const { return version == 0 ? 48 : 72; }
    // Where the reference of id sits at depth d (0 is the root's).
    size_t RefAt(uint32_t id, int d) const {
        uint32_t block = 1;
        for (int i = 0; i < d; ++i) block = Get32(block * kBlock + 4 * ((id >> (8 * (3 - i))) & 0xFF));
        return block * kBlock + 4 * ((id >> (8 * (3 - d))) & 0xFF);
    }
    QuotaFile(uint32_t ver, const std::vector<QuotaFileEntry> &entries, size_t perBlock)
        : version(ver) {
        Alloc();
        Alloc();
        Put32(0, 0xd9c01f11u);
        Put32(4, version);
        Put32(8, 604800);
        Put32(12, 604800);
        uint32_t data = 0;
        size_t slot = perBlock;
        for (const QuotaFileEntry &e : entries) {
            if (slot == perBlock) {
                data = Alloc();
                dataBlocks.push_back(data);
                slot = 0;
            }
            const size_t at = data * kBlock + 16 + slot * EntrySize();
            Put32(at, e.id);
            if (version == 0) {
                Put32(at + 16, static_cast<uint32_t>(e.bhardKB));
                Put32(at + 20, static_cast<uint32_t>(e.bsoftKB));
                Put64(at + 24, e.curspace);
                Put64(at + 40, 1);  // itime: the kernel's mark of an entry that is otherwise zero
            } else {
                Put64(at + 32, e.bhardKB);
                Put64(at + 40, e.bsoftKB);
                Put64(at + 48, e.curspace);
                Put64(at + 64, 1);
            }
            ++slot;
            bytes[data * kBlock + 8] = static_cast<unsigned char>(slot);
            for (int d = 0; d < 3; ++d) {
                if (Get32(RefAt(e.id, d)) == 0) {
                    const size_t ref = RefAt(e.id, d);
                    Put32(ref, Alloc());
                }
            }
            Put32(RefAt(e.id, 3), data);
        }
        Put32(20, static_cast<uint32_t>(bytes.size() / kBlock));
    }

    QuotaFileError Parse(std::vector<QuotaFileEntry> &out) const {
        return ParseUserQuotaFile(bytes.data(), bytes.size(), out);
    }
};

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
