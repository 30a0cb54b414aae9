/*
 * Makes chosen SQLite, libc and platform calls fail or misbehave on demand, so tests can drive
 * store code into its error paths. A setter writes the fault into one process-wide state and arms
 * the answers. A later call through a seam then consults that state and either injects the fault
 * or goes on to the real function. Opens and busy timeouts are recorded on the way, for tests to
 * read back. The state outlives a single test, so ResetStoreFaults has to run between tests or a
 * leftover fault reaches the next one.
 */
#include "store_faults.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <map>
#include <set>

#include "libc_seam.h"
#include "orvacore.h"
#include "orvasdk.h"
#include "platform_seam.h"
#include "store_names.h"

namespace storetest {

namespace {

// Picks the source of group lists: the real function, the entries a test supplied, or a null list
// with an error set.
enum class GroupMode { kPlatform, kEntries, kFail };

// Three faults are used up by the first call they match: removeBeforeOpen, failCloseOfFile and
// afterCloseOf with its step. The others stay in force until they are reset or replaced.
struct State {
    std::vector<OpenCall> opens;
    std::set<std::string> failOpen;
    std::map<sqlite3 *, int> busyTimeouts;
    std::set<sqlite3 *> failClose;
    std::string failCloseOfFile;
    std::string afterCloseOf;
    std::function<void()> afterClose;
    std::string unlinkOf;
    UnlinkFault unlinkFault = UnlinkFault::kRefuse;
    std::set<std::string> hidden;
    std::map<sqlite3_int64, int> failBind;
    std::map<std::string, std::string> swapForLink;
    std::map<std::string, std::string> swapDirForLink;
    std::string removeBeforeOpen;
    int ownerModeErr = 0;
    int shareGetCode = 0;
    int shareAllocCode = 0;
    GroupMode groupMode = GroupMode::kPlatform;
    std::vector<std::string> groupEntries;
    int groupCode = 0;
};

State &S() {
    static State *s = new State;  // never destroyed: calls may come during exit
    return *s;
}

// The disturbances run in a fixed order around the real open: record, remove, open, swap the file,
// swap its directory, then fail. If a disturbance cannot be carried out, the result is
// SQLITE_INTERNAL, which differs from the SQLITE_CANTOPEN of a requested failure.
int OpenAnswer(const char *filename, sqlite3 **ppDb, int flags, const char *zVfs) {
    static const auto next = libcseam::Real<decltype(sqlite3_open_v2)>("sqlite3_open_v2");
    const std::string path = PathBehind(filename);
    S().opens.push_back({path, flags, zVfs != nullptr ? zVfs : ""});
    if (filename != nullptr && !S().removeBeforeOpen.empty() && S().removeBeforeOpen == path) {
        S().removeBeforeOpen.clear();
        if (unlink(filename) != 0) return SQLITE_INTERNAL;
    }
    const int rc = next(filename, ppDb, flags, zVfs);
    // SQLite may reuse the address of a closed connection, so a timeout recorded for the old one
    // must not be reported for the new one.
    if (*ppDb != nullptr) S().busyTimeouts.erase(*ppDb);
    auto swap = filename != nullptr ? S().swapForLink.find(path) : S().swapForLink.end();
    if (rc == SQLITE_OK && swap != S().swapForLink.end()) {
        // The file SQLite made moves aside, and a link takes its name.
        if (rename(filename, (swap->first + ".made").c_str()) != 0 ||
            symlink(swap->second.c_str(), filename) != 0) {
            return SQLITE_INTERNAL;
        }
    }
    // For "/a/b/x.db" the directory is "/a/b". It is renamed to "/a/b.made" and a link takes the
    // name "/a/b", while the open connection still holds the file that moved.
    const std::string dir = path.substr(0, path.rfind('/'));
    auto dirSwap = S().swapDirForLink.find(dir);
    if (rc == SQLITE_OK && dirSwap != S().swapDirForLink.end()) {
        if (rename(dir.c_str(), (dir + ".made").c_str()) != 0 ||
            symlink(dirSwap->second.c_str(), dir.c_str()) != 0) {
            return SQLITE_INTERNAL;
        }
    }
    // The real open has already succeeded here, so the caller gets an error together with a live
    // connection in *ppDb, which it still has to close.
    if (rc == SQLITE_OK && filename != nullptr && S().failOpen.count(path) != 0) {
        return SQLITE_CANTOPEN;
    }
    return rc;
}

int CloseAnswer(sqlite3 *db) {
    static const auto next = libcseam::Real<decltype(sqlite3_close_v2)>("sqlite3_close_v2");
    // The real close is not called, so the connection stays open and usable until the fault is
    // reset and the caller closes it again.
    if (db != nullptr && S().failClose.count(db) != 0) return SQLITE_BUSY;
    // The file name belongs to the connection, so it has to be read and resolved before the real
    // close frees it.
    const char *file = db != nullptr ? sqlite3_db_filename(db, "main") : nullptr;
    const std::string path = file != nullptr ? PathBehind(file) : "";
    if (!path.empty() && S().failCloseOfFile == path) {
        S().failCloseOfFile.clear();
        return SQLITE_BUSY;
    }
    const bool after = !path.empty() && S().afterCloseOf == path;
    const int rc = next(db);
    if (after) {
        // The entry is cleared and the step moved out before it runs, so a step that closes the
        // same file does not trigger itself, and one that registers a new step does not have it
        // wiped.
        S().afterCloseOf.clear();
        std::function<void()> step = std::move(S().afterClose);
        step();
    }
    return rc;
}

int UnlinkAnswer(int dirFd, const char *name, int flags) {
    static const auto next = libcseam::Real<decltype(unlinkat)>("unlinkat");
    if (name == nullptr || S().unlinkOf.empty() || S().unlinkOf != PathBehindAt(dirFd, name)) {
        return next(dirFd, name, flags);
    }
    if (S().unlinkFault == UnlinkFault::kRefuse) {
        errno = EBUSY;
        return -1;
    }
    // The removal really happens and reports success, but a directory then takes the name, so a
    // caller that goes on to create a file there finds it occupied.
    const int rc = next(dirFd, name, flags);
    if (rc == 0) mkdirat(dirFd, name, 0700);
    return rc;
}

// Callers check that ownerModeErr is nonzero first, since errno is set from it.
int OwnerModeAnswer() {
    errno = S().ownerModeErr;
    return -1;
}

POLIBCSZLIST GroupListAnswer(const char *szUser, int flags) {
    if (S().groupMode == GroupMode::kPlatform) {
        static const auto next = platformseam::Real<decltype(OLIBGroupInfoListGet)>(
            "OLIBGroupInfoListGet");
        return next(szUser, flags);
    }
    if (S().groupMode == GroupMode::kFail) {
        OLIBCErrSetEx(S().groupCode, "group_list.cc", 1);
        return nullptr;
    }
    // One more than the number of entries is requested, so an empty set asks for a size of 1 and
    // yields an empty list rather than null.
    POLIBCSZLIST list = OLIBCSzListAlloc(static_cast<int>(S().groupEntries.size()) + 1);
    for (const std::string &e : S().groupEntries) {
        if (list == nullptr || OLIBCSzListPush(&list, e.c_str()) < 0) {
            OLIBCSzListFree(list);
            return nullptr;
        }
    }
    return list;
}

// The answers read the state above and go on to the real function where it
// holds no fault, so they stay set for the binary's life.
void Arm() {
    static bool armed = false;
    if (armed) return;
    armed = true;
    libcseam::Answer<decltype(sqlite3_open_v2)>("sqlite3_open_v2", OpenAnswer);
    libcseam::Answer<decltype(sqlite3_busy_timeout)>("sqlite3_busy_timeout",
                                                     [](sqlite3 *db, int ms) {
        static const auto next =
            libcseam::Real<decltype(sqlite3_busy_timeout)>("sqlite3_busy_timeout");
        S().busyTimeouts[db] = ms;
        return next(db, ms);
    });
    libcseam::Answer<decltype(sqlite3_close_v2)>("sqlite3_close_v2", CloseAnswer);
    libcseam::Answer<decltype(unlinkat)>("unlinkat", UnlinkAnswer);
    libcseam::Answer<decltype(sqlite3_bind_parameter_index)>(
        "sqlite3_bind_parameter_index", [](sqlite3_stmt *stmt, const char *zName) {
            static const auto next = libcseam::Real<decltype(sqlite3_bind_parameter_index)>(
                "sqlite3_bind_parameter_index");
            // SQLite returns 0 for a name the statement lacks, so the caller sees a missing
            // parameter. Names match as SQL writes them, prefix character included.
            if (zName != nullptr && S().hidden.count(zName) != 0) return 0;
            return next(stmt, zName);
        });
    libcseam::Answer<decltype(sqlite3_bind_int64)>(
        "sqlite3_bind_int64", [](sqlite3_stmt *stmt, int idx, sqlite3_int64 value) {
            static const auto next =
                libcseam::Real<decltype(sqlite3_bind_int64)>("sqlite3_bind_int64");
            // The match is on the bound value, not on the statement or position, so a test should
            // choose a value that occurs only where the failure is wanted.
            auto it = S().failBind.find(value);
            if (it != S().failBind.end()) return it->second;
            return next(stmt, idx, value);
        });
    libcseam::Answer<decltype(fchown)>("fchown", [](int fd, uid_t owner, gid_t group) {
        static const auto next = libcseam::Real<decltype(fchown)>("fchown");
        return S().ownerModeErr != 0 ? OwnerModeAnswer() : next(fd, owner, group);
    });
    libcseam::Answer<decltype(fchmod)>("fchmod", [](int fd, mode_t mode) {
        static const auto next = libcseam::Real<decltype(fchmod)>("fchmod");
        return S().ownerModeErr != 0 ? OwnerModeAnswer() : next(fd, mode);
    });
    platformseam::Answer<decltype(ORVAShareGet)>(
        "ORVAShareGet", [](const char *szName, ORVASHARE **ppShare) {
            static const auto next = platformseam::Real<decltype(ORVAShareGet)>("ORVAShareGet");
            if (S().shareGetCode != 0) {
                OLIBCErrSetEx(S().shareGetCode, "share.cc", 1);
                return -1;
            }
            return next(szName, ppShare);
        });
    platformseam::Answer<decltype(ORVAShareAlloc)>("ORVAShareAlloc", [](const ORVASHARE *pShare) {
        static const auto next = platformseam::Real<decltype(ORVAShareAlloc)>("ORVAShareAlloc");
        if (S().shareAllocCode != 0) {
            OLIBCErrSetEx(S().shareAllocCode, "share.cc", 2);
            return static_cast<ORVASHARE *>(nullptr);
        }
        return next(pShare);
    });
    platformseam::Answer<decltype(OLIBGroupInfoListGet)>("OLIBGroupInfoListGet", GroupListAnswer);
}

}  // namespace

// Holds only opens made after the answers were armed and since the last reset.
std::vector<OpenCall> OpenCalls() { return S().opens; }
void FailOpenOf(const std::string &path) {
    Arm();
    S().failOpen.insert(path);
}

// Gives -1 when no timeout was seen since the connection opened, which keeps that case apart from
// a timeout set to 0.
int BusyTimeoutOf(sqlite3 *conn) {
    auto it = S().busyTimeouts.find(conn);
    return it == S().busyTimeouts.end() ? -1 : it->second;
}

void FailCloseOf(sqlite3 *conn) {
    Arm();
    S().failClose.insert(conn);
}
void FailNextCloseOfFile(const std::string &path) {
    Arm();
    S().failCloseOfFile = path;
}
void AfterNextCloseOf(const std::string &path, std::function<void()> step) {
    Arm();
    S().afterCloseOf = path;
    S().afterClose = std::move(step);
}
// Turns false just before the step runs, so a test can tell whether the awaited close took place.
bool CloseStepPending() { return !S().afterCloseOf.empty(); }
void FailUnlinkOf(const std::string &path, UnlinkFault fault) {
    Arm();
    S().unlinkOf = path;
    S().unlinkFault = fault;
}
void HideParameter(const std::string &name) {
    Arm();
    S().hidden.insert(name);
}
void FailBindOf(sqlite3_int64 value, int err) {
    Arm();
    S().failBind[value] = err;
}
void FailOwnerAndMode(int err) {
    Arm();
    S().ownerModeErr = err;
}
void SwapForLinkAfterOpen(const std::string &path, const std::string &target) {
    Arm();
    S().swapForLink[path] = target;
}
void SwapDirectoryForLinkAfterOpen(const std::string &dir, const std::string &target) {
    Arm();
    S().swapDirForLink[dir] = target;
}
void RemoveBeforeOpen(const std::string &path) {
    Arm();
    S().removeBeforeOpen = path;
}
void FailShareGet(int code) {
    Arm();
    S().shareGetCode = code;
}
void FailShareAlloc(int code) {
    Arm();
    S().shareAllocCode = code;
}

void SetGroupEntries(const std::vector<std::string> &entries) {
    Arm();
    S().groupEntries = entries;
    S().groupMode = GroupMode::kEntries;
}

void FailGroupLists(int code) {
    Arm();
    S().groupCode = code;
    S().groupMode = GroupMode::kFail;
}

// Leaves groupCode as it is, because it is read only in kFail mode and FailGroupLists sets it
// anew.
void ResetGroupLists() {
    S().groupEntries.clear();
    S().groupMode = GroupMode::kPlatform;
}

// Also arms the answers, so calling it first is enough to start recording opens. A pending close
// step is dropped without running. Recorded busy timeouts are kept, and files or directories
// already swapped on disk are not put back.
void ResetStoreFaults() {
    Arm();
    State &s = S();
    s.opens.clear();
    s.failOpen.clear();
    s.failClose.clear();
    s.failCloseOfFile.clear();
    s.afterCloseOf.clear();
    s.afterClose = nullptr;
    s.unlinkOf.clear();
    s.hidden.clear();
    s.failBind.clear();
    s.swapForLink.clear();
    s.removeBeforeOpen.clear();
    s.swapDirForLink.clear();
    s.ownerModeErr = 0;
    s.shareGetCode = 0;
    s.shareAllocCode = 0;
    ResetGroupLists();
}

}  // namespace storetest
