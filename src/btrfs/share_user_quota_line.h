// The lines of the btrfs tool's user quota listing ("usrquota show -n"), and
// the text an accepted line is kept as until the listing has been read.
//
// The tool's output is the share users' as much as ours (names and numbers in
// it follow what they did in the share), so it is read strictly: a number is
// digits only and in range, and a line that does not fit the room it gets is
// one bad line, never two.
//
// Text work on a stdio stream and on strings, with no other part of the
// library: the source unit can be compiled on its own into tests and fuzzers,
// which call these functions directly (the library does not export them).
#ifndef ORVA_BTRFS_SHARE_USER_QUOTA_LINE_H
#define ORVA_BTRFS_SHARE_USER_QUOTA_LINE_H

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace orva {
namespace btrfs {

// One user's line of the listing. uid is at most 4294967295 in every line
// that parsed.
struct UsrquotaLine {
    unsigned long uid;
    unsigned long long usedBytes;
    unsigned long long limitBytes;
};

// The room a line gets when it is read: at most kUsrquotaLineSize - 1
// characters of a line, its newline included, are kept.
constexpr size_t kUsrquotaLineSize = 128;

// The largest uid a line may carry.
constexpr unsigned long long kUsrquotaMaxUid = 4294967295ull;

enum class UsrquotaRead {
    kLine,     // buf holds a whole line (its newline kept, if it had one)
    kTooLong,  // buf holds the first 127 characters; the rest was read and dropped
    kEnd,      // end of the stream (or a read error): buf holds nothing of use
};

// Reads the next line of fp into buf (kUsrquotaLineSize bytes), terminated.
// A line of up to 127 characters before its newline (or the end of the
// stream) is a line; of a longer one the first 127 characters are kept and
// everything up to and including its newline is read and thrown away, so that
// its tail is never seen as a line of its own.
UsrquotaRead ReadUsrquotaLine(FILE *fp, char *buf);

// A decimal number of the listing: one or more of the digits 0 to 9 and
// nothing else (no sign, no blank, no base prefix), at most max. True with
// *pValue set; false (*pValue untouched) otherwise.
bool ParseUsrquotaNumber(std::string_view text, unsigned long long max,
                         unsigned long long *pValue);

// Parses one line: at least five fields separated by blanks (space, tab,
// newline, vertical tab, form feed, carriage return), the first and the fourth
// skipped whatever they hold, the second the uid (at most 4294967295), the
// third the bytes used, the fifth the limit in bytes, each a number as
// ParseUsrquotaNumber takes it; anything after the fifth field is ignored.
// True with *pLine filled; false (*pLine untouched) for a heading, an empty
// line, fewer fields, or a field where a number belongs that is not one.
// szLine is a NUL-terminated string.
bool ParseUsrquotaLine(const char *szLine, UsrquotaLine *pLine);

// The list text of an accepted line, "%lu %llu %llu" (uid, bytes used, limit in
// bytes), into szBuf of cbBuf bytes; kUsrquotaLineSize always suffices. False
// when it does not fit.
bool FormatUsrquotaItem(const UsrquotaLine &line, char *szBuf, size_t cbBuf);

// Reads a list text back: exactly three numbers separated by single spaces,
// in the ranges of a parsed line. False (*pLine untouched) otherwise.
bool ParseUsrquotaItem(const char *szItem, UsrquotaLine *pLine);

}  // namespace btrfs
}  // namespace orva

#endif
