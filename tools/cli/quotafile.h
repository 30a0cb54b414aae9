// The kernel's user quota file of an ext volume ("aquota.user", the tree
// format of vfsv0 files), read from its bytes: no I/O here, so that every
// check can be tried on a file built in memory.
#ifndef ORVAQUOTA_CLI_QUOTAFILE_H
#define ORVAQUOTA_CLI_QUOTAFILE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace orvacli {

// One used entry of the file: block limits in KB, usage in bytes.
struct QuotaFileEntry {
    uint32_t id;
    uint64_t bhardKB;
    uint64_t bsoftKB;
    uint64_t curspace;
};

// Why a file was not taken; anything but kOk means the caller asks the
// kernel instead.
enum class QuotaFileError {
    kOk,
    kShort,          // shorter than its header block and the tree's root
    kMagic,          // not a user quota file of the tree format
    kVersion,        // a revision of the format this reader does not know
    kReference,      // a tree reference outside the file, or to a block already used otherwise
    kDataBlock,      // a data block whose entry count does not match its entries
    kInconsistent,   // an entry without its tree reference, or the other way round, or twice
};
const char *QuotaFileErrorText(QuotaFileError e);

// Every used entry of the file in `data`, ascending by id. Revision 1 holds
// 64-bit limits in entries of 72 bytes, revision 0 (what "quotacheck -F vfsv0"
// writes) 32-bit limits in entries of 48 bytes; both share the header, the
// tree and the data block header. On any error `out` is left empty.
QuotaFileError ParseUserQuotaFile(const unsigned char *data, size_t size,
                                  std::vector<QuotaFileEntry> &out);

}  // namespace orvacli

#endif
