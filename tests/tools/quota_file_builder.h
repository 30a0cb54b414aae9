// A user quota file of the tree format built from its entries, as the kernel
// lays it out, for the tests of its reader and of the tool that reads it.
#ifndef ORVAQUOTA_TESTS_TOOLS_QUOTA_FILE_BUILDER_H
#define ORVAQUOTA_TESTS_TOOLS_QUOTA_FILE_BUILDER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "cli/quotafile.h"

namespace orvacli {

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

}  // namespace orvacli

#endif
