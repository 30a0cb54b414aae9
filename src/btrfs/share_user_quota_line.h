// The lines of the btrfs tool's user quota listing ("usrquota show -n"), and
// the text an accepted line is kept as until the listing has been read.
//
// Pure text work, with no I/O and no other part of the library: the source unit
// can be compiled on its own into tests and fuzzers, which call these functions
// directly (the library does not export them).
#ifndef ORVA_BTRFS_SHARE_USER_QUOTA_LINE_H
#define ORVA_BTRFS_SHARE_USER_QUOTA_LINE_H

#include <cstddef>

namespace orva {
namespace btrfs {

// One user's line of the listing.
struct UsrquotaLine {
    unsigned long uid;
    unsigned long long usedBytes;
    unsigned long long limitBytes;
};

// The room a line gets when it is read: a longer line arrives in pieces, each
// of them handled as a line of its own.
constexpr size_t kUsrquotaLineSize = 128;

// Parses one line (or piece of a line) as the format "%*s %lu %llu %*s %llu"
// does: at least five blank-separated fields, the first and the fourth
// skipped whatever they hold, the second the uid, the third the bytes used,
// the fifth the limit in bytes, in decimal as sscanf reads them; anything after
// the fifth field is ignored. True with *pLine filled when all three numbers
// were read; false (*pLine untouched) for a heading, an empty line, fewer
// fields, or a word where a number belongs. szLine is a NUL-terminated string.
bool ParseUsrquotaLine(const char *szLine, UsrquotaLine *pLine);

// The list text of an accepted line, "%lu %llu %llu" (uid, bytes used, limit in
// bytes), into szBuf of cbBuf bytes; kUsrquotaLineSize always suffices. False
// when it does not fit.
bool FormatUsrquotaItem(const UsrquotaLine &line, char *szBuf, size_t cbBuf);

// Reads a list text back; false when it is not three numbers.
bool ParseUsrquotaItem(const char *szItem, UsrquotaLine *pLine);

}  // namespace btrfs
}  // namespace orva

#endif
