// The btrfs tool's user quota listing: the bytes are cut into lines (and into
// pieces of the room a line gets when it is read), each parsed; an accepted
// line is written as its list text and read back to the same numbers.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "btrfs/share_user_quota_line.h"

using orva::btrfs::FormatUsrquotaItem;
using orva::btrfs::kUsrquotaLineSize;
using orva::btrfs::ParseUsrquotaItem;
using orva::btrfs::ParseUsrquotaLine;
using orva::btrfs::UsrquotaLine;

namespace {

void Check(bool ok) {
    if (!ok) abort();
}

void OneLine(const std::string &line) {
    UsrquotaLine parsed{1, 2, 3};
    const UsrquotaLine before = parsed;
    if (!ParseUsrquotaLine(line.c_str(), &parsed)) {
        // A refused line leaves the record untouched.
        Check(memcmp(&parsed, &before, sizeof(parsed)) == 0);
        return;
    }
    char item[kUsrquotaLineSize];
    Check(FormatUsrquotaItem(parsed, item, sizeof(item)));
    UsrquotaLine back{};
    Check(ParseUsrquotaItem(item, &back));
    Check(back.uid == parsed.uid && back.usedBytes == parsed.usedBytes &&
          back.limitBytes == parsed.limitBytes);
    // Too small a buffer is refused, never overrun.
    char tiny[4];
    FormatUsrquotaItem(parsed, tiny, sizeof(tiny));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // A NUL inside ends the line as it would for the reader.
        std::string line = text.substr(start, end - start).c_str();
        // Lines longer than the reader's room arrive in pieces.
        for (size_t i = 0; i < line.size() || i == 0; i += kUsrquotaLineSize - 1) {
            OneLine(line.substr(i, kUsrquotaLineSize - 1));
        }
        start = end + 1;
    }
    std::string item(text.c_str());
    UsrquotaLine parsed{};
    ParseUsrquotaItem(item.c_str(), &parsed);
    return 0;
}
