/*
 * Checks and decodes a user quota file held in memory, trusting no offset or count before
 * comparing it with the bytes present. ParseUserQuotaFile picks an entry layout from the header,
 * then lets Walk follow the reference tree from the root, which marks the role of each block
 * reached and records which data block each id leads to. The marked data blocks are then scanned
 * for entries, and these are matched one to one against the recorded ids. The tree walk must come
 * before the scan, since only blocks it marked are read as data.
 */
#include "cli/quotafile.h"

#include <algorithm>

namespace orvacli {

namespace {

constexpr size_t kBlock = 1024;
constexpr uint32_t kUserMagic = 0xd9c01f11u;
constexpr size_t kInfoBlocks = 8 + 12;  // the info's block count, after grace times and flags
constexpr uint32_t kRoot = 1;
// A block holds 1024 / 4 = 256 references, so each level settles 8 bits of the id and four levels
// settle all 32.
constexpr int kDepth = 4;
constexpr size_t kDataHeader = 16;
constexpr size_t kDataEntries = 8;      // u16 number of used entries in a data block

// Little-endian, assembled byte by byte, so neither the host's byte order nor the alignment of p
// matters.
uint32_t U32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t U64(const unsigned char *p) {
    return static_cast<uint64_t>(U32(p)) | static_cast<uint64_t>(U32(p + 4)) << 32;
}

// Where each revision keeps the fields read here.
struct Layout {
    size_t size;
    bool wide;  // 64-bit limits
    size_t bhard, bsoft, curspace;
};
constexpr Layout kRevision0 = {48, false, 16, 20, 24};
constexpr Layout kRevision1 = {72, true, 32, 40, 48};

enum Role : unsigned char { kUnseen, kTree, kData };

struct Walk {
    const unsigned char *data;
    // References must stay below this, which keeps every block access inside the buffer and every
    // index inside role.
    uint32_t limit;  // blocks that both the info and the file's size hold
    std::vector<unsigned char> role;
    std::vector<std::pair<uint32_t, uint32_t>> leaves;  // id -> data block, ascending by id

    // A tree block is referenced once; data blocks are shared by many ids.
    QuotaFileError Tree(uint32_t block, int depth, uint32_t prefix) {
        const unsigned char *refs = data + static_cast<size_t>(block) * kBlock;
        for (uint32_t i = 0; i < kBlock / 4; ++i) {
            const uint32_t ref = U32(refs + 4 * i);
            if (ref == 0) continue;
            if (ref >= limit) return QuotaFileError::kReference;
            // The path is the id, high byte first: indexes 0, 0, 3, 232 give 3 << 8 | 232 = 1000.
            const uint32_t id = prefix << 8 | i;
            if (depth < kDepth - 1) {
                // The role is set before descending, so a reference back to an ancestor, the root
                // included, is refused like any second reference.
                if (role[ref] != kUnseen) return QuotaFileError::kReference;
                role[ref] = kTree;
                QuotaFileError e = Tree(ref, depth + 1, id);
                if (e != QuotaFileError::kOk) return e;
            } else {
                if (role[ref] == kTree) return QuotaFileError::kReference;
                role[ref] = kData;
                // Indexes rise within a block and prefixes rise across blocks, so ids arrive
                // strictly ascending without a sort, and none occurs twice.
                leaves.emplace_back(id, ref);
            }
        }
        return QuotaFileError::kOk;
    }
};

bool Unused(const unsigned char *entry, size_t size) {
    return std::all_of(entry, entry + size, [](unsigned char c) { return c == 0; });
}

}  // namespace

const char *QuotaFileErrorText(QuotaFileError e) {
    switch (e) {
    case QuotaFileError::kOk: return "no error";
    case QuotaFileError::kShort: return "the file is too short";
    case QuotaFileError::kMagic: return "not a user quota file";
    case QuotaFileError::kVersion: return "an unknown revision of the quota file format";
    case QuotaFileError::kReference: return "a tree reference outside the file or to a block used otherwise";
    case QuotaFileError::kDataBlock: return "a data block whose entry count does not match its entries";
    case QuotaFileError::kInconsistent: return "entries and tree references do not match";
    }
    return "unknown error";
}

QuotaFileError ParseUserQuotaFile(const unsigned char *data, size_t size,
                                  std::vector<QuotaFileEntry> &out) {
    out.clear();
    if (size < (kRoot + 1) * kBlock) return QuotaFileError::kShort;
    if (U32(data) != kUserMagic) return QuotaFileError::kMagic;
    const uint32_t version = U32(data + 4);
    if (version > 1) return QuotaFileError::kVersion;
    const Layout &layout = version == 0 ? kRevision0 : kRevision1;

    Walk walk;
    walk.data = data;
    // The smaller count wins: a partial block at the end is dropped, and blocks past the declared
    // count are out of reach. The minimum is at most a 32-bit value, so the cast loses nothing.
    walk.limit = static_cast<uint32_t>(
        std::min<uint64_t>(U32(data + kInfoBlocks), size / kBlock));
    if (walk.limit <= kRoot) return QuotaFileError::kShort;
    walk.role.assign(walk.limit, kUnseen);
    walk.role[kRoot] = kTree;
    QuotaFileError e = walk.Tree(kRoot, 0, 0);
    if (e != QuotaFileError::kOk) return e;

    // Each data block once, in the order of the file.
    struct Found {
        QuotaFileEntry entry;
        uint32_t block;
    };
    std::vector<Found> found;
    found.reserve(walk.leaves.size());
    // 1008 bytes follow the block header: 14 entries of 72 bytes or 21 of 48, with no remainder.
    const size_t perBlock = (kBlock - kDataHeader) / layout.size;
    for (uint32_t b = 0; b < walk.limit; ++b) {
        if (walk.role[b] != kData) continue;
        const unsigned char *blk = data + static_cast<size_t>(b) * kBlock;
        size_t used = 0;
        for (size_t i = 0; i < perBlock; ++i) {
            const unsigned char *p = blk + kDataHeader + i * layout.size;
            // Only an entry that is zero throughout is free; id 0 counts as used once any other
            // byte of its entry is set.
            if (Unused(p, layout.size)) continue;
            ++used;
            QuotaFileEntry q;
            q.id = U32(p);
            q.bhardKB = layout.wide ? U64(p + layout.bhard) : U32(p + layout.bhard);
            q.bsoftKB = layout.wide ? U64(p + layout.bsoft) : U32(p + layout.bsoft);
            q.curspace = U64(p + layout.curspace);
            found.push_back(Found{q, b});
        }
        if (used != (static_cast<size_t>(blk[kDataEntries]) | static_cast<size_t>(blk[kDataEntries + 1]) << 8)) {
            return QuotaFileError::kDataBlock;
        }
    }

    // Every entry sits in the block its id's path leads to, and every path
    // leads to its entry.
    std::sort(found.begin(), found.end(),
              [](const Found &a, const Found &b) { return a.entry.id < b.entry.id; });
    // With equal counts and unique ids in leaves, the comparison by position below also catches an
    // id stored twice: some position must then differ.
    if (found.size() != walk.leaves.size()) return QuotaFileError::kInconsistent;
    for (size_t i = 0; i < found.size(); ++i) {
        if (found[i].entry.id != walk.leaves[i].first || found[i].block != walk.leaves[i].second) {
            return QuotaFileError::kInconsistent;
        }
    }
    out.reserve(found.size());
    for (const Found &f : found) out.push_back(f.entry);
    return QuotaFileError::kOk;
}

}  // namespace orvacli
