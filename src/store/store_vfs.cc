// The store VFS: the default VFS of the process with three differences. Names
// are taken as given (no symbolic links resolved in them), because a store is
// named through the magic link of a directory descriptor that must not be
// turned back into a path; a database file can own that descriptor; and a
// journal is opened only when it is a regular file or absent.

#include "store/store_vfs.h"

#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "orva_holders.h"

namespace {

constexpr const char kVfsName[] = "orvaquota-store";

// The VFS underneath: the process's default one when the store VFS was made.
sqlite3_vfs *g_real = nullptr;

// A file of the store VFS: the default VFS's own file follows this header.
struct StoreFile {
    sqlite3_file base;
    int dirFd;  // the directory the name goes through; -1 when not owned
};

constexpr size_t kHeaderSize = (sizeof(StoreFile) + 7) & ~static_cast<size_t>(7);

sqlite3_file *Real(sqlite3_file *f) {
    return reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(f) + kHeaderSize);
}

const sqlite3_io_methods *RealIo(sqlite3_file *f) { return Real(f)->pMethods; }

int Close(sqlite3_file *f) {
    const int rc = RealIo(f)->xClose(Real(f));
    auto *sf = reinterpret_cast<StoreFile *>(f);
    orva::CloseKeepErrno(sf->dirFd);
    sf->dirFd = -1;
    return rc;
}
int Read(sqlite3_file *f, void *buf, int n, sqlite3_int64 off) {
    return RealIo(f)->xRead(Real(f), buf, n, off);
}
int Write(sqlite3_file *f, const void *buf, int n, sqlite3_int64 off) {
    return RealIo(f)->xWrite(Real(f), buf, n, off);
}
int Truncate(sqlite3_file *f, sqlite3_int64 size) { return RealIo(f)->xTruncate(Real(f), size); }
int Sync(sqlite3_file *f, int flags) { return RealIo(f)->xSync(Real(f), flags); }
int FileSize(sqlite3_file *f, sqlite3_int64 *size) { return RealIo(f)->xFileSize(Real(f), size); }
int Lock(sqlite3_file *f, int level) { return RealIo(f)->xLock(Real(f), level); }
int Unlock(sqlite3_file *f, int level) { return RealIo(f)->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file *f, int *out) {
    return RealIo(f)->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file *f, int op, void *arg) {
    return RealIo(f)->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file *f) { return RealIo(f)->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file *f) { return RealIo(f)->xDeviceCharacteristics(Real(f)); }
int ShmMap(sqlite3_file *f, int pg, int pgsz, int extend, void volatile **pp) {
    if (RealIo(f)->iVersion < 2 || RealIo(f)->xShmMap == nullptr) return SQLITE_IOERR;
    return RealIo(f)->xShmMap(Real(f), pg, pgsz, extend, pp);
}
int ShmLock(sqlite3_file *f, int offset, int n, int flags) {
    if (RealIo(f)->iVersion < 2 || RealIo(f)->xShmLock == nullptr) return SQLITE_IOERR;
    return RealIo(f)->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file *f) {
    if (RealIo(f)->iVersion >= 2 && RealIo(f)->xShmBarrier != nullptr) {
        RealIo(f)->xShmBarrier(Real(f));
    }
}
int ShmUnmap(sqlite3_file *f, int deleteFlag) {
    if (RealIo(f)->iVersion < 2 || RealIo(f)->xShmUnmap == nullptr) return SQLITE_OK;
    return RealIo(f)->xShmUnmap(Real(f), deleteFlag);
}
int Fetch(sqlite3_file *f, sqlite3_int64 off, int n, void **pp) {
    if (RealIo(f)->iVersion < 3 || RealIo(f)->xFetch == nullptr) {
        *pp = nullptr;  // no mapping: SQLite reads the page instead
        return SQLITE_OK;
    }
    return RealIo(f)->xFetch(Real(f), off, n, pp);
}
int Unfetch(sqlite3_file *f, sqlite3_int64 off, void *p) {
    if (RealIo(f)->iVersion < 3 || RealIo(f)->xUnfetch == nullptr) return SQLITE_OK;
    return RealIo(f)->xUnfetch(Real(f), off, p);
}

const sqlite3_io_methods kIo = {
    3,         Close,     Read,       Write,    Truncate,   Sync,  FileSize,
    Lock,      Unlock,    CheckReservedLock, FileControl, SectorSize,
    DeviceCharacteristics, ShmMap, ShmLock, ShmBarrier, ShmUnmap, Fetch, Unfetch,
};

// The files that SQLite opens by name beside a store: its rollback journal,
// write-ahead log and super-journal. The database itself is opened by the
// library (non-blocking, checked) before SQLite sees it.
constexpr int kBesideFlags = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL;

