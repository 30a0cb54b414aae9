// The tool's reader of the kernel's user quota file (aquota.user, which sits
// on a volume): the bytes are taken as a whole file. Nothing may crash, read
// out of bounds or loop; a refused file leaves no entry, an accepted one
// gives each id once, ascending.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "cli/quotafile.h"

using orvacli::ParseUserQuotaFile;
using orvacli::QuotaFileEntry;
using orvacli::QuotaFileError;
using orvacli::QuotaFileErrorText;

namespace {

void Check(bool ok) {
    if (!ok) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Whatever the caller held before is replaced.
    std::vector<QuotaFileEntry> entries(3, QuotaFileEntry{7, 7, 7, 7});
    const QuotaFileError e = ParseUserQuotaFile(data, size, entries);
    Check(QuotaFileErrorText(e) != nullptr);
    if (e != QuotaFileError::kOk) {
        Check(entries.empty());
        return 0;
    }
    for (size_t i = 1; i < entries.size(); ++i) Check(entries[i - 1].id < entries[i].id);
    // Entries fill at least 48 bytes each of a 1024-byte data block past its
    // header, and a file of n blocks has fewer than n data blocks.
    Check(entries.size() <= (size / 1024) * ((1024 - 16) / 48));
    return 0;
}
