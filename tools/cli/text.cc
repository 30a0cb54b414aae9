#include "cli/text.h"

#include <stdio.h>
#include <string.h>

#include <cctype>
#include <vector>

namespace orvacli {

const char kSizeUnits[] = "B, K, M, G, T, P or E, or KiB to EiB: powers of 1024";

namespace {

// The unit of a size: its power of 1024 (-2 for MB, the unit of a bare
// number; B is 0, K 1, M 2 ... E 6). Case does not matter; "KiB" ... "EiB"
// are the same as K ... E. False for anything else, "GB" and its kind
// included: whether they mean powers of 1000 or 1024 depends on who wrote
// them, and the difference is 7% at G.
bool UnitPower(const std::string &unit, unsigned &power) {
    static const char kLetters[] = "BKMGTPE";
    std::string u;
    for (char c : unit) u += static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (u.empty()) {
        power = 2;
        return true;
    }
    const char *p = u.size() == 1 || (u.size() == 3 && u[0] != 'B' && u.compare(1, 2, "IB") == 0)
                        ? strchr(kLetters, u[0])
                        : nullptr;
    if (p == nullptr) return false;
    power = static_cast<unsigned>(p - kLetters);
    return true;
}

}  // namespace

bool ParseSize(const std::string &text, unsigned __int128 &bytes, std::string &why) {
    if (!text.empty() && text[0] == '-') {
        why = "a size cannot be negative";
        return false;
    }
    size_t i = 0;
    unsigned __int128 whole = 0, frac = 0, fracScale = 1;
    size_t intDigits = 0, fracDigits = 0;
    while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) {
        if (++intDigits > 20) break;
        whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
        ++i;
    }
    bool point = i < text.size() && text[i] == '.';
    if (point) {
        ++i;
        while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) {
            if (++fracDigits > 18) break;
            frac = frac * 10 + static_cast<unsigned>(text[i] - '0');
            fracScale *= 10;
            ++i;
        }
    }
    if (intDigits == 0 || (point && fracDigits == 0)) {
        why = "a size is a number with an optional unit, such as 500M, 2G, 1.5T or none";
        return false;
    }
    if (intDigits > 20 || fracDigits > 18) {
        why = "too many digits";
        return false;
    }
    unsigned power = 0;
    if (!UnitPower(text.substr(i), power)) {
        why = "unknown unit '" + text.substr(i) + "' (use " + kSizeUnits + ")";
        return false;
    }
    unsigned __int128 factor = 1;
    for (unsigned k = 0; k < power; ++k) factor *= 1024;
    // Whole part and fraction scaled apart, so that neither product passes
    // 128 bits: below 10^20 times at most 2^60, below 10^18 times at most 2^60.
    unsigned __int128 fracScaled = frac * factor;
    if (fracScaled % fracScale != 0) {
        why = "not a whole number of bytes";
        return false;
    }
    bytes = whole * factor + fracScaled / fracScale;
    return true;
}

