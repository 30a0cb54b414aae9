// Faults of the store tests, set as answers of the libc seam (SQLite,
// fchown/fchmod) and the platform seam (share look-ups, group lists): link
// orva_libc_seam and orva_platform_seam. They show what no healthy store or
// root process ever does: a connection that will not close, a parameter that
// cannot be bound, an owner that cannot be set, a share record that cannot be
// had, a group list entry the platform never writes. Every fault stays armed
// until ResetStoreFaults; calls without a fault go on to the real function.
#ifndef ORVA_TESTS_STORE_STORE_FAULTS_H
#define ORVA_TESTS_STORE_STORE_FAULTS_H

#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

namespace storetest {

// One sqlite3_open_v2 call of this process.
struct OpenCall {
    std::string path;  // the file the name stands for (store_names.h)
    int flags;
    std::string vfs;   // the VFS argument, empty when it was null
};
// The calls since the last ResetStoreFaults, oldest first.
std::vector<OpenCall> OpenCalls();
// Opens of path (the file a name stands for) go through (so the file comes into being as SQLite makes it)
// and are then reported as SQLITE_CANTOPEN, the connection handed out.
void FailOpenOf(const std::string &path);

// The last busy timeout set on conn since it was opened, -1 when none.
int BusyTimeoutOf(sqlite3 *conn);

// sqlite3_close_v2 of conn answers SQLITE_BUSY and leaves it open.
void FailCloseOf(sqlite3 *conn);

// The next sqlite3_close_v2 of a connection on the file path (the file a name
// stands for) answers SQLITE_BUSY and leaves it open; the close after it goes
// through.
void FailNextCloseOfFile(const std::string &path);
// After the next close of a connection on the file path, step runs, once:
// a user who acts between the library's close and its next step.
void AfterNextCloseOf(const std::string &path, std::function<void()> step);
// Whether that step is still to run.
bool CloseStepPending();

// unlinkat of the file path (relative to its directory's descriptor or not)
// fails with EBUSY (kRefuse), or removes the file and leaves a directory in
// its place, which no store can be opened on (kReplaceByDirectory).
enum class UnlinkFault { kRefuse, kReplaceByDirectory };
void FailUnlinkOf(const std::string &path, UnlinkFault fault);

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

// The next sqlite3_open_v2 of path first removes the file: another process
// that removes the store (a share clean) between the library's look at the
// file and SQLite's open.
void RemoveBeforeOpen(const std::string &path);

// ORVAShareGet and ORVAShareAlloc fail, with code in the platform error state.
void FailShareGet(int code);
void FailShareAlloc(int code);

// The platform's OLIBGroupInfoListGet builds a user's group list from the
// system's numeric gids, so it never hands out an entry that does not begin
// with digits; the library must still read such an entry (as gid 0). While
// entries are set, every user's list is exactly those texts.
void SetGroupEntries(const std::vector<std::string> &entries);
// The next lists fail: null with the platform error code set.
void FailGroupLists(int code);
// The platform answers group lists again.
void ResetGroupLists();

// Disarms every fault above and starts a new record of opens.
void ResetStoreFaults();

}  // namespace storetest

#endif
