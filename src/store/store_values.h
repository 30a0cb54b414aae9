// Reading ids and quotas out of store rows. A store file is outside input:
// a column may hold any type and any 64-bit value, whatever its declared type.
// An id is a number in 0..4294967295 and a quota a number of MB that is not
// negative; anything else is never cut or cast into one.
#ifndef ORVA_STORE_STORE_VALUES_H
#define ORVA_STORE_STORE_VALUES_H

#include <sqlite3.h>
#include <stdio.h>

#include <limits>

namespace orva {

// The id in column col, when it is an integer that a uid or gid can be.
inline bool StoredId(sqlite3_stmt *stmt, int col, unsigned int *id) {
    if (sqlite3_column_type(stmt, col) != SQLITE_INTEGER) return false;
    const sqlite3_int64 v = sqlite3_column_int64(stmt, col);
    if (v < 0 || v > static_cast<sqlite3_int64>(std::numeric_limits<unsigned int>::max())) {
        return false;
    }
    *id = static_cast<unsigned int>(v);
    return true;
}

// The quota in column col, when it is an integer that is not negative.
inline bool StoredQuota(sqlite3_stmt *stmt, int col, unsigned long long *quota) {
    if (sqlite3_column_type(stmt, col) != SQLITE_INTEGER) return false;
    const sqlite3_int64 v = sqlite3_column_int64(stmt, col);
    if (v < 0) return false;
    *quota = static_cast<unsigned long long>(v);
    return true;
}

// What column col holds, for a log line: an integer as its number, anything
// else by its type only, so that no text from the file reaches the log.
struct StoredValueText {
    char text[24];
};
inline StoredValueText DescribeStored(sqlite3_stmt *stmt, int col) {
    StoredValueText d{};
    switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
        snprintf(d.text, sizeof(d.text), "%lld", static_cast<long long>(sqlite3_column_int64(stmt, col)));
        break;
    case SQLITE_FLOAT: snprintf(d.text, sizeof(d.text), "%s", "(real)"); break;
    case SQLITE_TEXT: snprintf(d.text, sizeof(d.text), "%s", "(text)"); break;
    case SQLITE_BLOB: snprintf(d.text, sizeof(d.text), "%s", "(blob)"); break;
    default: snprintf(d.text, sizeof(d.text), "%s", "(null)"); break;
    }
    return d;
}

}  // namespace orva

#endif
