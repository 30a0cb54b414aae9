// Seams in front of SQLite, fchown/fchmod and the platform's share look-ups, in
// the test binaries that link them. The test binary exports its definitions, so
// the library's calls bind here first and go on to the real function unless a
// fault is armed. They show what no healthy store or root process ever does:
// a connection that will not close, a parameter that cannot be bound, an owner
// that cannot be set, a share record that cannot be had. Every fault stays
// armed until ResetStoreSeams.
#ifndef ORVA_TESTS_STORE_STORE_SEAM_H
#define ORVA_TESTS_STORE_STORE_SEAM_H

#include <sqlite3.h>

#include <string>
#include <vector>

namespace storetest {

// One sqlite3_open_v2 call of this process.
struct OpenCall {
    std::string path;  // the file the name stands for (store_names.h)
    int flags;
    std::string vfs;   // the VFS argument, empty when it was null
};
// The calls since the last ResetStoreSeams, oldest first.
std::vector<OpenCall> OpenCalls();
// Opens of path (the file a name stands for) go through (so the file comes into being as SQLite makes it)
// and are then reported as SQLITE_CANTOPEN, the connection handed out.
void FailOpenOf(const std::string &path);

// The last busy timeout set on conn since it was opened, -1 when none.
int BusyTimeoutOf(sqlite3 *conn);

// sqlite3_close_v2 of conn answers SQLITE_BUSY and leaves it open.
void FailCloseOf(sqlite3 *conn);

// sqlite3_bind_parameter_index finds no parameter of this name.
void HideParameter(const std::string &name);
// sqlite3_bind_int64 of this value answers err and binds nothing.
void FailBindOf(sqlite3_int64 value, int err);

// fchown and fchmod fail with errno err.
void FailOwnerAndMode(int err);
// Once sqlite3_open_v2 of path has made its file, the file is moved aside (to
// path + ".made") and a symbolic link to target takes its name: a user who
// swaps a link in while the store is being made.
void SwapForLinkAfterOpen(const std::string &path, const std::string &target);

// Once sqlite3_open_v2 of a file in dir has made its file, dir is moved aside
// (to dir + ".made") and a symbolic link to target takes its name: a user who
// swaps the metadata directory for a link while the store is being made.
void SwapDirectoryForLinkAfterOpen(const std::string &dir, const std::string &target);

// ORVAShareGet and ORVAShareAlloc fail, with code in the platform error state.
void FailShareGet(int code);
void FailShareAlloc(int code);

void ResetStoreSeams();

}  // namespace storetest

#endif