namespace {

std::string Human(unsigned long long value, const char *const *units, int nUnits) {
    int k = 0;
    unsigned long long scale = 1;
    while (k + 1 < nUnits && value / scale >= 1024) {
        scale *= 1024;
        ++k;
    }
    char buf[64];
    if (value % scale == 0) {
        snprintf(buf, sizeof buf, "%llu%s", value / scale, units[k]);
        return buf;
    }
    snprintf(buf, sizeof buf, "%.2f", static_cast<double>(value) / static_cast<double>(scale));
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s + units[k];
}

// Length of the valid UTF-8 sequence at s[i], or 0 when there is none.
size_t Utf8Length(const std::string &s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    unsigned int cp;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF are invalid.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return n;
}

void AppendHex(std::string &out, unsigned char c) {
    char buf[8];
    snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
}

// Whether the valid UTF-8 sequence of n bytes at s[i] is a C1 control
// (U+0080..U+009F, written C2 80..C2 9F): a terminal reads U+009B as the
// start of a control sequence as it reads ESC [.
bool IsC1(const std::string &s, size_t i, size_t n) {
    return n == 2 && static_cast<unsigned char>(s[i]) == 0xC2 &&
           static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

// text with every control written as \xHH, byte by byte: C0 controls and DEL,
// C1 controls in their UTF-8 form, and a single byte 0x80..0x9F that is not
// part of valid UTF-8 (a terminal of 8-bit controls takes 0x9B for CSI).
// Other characters beyond ASCII, and other bytes that are not UTF-8, are kept.
// special(c, out) sees each ASCII byte first and returns true when it wrote
// the byte in a form of its own.
template <typename Special>
std::string EscapeControls(const std::string &text, Special special) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = Utf8Length(text, i);
        if (n == 1) {
            if (special(c, out)) {
            } else if (c < 0x20 || c == 0x7F) {
                AppendHex(out, c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
        } else if (n == 0) {
            if (c <= 0x9F) {
                AppendHex(out, c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
        } else if (IsC1(text, i, n)) {
            AppendHex(out, c);
            AppendHex(out, static_cast<unsigned char>(text[i + 1]));
            i += n;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

}  // namespace

bool ParseSizeMB(const std::string &text, unsigned long long &mb, std::string &why) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (lower == "none") {
        mb = 0;
        return true;
    }
    unsigned __int128 bytes = 0;
    const bool whole = ParseSize(text, bytes, why);
    if (!whole && why != "not a whole number of bytes") return false;
    if (!whole || bytes % 1048576 != 0) {
        why = "not a whole number of MB";
        return false;
    }
    // The filesystems take the limit in bytes, in 64 bits.
    if ((bytes >> 20) >= kMaxQuotaMB) {
        why = "too large (the limit in bytes must stay below 16E)";
        return false;
    }
    mb = static_cast<unsigned long long>(bytes >> 20);
    return true;
}

bool ParseSizeBytes(const std::string &text, unsigned long long &bytes, std::string &why) {
    unsigned __int128 value = 0;
    if (!ParseSize(text, value, why)) return false;
    if (value > static_cast<unsigned __int128>(~0ULL)) {
        why = "too large";
        return false;
    }
    bytes = static_cast<unsigned long long>(value);
    return true;
}

bool ParseId(const std::string &text, unsigned int &id) {
    if (text.empty() || text.size() > 10) return false;
    unsigned long long v = 0;
    for (char c : text) {
        if (!isdigit(static_cast<unsigned char>(c))) return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    id = static_cast<unsigned int>(v);
    return true;
}

BatchLine ParseBatchLine(const std::string &line, std::string &id, std::string &size) {
    std::vector<std::string> words;
    for (size_t i = 0; i < line.size() && words.size() < 3;) {
        // The blanks of the C locale, as a stream takes them.
        while (i < line.size() && isspace(static_cast<unsigned char>(line[i]))) ++i;
        size_t start = i;
        while (i < line.size() && !isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    if (words.empty() || words[0][0] == '#') return BatchLine::kSkip;
    if (words.size() != 2 || line.find('\0') != std::string::npos) return BatchLine::kMalformed;
    id = words[0];
    size = words[1];
    return BatchLine::kChange;
}

std::string HumanMB(unsigned long long mb) {
    if (mb == 0) return "none";
    return ExactBytes(static_cast<unsigned __int128>(mb) << 20);
}

std::string HumanBytes(unsigned long long bytes) {
    static const char *const kUnits[] = {"B", "K", "M", "G", "T", "P", "E"};
    if (bytes == 0) return "0";
    return Human(bytes, kUnits, 7);
}

std::string ExactBytes(unsigned __int128 bytes) {
    static const char kUnits[] = "BKMGTPE";
    if (bytes == 0) return "0";
    // The largest unit in which the value is 1 or more and has at most two
    // decimals, exactly: 1.5G, 1.25G, 2049M, 1000K, 1023B.
    unsigned k = 0;
    unsigned __int128 scale = 1;
    while (k + 1 < 7 && bytes / (scale * 1024) >= 1 && (bytes * 100) % (scale * 1024) == 0) {
        scale *= 1024;
        ++k;
    }
    const unsigned __int128 whole = bytes / scale;
    const unsigned hundredths = static_cast<unsigned>(bytes % scale * 100 / scale);
    std::string digits;
    unsigned __int128 w = whole;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(w % 10)));
        w /= 10;
    } while (w != 0);
    if (hundredths != 0) {
        digits += '.';
        digits += static_cast<char>('0' + hundredths / 10);
        if (hundredths % 10 != 0) digits += static_cast<char>('0' + hundredths % 10);
    }
    return digits + kUnits[k];
}

std::string Count(unsigned long long n, const std::string &noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string MBInBytes(unsigned long long mb) {
    unsigned __int128 bytes = static_cast<unsigned __int128>(mb) << 20;
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(bytes % 10)));
        bytes /= 10;
    } while (bytes != 0);
    return digits;
}

std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = Utf8Length(text, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (IsC1(text, i, n)) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
            out += buf;
            i += n;
            continue;
        }
        if (n > 1) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    return out + "\"";
}

std::string TsvField(const std::string &text) {
    return EscapeControls(text, [](unsigned char c, std::string &out) {
        switch (c) {
        case '\\': out += "\\\\"; return true;
        case '\t': out += "\\t"; return true;
        case '\n': out += "\\n"; return true;
        case '\r': out += "\\r"; return true;
        default: return false;
        }
    });
}

std::string MetricLabel(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        size_t n = Utf8Length(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            ++i;
            continue;
        }
        // A sequence of several bytes is a character beyond ASCII, kept as it is.
        char c = n == 1 ? text[i] : '\0';
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        default: out.append(text, i, n);
        }
        i += n;
    }
    return out;
}

std::string TableCell(const std::string &text) {
    return EscapeControls(text, [](unsigned char, std::string &) { return false; });
}

std::string HtmlText(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = Utf8Length(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            ++i;
            continue;
        }
        if (IsC1(text, i, n)) {
            AppendHex(out, c);
            AppendHex(out, static_cast<unsigned char>(text[i + 1]));
        } else if (n > 1) {
            out.append(text, i, n);
        } else if (c < 0x20 || c == 0x7F) {
            AppendHex(out, c);
        } else {
            switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += static_cast<char>(c);
            }
        }
        i += n;
    }
    return out;
}

}  // namespace orvacli
