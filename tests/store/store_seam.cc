/*
 * Defines functions of SQLite, libc and the platform under their own names, so that calls bind
 * here first. Each wrapper looks at one shared state, which the arming functions fill, and either
 * answers with the armed fault or goes on to the next definition that the dynamic linker finds.
 * The open wrapper also records its calls and can swap files or directories after the real open.
 * Faults are keyed by resolved path, connection, parameter name or bound value, or hold for every
 * call while their code is nonzero.
 */
#include "store_seam.h"

#include <dlfcn.h>
#include <stdio.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <map>
#include <set>

#include "orvacore.h"
#include "store_names.h"
#include "orvasdk.h"

namespace storetest {

namespace {

// Made on first use: the library's load-time code may run before this unit's
// static objects exist.
struct State {
    std::vector<OpenCall> opens;
    std::set<std::string> failOpen;
    std::map<sqlite3 *, int> busyTimeouts;
    std::set<sqlite3 *> failClose;
    std::set<std::string> hidden;
    std::map<sqlite3_int64, int> failBind;
    std::map<std::string, std::string> swapForLink;
    std::map<std::string, std::string> swapDirForLink;
    int ownerModeErr = 0;
    int shareGetCode = 0;
    int shareAllocCode = 0;
};

State &S() {
    static State *s = new State;  // never destroyed: calls may come during exit
    return *s;
}

// The next definition of name after this binary's: the real function.
template <typename Fn>
Fn Next(const char *name) {
    // RTLD_NEXT skips this binary's own wrapper; a plain call by name would come back to it and
    // recurse.
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

std::vector<OpenCall> OpenCalls() { return S().opens; }
// The path must be in resolved form, as PathBehind yields it: a name like
// /proc/thread-self/fd/7/a.db, with descriptor 7 on /vol, is looked up as /vol/a.db.
void FailOpenOf(const std::string &path) { S().failOpen.insert(path); }

int BusyTimeoutOf(sqlite3 *conn) {
    auto it = S().busyTimeouts.find(conn);
    return it == S().busyTimeouts.end() ? -1 : it->second;
}

void FailCloseOf(sqlite3 *conn) { S().failClose.insert(conn); }
void HideParameter(const std::string &name) { S().hidden.insert(name); }
// The entry itself arms the fault, whatever err is; arming the same value again replaces its code.
void FailBindOf(sqlite3_int64 value, int err) { S().failBind[value] = err; }
// Zero means no fault here and in the two share codes, so passing 0 disarms.
void FailOwnerAndMode(int err) { S().ownerModeErr = err; }
void SwapForLinkAfterOpen(const std::string &path, const std::string &target) {
    S().swapForLink[path] = target;
}
void SwapDirectoryForLinkAfterOpen(const std::string &dir, const std::string &target) {
    S().swapDirForLink[dir] = target;
}
void FailShareGet(int code) { S().shareGetCode = code; }
void FailShareAlloc(int code) { S().shareAllocCode = code; }

// Leaves busyTimeouts alone: it describes connections that may still be open, so BusyTimeoutOf
// keeps answering for them after a reset.
void ResetStoreSeams() {
    State &s = S();
    s.opens.clear();
    s.failOpen.clear();
    s.failClose.clear();
    s.hidden.clear();
    s.failBind.clear();
    s.swapForLink.clear();
    s.swapDirForLink.clear();
    s.ownerModeErr = 0;
    s.shareGetCode = 0;
    s.shareAllocCode = 0;
}

}  // namespace storetest

using storetest::S;

extern "C" int sqlite3_open_v2(const char *filename, sqlite3 **ppDb, int flags, const char *zVfs) {
    static const auto next = storetest::Next<int (*)(const char *, sqlite3 **, int, const char *)>(
        "sqlite3_open_v2");
    // Resolved before the real open and before any swap, while the directory still has its own
    // name.
    const std::string path = storetest::PathBehind(filename);
    S().opens.push_back({path, flags, zVfs != nullptr ? zVfs : ""});
    const int rc = next(filename, ppDb, flags, zVfs);
    // A new connection can get the address of a closed one; without this it would show the old
    // one's timeout instead of -1.
    if (*ppDb != nullptr) S().busyTimeouts.erase(*ppDb);
    auto swap = filename != nullptr ? S().swapForLink.find(path) : S().swapForLink.end();
    if (rc == SQLITE_OK && swap != S().swapForLink.end()) {
        // The file SQLite made moves aside, and a link takes its name.
        if (rename(filename, (swap->first + ".made").c_str()) != 0 ||
            symlink(swap->second.c_str(), filename) != 0) {
            return SQLITE_INTERNAL;
        }
    }
    // For /s/@eaDir/q.db this is /s/@eaDir, the form in which the directory has to be armed.
    const std::string dir = path.substr(0, path.rfind('/'));
    auto dirSwap = S().swapDirForLink.find(dir);
    if (rc == SQLITE_OK && dirSwap != S().swapDirForLink.end()) {
        if (rename(dir.c_str(), (dir + ".made").c_str()) != 0 ||
            symlink(dirSwap->second.c_str(), dir.c_str()) != 0) {
            return SQLITE_INTERNAL;
        }
    }
    // Checked last, so the file exists and *ppDb holds an open connection although the caller is
    // told the open failed; the caller still has to close it.
    if (rc == SQLITE_OK && filename != nullptr && S().failOpen.count(path) != 0) {
        return SQLITE_CANTOPEN;
    }
    return rc;
}

extern "C" int sqlite3_busy_timeout(sqlite3 *db, int ms) {
    static const auto next = storetest::Next<int (*)(sqlite3 *, int)>("sqlite3_busy_timeout");
    S().busyTimeouts[db] = ms;
    return next(db, ms);
}

extern "C" int sqlite3_close_v2(sqlite3 *db) {
    static const auto next = storetest::Next<int (*)(sqlite3 *)>("sqlite3_close_v2");
    // The real close is not called, so the connection and its locks live on until the fault is
    // reset and it is closed again.
    if (db != nullptr && S().failClose.count(db) != 0) return SQLITE_BUSY;
    return next(db);
}

extern "C" int sqlite3_bind_parameter_index(sqlite3_stmt *stmt, const char *zName) {
    static const auto next =
        storetest::Next<int (*)(sqlite3_stmt *, const char *)>("sqlite3_bind_parameter_index");
    // 0 is SQLite's own answer for an unknown name. The match is exact and includes the prefix
    // character, such as the colon of :id.
    if (zName != nullptr && S().hidden.count(zName) != 0) return 0;
    return next(stmt, zName);
}

extern "C" int sqlite3_bind_int64(sqlite3_stmt *stmt, int idx, sqlite3_int64 value) {
    static const auto next =
        storetest::Next<int (*)(sqlite3_stmt *, int, sqlite3_int64)>("sqlite3_bind_int64");
    auto it = S().failBind.find(value);
    // The match is on the value alone, in whichever statement or position it is bound; the
    // parameter keeps its earlier binding, or NULL.
    if (it != S().failBind.end()) return it->second;
    return next(stmt, idx, value);
}

// __THROW repeats the exception specification of glibc's declaration, which a C++ redefinition has
// to match.
extern "C" int fchown(int fd, uid_t owner, gid_t group) __THROW {
    static const auto next = storetest::Next<int (*)(int, uid_t, gid_t)>("fchown");
    if (S().ownerModeErr != 0) {
        // The caller reads the reason from errno, as after a real failed call; owner and mode of
        // the file stay untouched.
        errno = S().ownerModeErr;
        return -1;
    }
    return next(fd, owner, group);
}

extern "C" int fchmod(int fd, mode_t mode) __THROW {
    static const auto next = storetest::Next<int (*)(int, mode_t)>("fchmod");
    if (S().ownerModeErr != 0) {
        errno = S().ownerModeErr;
        return -1;
    }
    return next(fd, mode);
}

extern "C" int ORVAShareGet(const char *szName, ORVASHARE **ppShare) {
    static const auto next = storetest::Next<int (*)(const char *, ORVASHARE **)>("ORVAShareGet");
    if (S().shareGetCode != 0) {
        // Sets the platform error state that a caller reads after -1; *ppShare is left as the
        // caller had it.
        OLIBCErrSetEx(S().shareGetCode, "store_seam.cc", 1);
        return -1;
    }
    return next(szName, ppShare);
}

extern "C" ORVASHARE *ORVAShareAlloc(const ORVASHARE *pShare) {
    static const auto next = storetest::Next<ORVASHARE *(*)(const ORVASHARE *)>("ORVAShareAlloc");
    if (S().shareAllocCode != 0) {
        OLIBCErrSetEx(S().shareAllocCode, "store_seam.cc", 2);
        return nullptr;
    }
    return next(pShare);
}
