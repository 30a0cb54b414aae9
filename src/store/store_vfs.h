// The SQLite VFS that store connections use: the default one, except that a
// store is opened through a directory descriptor the library holds rather than
// by the path of a directory that share users can rename or replace.
//
// SQLite names every file of a connection (the database, its rollback journal)
// after the name it was opened with, and opens each of them by that name when
// it needs it. A store connection is therefore opened with the name
// "/proc/thread-self/fd/<N>/<file>", where N is a descriptor of the store's
// directory: each open, create and unlink that SQLite makes goes through the
// very directory that was checked, whatever happens to its path afterwards.
// The directory descriptor belongs to the connection from then on and is
// closed with its database file.
#ifndef ORVA_STORE_STORE_VFS_H
#define ORVA_STORE_STORE_VFS_H

#include <sqlite3.h>

#include <string>

namespace orva {

// The registered name of the store VFS, or null (with errno EIO) when it
// cannot be registered. Registered on first use, once per process.
const char *StoreVfsName();

// The name under which SQLite reaches file in the directory dirFd.
std::string NameInHeldDirectory(int dirFd, const char *file);

// Hands dirFd to the main database file of db, which was opened with the store
// VFS under a name from NameInHeldDirectory(dirFd, ...): it is closed when that
// file is. False when db's main file is not one of the store VFS; dirFd then
// stays the caller's.
bool GiveDirectoryToConnection(sqlite3 *db, int dirFd);

}  // namespace orva

#endif
