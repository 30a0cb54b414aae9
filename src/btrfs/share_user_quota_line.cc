#include "btrfs/share_user_quota_line.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace orva {
namespace btrfs {

namespace {

// The blanks that separate fields: those of the "C" locale, whatever locale
// the calling process runs in.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The next field of text from *pos on, blanks before it skipped; empty at the
// end of the text. *pos is left just after the field.
std::string_view NextField(std::string_view text, size_t *pos) {
    size_t i = *pos;
    while (i < text.size() && IsBlank(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    *pos = i;
    return text.substr(start, i - start);
}

}  // namespace

UsrquotaRead ReadUsrquotaLine(FILE *fp, char *buf) {
    // A mark in the last byte tells whether fgets filled the buffer: it writes
    // its terminator there only then. strlen cannot tell, a NUL in the line
    // would cut it short.
    buf[kUsrquotaLineSize - 1] = 'x';
    if (fgets(buf, static_cast<int>(kUsrquotaLineSize), fp) == nullptr) return UsrquotaRead::kEnd;
    if (buf[kUsrquotaLineSize - 1] != '\0' || buf[kUsrquotaLineSize - 2] == '\n') {
        return UsrquotaRead::kLine;
    }
    // 127 characters and no newline yet: the line ends here only if the
    // stream ends or its newline comes next.
    int c = getc(fp);
    if (c == EOF || c == '\n') return UsrquotaRead::kLine;
    while (c != EOF && c != '\n') c = getc(fp);
    return UsrquotaRead::kTooLong;
}

bool ParseUsrquotaNumber(std::string_view text, unsigned long long max,
                         unsigned long long *pValue) {
    if (text.empty()) return false;
    unsigned long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // value * 10 + digit > max, asked without overflowing.
        if (digit > max || value > (max - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *pValue = value;
    return true;
}

bool ParseUsrquotaLine(const char *szLine, UsrquotaLine *pLine) {
    const std::string_view text(szLine);
    size_t pos = 0;
    std::string_view fields[5];
    for (std::string_view &field : fields) {
        field = NextField(text, &pos);
        if (field.empty()) return false;
    }
    unsigned long long uid = 0;
    UsrquotaLine parsed{};
    if (!ParseUsrquotaNumber(fields[1], kUsrquotaMaxUid, &uid) ||
        !ParseUsrquotaNumber(fields[2], ULLONG_MAX, &parsed.usedBytes) ||
        !ParseUsrquotaNumber(fields[4], ULLONG_MAX, &parsed.limitBytes)) {
        return false;
    }
    // In range: checked above.
    parsed.uid = static_cast<unsigned long>(uid);
    *pLine = parsed;
    return true;
}

bool FormatUsrquotaItem(const UsrquotaLine &line, char *szBuf, size_t cbBuf) {
    const int n = snprintf(szBuf, cbBuf, "%lu %llu %llu", line.uid, line.usedBytes,
                           line.limitBytes);
    return n >= 0 && static_cast<size_t>(n) < cbBuf;
}

bool ParseUsrquotaItem(const char *szItem, UsrquotaLine *pLine) {
    const std::string_view text(szItem);
    const size_t first = text.find(' ');
    const size_t second = first == std::string_view::npos ? first : text.find(' ', first + 1);
    if (second == std::string_view::npos) return false;
    unsigned long long uid = 0;
    UsrquotaLine parsed{};
    if (!ParseUsrquotaNumber(text.substr(0, first), kUsrquotaMaxUid, &uid) ||
        !ParseUsrquotaNumber(text.substr(first + 1, second - first - 1), ULLONG_MAX,
                             &parsed.usedBytes) ||
        !ParseUsrquotaNumber(text.substr(second + 1), ULLONG_MAX, &parsed.limitBytes)) {
        return false;
    }
    parsed.uid = static_cast<unsigned long>(uid);
    *pLine = parsed;
    return true;
}

}  // namespace btrfs
}  // namespace orva