// Whether the default VFS may open name, a file beside a store: when nothing
// is there yet, or a regular file is. The default VFS opens these files
// without O_NONBLOCK, so a FIFO at the name would hold the open (and root)
// forever, and a device would be read as a journal. The name goes through the
// store's held directory, and lstat does not follow its last component. Only
// root (or the caller itself) can write a store's directory, so nobody else
// can put something else there between this look and the open.
bool MayOpenBeside(const char *name) {
    struct stat st;
    if (::lstat(name, &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

int Open(sqlite3_vfs *, const char *name, sqlite3_file *f, int flags, int *outFlags) {
    auto *sf = reinterpret_cast<StoreFile *>(f);
    sf->base.pMethods = nullptr;
    sf->dirFd = -1;
    // Refused before the default VFS sees it; SQLite takes a journal it cannot
    // open as a hot one and then fails the statement, so a store with anything
    // but a file at its journal's name is neither read nor written. xAccess
    // stays the default's: it only asks whether the name exists, which never
    // waits.
    if (name != nullptr && (flags & kBesideFlags) != 0 && !MayOpenBeside(name)) {
        return SQLITE_CANTOPEN;
    }
    const int rc = g_real->xOpen(g_real, name, Real(f), flags, outFlags);
    // SQLite calls xClose only on a file whose methods are set; the default
    // VFS sets them on a file that it must close even after a failure.
    if (Real(f)->pMethods != nullptr) sf->base.pMethods = &kIo;
    return rc;
}

int Delete(sqlite3_vfs *, const char *name, int syncDir) {
    return g_real->xDelete(g_real, name, syncDir);
}
int Access(sqlite3_vfs *, const char *name, int flags, int *out) {
    return g_real->xAccess(g_real, name, flags, out);
}

// The name as given: it is absolute already, and the descriptor's magic link in
// it must stay a link, so that every later open goes through the descriptor.
int FullPathname(sqlite3_vfs *, const char *name, int nOut, char *out) {
    const size_t n = strlen(name);
    if (name[0] != '/' || nOut <= 0 || n >= static_cast<size_t>(nOut)) return SQLITE_CANTOPEN;
    memcpy(out, name, n + 1);
    return SQLITE_OK;
}

void *DlOpen(sqlite3_vfs *, const char *file) { return g_real->xDlOpen(g_real, file); }
void DlError(sqlite3_vfs *, int n, char *msg) { g_real->xDlError(g_real, n, msg); }
void (*DlSym(sqlite3_vfs *, void *h, const char *sym))(void) {
    return g_real->xDlSym(g_real, h, sym);
}
void DlClose(sqlite3_vfs *, void *h) { g_real->xDlClose(g_real, h); }
int Randomness(sqlite3_vfs *, int n, char *out) { return g_real->xRandomness(g_real, n, out); }
int Sleep(sqlite3_vfs *, int us) { return g_real->xSleep(g_real, us); }
int CurrentTime(sqlite3_vfs *, double *t) { return g_real->xCurrentTime(g_real, t); }
int GetLastError(sqlite3_vfs *, int n, char *msg) {
    return g_real->xGetLastError != nullptr ? g_real->xGetLastError(g_real, n, msg) : 0;
}
int CurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *t) {
    if (g_real->iVersion >= 2 && g_real->xCurrentTimeInt64 != nullptr) {
        return g_real->xCurrentTimeInt64(g_real, t);
    }
    double d = 0;
    const int rc = g_real->xCurrentTime(g_real, &d);
    *t = static_cast<sqlite3_int64>(d * 86400000.0);
    return rc;
}

sqlite3_vfs g_vfs;

const char *Register() {
    sqlite3_vfs *real = sqlite3_vfs_find(nullptr);
    if (real == nullptr) return nullptr;
    g_real = real;
    g_vfs.iVersion = 2;
    g_vfs.szOsFile = static_cast<int>(kHeaderSize) + real->szOsFile;
    g_vfs.mxPathname = real->mxPathname;
    g_vfs.zName = kVfsName;
    g_vfs.xOpen = Open;
    g_vfs.xDelete = Delete;
    g_vfs.xAccess = Access;
    g_vfs.xFullPathname = FullPathname;
    g_vfs.xDlOpen = DlOpen;
    g_vfs.xDlError = DlError;
    g_vfs.xDlSym = DlSym;
    g_vfs.xDlClose = DlClose;
    g_vfs.xRandomness = Randomness;
    g_vfs.xSleep = Sleep;
    g_vfs.xCurrentTime = CurrentTime;
    g_vfs.xGetLastError = GetLastError;
    g_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    // Never the default: other connections of the process stay as they were.
    if (sqlite3_vfs_register(&g_vfs, 0) != SQLITE_OK) return nullptr;
    return kVfsName;
}

}  // namespace

namespace orva {

const char *StoreVfsName() {
    static const char *const name = Register();
    if (name == nullptr) errno = EIO;
    return name;
}

std::string NameInHeldDirectory(int dirFd, const char *file) {
    // thread-self rather than self: a thread that has a descriptor table of
    // its own still finds its descriptor.
    std::string name = "/proc/thread-self/fd/";
    name += std::to_string(dirFd);
    name += '/';
    name += file;
    return name;
}

bool GiveDirectoryToConnection(sqlite3 *db, int dirFd) {
    sqlite3_file *f = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK ||
        f == nullptr || f->pMethods != &kIo) {
        return false;
    }
    reinterpret_cast<StoreFile *>(f)->dirFd = dirFd;
    return true;
}

}  // namespace orva
