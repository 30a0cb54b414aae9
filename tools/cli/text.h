// Text of the command-line tool: sizes as administrators write them, ids, and
// the escaping of names in every output format. Pure functions, no library
// calls, so that they can be tested on their own.
#ifndef ORVAQUOTA_CLI_TEXT_H
#define ORVAQUOTA_CLI_TEXT_H

#include <string>

namespace orvacli {

// Quotas from 2^44 MB (16E) on have no byte count of 64 bits.
constexpr unsigned long long kMaxQuotaMB = 1ULL << 44;
// The library hands a quota to a btrfs share as a 32-bit float of MB and
// writes the bytes of that float, so a quota that the float rounds up to
// 2^44 MB (from 2^44 MB - 512G on) reaches the share as no byte count of 64
// bits. The largest quota below that the float carries: 16777215T.
constexpr unsigned long long kMaxFloatQuotaMB = (1ULL << 44) - (1ULL << 20);
inline bool FitsLibraryFloat(unsigned long long mb) {
    return static_cast<float>(mb) <= static_cast<float>(kMaxFloatQuotaMB);
}

// The one grammar of sizes on the command line and in batch lines: a decimal
// number ("500", "1.5") and an optional unit, B (bytes) or K, M, G, T, P, E,
// powers of 1024, also written KiB, MiB, GiB, TiB, PiB, EiB; case does not
// matter. A bare number counts MB, in every command. "GB" and its kind are
// refused (powers of 1000 or of 1024, depending on who wrote them), as are a
// sign ("-5M": "a size cannot be negative"), blanks and anything after the
// unit.
extern const char kSizeUnits[];  // "B, K, M, G, T, P or E (or KiB ... EiB)", for messages
// The size in bytes (at most 10^20 * 2^60, so 128 bits); false with the
// reason in why when text is not a size or not a whole number of bytes.
bool ParseSize(const std::string &text, unsigned __int128 &bytes, std::string &why);
// A quota size in whole MB by that grammar ("500M", "2G", "1.5T", "500" is
// 500M), or "none"/"0" for no limit. A size that is not a whole number of MB
// ("1.3G", "100K"), or one of kMaxQuotaMB or more, is refused with the reason
// in why.
bool ParseSizeMB(const std::string &text, unsigned long long &mb, std::string &why);
// A byte count by the same grammar ("300M", "1.5G", "4096B", "4K"; "4096" is
// 4096M); at most 2^64 - 1.
bool ParseSizeBytes(const std::string &text, unsigned long long &bytes, std::string &why);

// A decimal id of 32 bits ("2001"); false for anything else.
bool ParseId(const std::string &text, unsigned int &id);

// One line of a batch: "name-or-id size", the two words apart by blanks,
// blanks allowed around them. kSkip for a blank line and for one whose first
// word starts with '#'; kMalformed for any other line that is not exactly two
// words, or that holds a NUL byte (a name goes on as a C string, which would
// end there, so that another user than the one shown would be set). id and
// size are written only for kChange.
enum class BatchLine { kSkip, kChange, kMalformed };
BatchLine ParseBatchLine(const std::string &line, std::string &id, std::string &size);

// A quota in MB as it is stored: "none" for 0, else ExactBytes of it
// ("500M", "1.5G", "2049M"), which ParseSizeMB reads back as the same value.
std::string HumanMB(unsigned long long mb);
// A byte count for people, rounded (usage): "0", "512B", "4K", "300M", "1.27G".
std::string HumanBytes(unsigned long long bytes);
// A byte count exactly, in the largest unit (B, K, M, G, T, P, E) that keeps
// it at 1 or more with at most two decimals: "0", "1023B", "100K", "1.5G",
// "2049M". ParseSizeBytes reads it back as the same value.
std::string ExactBytes(unsigned __int128 bytes);

// "1 user", "2 users": a count with its noun, in the plural unless it is 1.
std::string Count(unsigned long long n, const std::string &noun);
// The exact byte count of a quota in MB, in decimal; it may pass 64 bits.
std::string MBInBytes(unsigned long long mb);

// A JSON string literal of text, quotes included. Bytes that are not valid
// UTF-8 become U+FFFD, so the output always parses; control characters, C1
// (U+0080..U+009F) included, are written as \u escapes.
std::string JsonString(const std::string &text);
// A field of tab-separated output: backslash, tab, newline and carriage return
// are written as \\, \t, \n, \r, other controls as \xHH (each byte): C0
// controls and DEL, C1 controls (U+0080..U+009F) in their UTF-8 form, and the
// single bytes 0x80..0x9F that are not part of valid UTF-8.
std::string TsvField(const std::string &text);
// A label value of the text exposition format, quotes excluded: backslash,
// double quote and newline are written as \\, \", \n; bytes that are not valid
// UTF-8 become U+FFFD.
std::string MetricLabel(const std::string &text);
// Text for a table cell or a message meant to be read by people: every control
// as \xHH (each byte; C0, DEL and C1 as for TsvField) so that a name cannot
// break the layout or move the cursor. Its output has no control left, so
// escaping it again changes nothing.
std::string TableCell(const std::string &text);

// Text for an HTML page, in an element or a quoted attribute value: controls
// as TableCell writes them (\xHH, visible), bytes that are not UTF-8 as
// U+FFFD, and &, <, >, " and ' as character references, so that no name can
// become markup ("<script>" stays text).
std::string HtmlText(const std::string &text);

}  // namespace orvacli

#endif
