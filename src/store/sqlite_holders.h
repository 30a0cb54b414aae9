// SQLite connections and statements, held by the library's one holder
// (orva_holders.h): released on every way out, errno kept intact.
#ifndef ORVA_STORE_SQLITE_HOLDERS_H
#define ORVA_STORE_SQLITE_HOLDERS_H

#include <sqlite3.h>

#include "orva_holders.h"

namespace orva {

// A connection. sqlite3_close_v2 is used so that a statement still alive
// elsewhere cannot keep the connection from going away (it is then released
// together with the last statement). For sqlite3_open_v2 pass out(): the
// connection it hands out also when it fails is then the holder's.
using SqliteDb = Owned<sqlite3, sqlite3_close_v2>;

// A prepared statement, finalized when the holder goes. For sqlite3_prepare_v2
// pass out(): a statement prepared before is finalized first.
using SqliteStmt = Owned<sqlite3_stmt, sqlite3_finalize>;

}  // namespace orva

#endif
