// The btrfs tool's user quota listing: the bytes are read as the lister reads
// them, line by line into the room a line gets; each line is parsed, and an
// accepted line is written as its list text and read back to the same numbers.
// A line too long for its room is one line, never more: as many reads come
// back as the bytes hold lines.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <climits>
#include <string>

#include "btrfs/share_user_quota_line.h"

using orva::btrfs::FormatUsrquotaItem;
using orva::btrfs::kUsrquotaLineSize;
using orva::btrfs::kUsrquotaMaxUid;
using orva::btrfs::ParseUsrquotaItem;
using orva::btrfs::ParseUsrquotaLine;
using orva::btrfs::ParseUsrquotaNumber;
using orva::btrfs::ReadUsrquotaLine;
using orva::btrfs::UsrquotaLine;
using orva::btrfs::UsrquotaRead;

namespace {

void Check(bool ok) {
    if (!ok) abort();
}

void OneLine(const char *line) {
    UsrquotaLine parsed{1, 2, 3};
    const UsrquotaLine before = parsed;
    if (!ParseUsrquotaLine(line, &parsed)) {
        // A refused line leaves the record untouched.
        Check(memcmp(&parsed, &before, sizeof(parsed)) == 0);
        return;
    }
    Check(parsed.uid <= kUsrquotaMaxUid);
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

// The number parser against a plain reading of the same text: accepted
// exactly when it is one to twenty digits whose value fits, and then that
// value.
void OneNumber(const std::string &text) {
    const std::string head = text.substr(0, 24);
    unsigned long long value = 7;
    const bool ok = ParseUsrquotaNumber(head, ULLONG_MAX, &value);
    const bool digits = !head.empty() && std::all_of(head.begin(), head.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    if (!digits) {
        Check(!ok && value == 7);
        return;
    }
    const size_t nonZero = head.find_first_not_of('0');
    const std::string significant = nonZero == std::string::npos ? "0" : head.substr(nonZero);
    const bool fits = significant.size() < 20 ||
                      (significant.size() == 20 && significant <= "18446744073709551615");
    Check(ok == fits);
    if (ok) Check(std::to_string(value) == significant);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    OneNumber(text);
    if (size > 0) {
        size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
        if (text.back() != '\n') ++lines;
        FILE *fp = fmemopen(&text[0], text.size(), "r");
        Check(fp != nullptr);
        size_t reads = 0;
        char buf[kUsrquotaLineSize];
        for (;;) {
            const UsrquotaRead read = ReadUsrquotaLine(fp, buf);
            if (read == UsrquotaRead::kEnd) break;
            ++reads;
            Check(memchr(buf, '\0', sizeof(buf)) != nullptr);
            if (read == UsrquotaRead::kLine) OneLine(buf);
        }
        fclose(fp);
        Check(reads == lines);
    }
    std::string item(text.c_str());
    UsrquotaLine parsed{};
    ParseUsrquotaItem(item.c_str(), &parsed);
    return 0;
}
