// Binding ids and quotas to the named parameters of the store's statements.
#ifndef ORVA_STORE_STORE_BIND_H
#define ORVA_STORE_STORE_BIND_H

#include <sqlite3.h>

namespace orva {

// Where a named parameter was bound: its index (0 when the statement has no
// parameter of that name) and the result of the bind (0 when nothing was bound
// because the index was missing).
struct NamedBind {
    int idx;
    int err;
    bool ok() const { return idx != 0 && err == SQLITE_OK; }
};

// Binds value as a 64-bit integer to the parameter called name. Ids are passed
// in as unsigned int, so they arrive here zero-extended: uid 4294967295 is
// stored as that number, never as -1. Ids and quotas always go in through
// parameters, never into the SQL text.
inline NamedBind BindNamedInt64(sqlite3_stmt *stmt, const char *name, sqlite3_int64 value) {
    NamedBind b{sqlite3_bind_parameter_index(stmt, name), 0};
    if (b.idx != 0) b.err = sqlite3_bind_int64(stmt, b.idx, value);
    return b;
}

}  // namespace orva

#endif
