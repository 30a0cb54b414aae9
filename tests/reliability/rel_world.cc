/*
 * Takes stock of what the process holds (platform records, descriptors, SQLite heap), compares two
 * such stocks, and gives cases database connections, child processes and mounts of their own.
 * RelWorld::SetUp keeps a snapshot once the store world stands, and TearDown compares a new one
 * with it before that world is taken down, so a case must have let go of what it took by then. The
 * store readers open a connection for one call and put failures into the text they return.
 * PrivateMounts changes the whole process and remembers the outcome for later calls.
 */
#include "rel_world.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "orvaplat_test.h"

namespace reltest {

namespace {

// nss_wrapper keeps its user and group files open between look-ups and opens
// them again when they change: those descriptors are the test world's.
bool WorldFile(const std::string &target) {
    // A prefix match, so that a target with text after the path counts too, as Linux shows a
    // removed file with " (deleted)" at its end; an unset variable matches nothing.
    for (const char *var : {"NSS_WRAPPER_PASSWD", "NSS_WRAPPER_GROUP"}) {
        const char *path = getenv(var);
        if (path != nullptr && target.rfind(path, 0) == 0) return true;
    }
    return false;
}

}  // namespace

Holdings Snapshot() {
    Holdings h;
    h.records = OrvaPlatTestRecords();
    DIR *d = opendir("/proc/self/fd");
    if (d != nullptr) {
        // The listing includes the descriptor that reads it, which is closed before the snapshot
        // is returned and must not count.
        const int own = dirfd(d);
        while (struct dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const int fd = atoi(e->d_name);
            if (fd == own) continue;
            // readlink writes no terminator: the zeroed array and the byte held back supply it.
            char target[PATH_MAX] = {};
            std::string link = std::string("/proc/self/fd/") + e->d_name;
            if (readlink(link.c_str(), target, sizeof(target) - 1) < 0) continue;
            if (!WorldFile(target)) h.fds[fd] = target;
        }
        closedir(d);
    }
    h.sqliteBytes = sqlite3_memory_used();
    return h;
}

void ExpectSameHoldings(const Holdings &before, const Holdings &after, const std::string &where) {
    EXPECT_EQ(after.records, before.records) << where << ": platform records not given back";
    EXPECT_EQ(after.fds, before.fds) << where << ": open descriptors differ";
    EXPECT_EQ(after.sqliteBytes, before.sqliteBytes)
        << where << ": SQLite memory still in use (a connection or statement left)";
}

namespace {

// A connection that closes itself on every return path. The default flags leave out
// SQLITE_OPEN_CREATE, so a missing store is an error and is not made by looking at it.
class Conn {
public:
    explicit Conn(const std::string &file, int flags = SQLITE_OPEN_READWRITE) {
        rc_ = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
        if (db_ != nullptr) sqlite3_busy_timeout(db_, 10000);
    }
    ~Conn() { sqlite3_close_v2(db_); }
    Conn(const Conn &) = delete;
    Conn &operator=(const Conn &) = delete;
    sqlite3 *get() const { return db_; }
    int rc() const { return rc_; }

private:
    sqlite3 *db_ = nullptr;
    int rc_ = SQLITE_OK;
};

}  // namespace

std::string RowsOf(const std::string &file) {
    // Read-write, so that a hot journal left by a failed change is rolled back
    // as the next user of the store would; nothing is written otherwise.
    Conn c(file);
    if (c.rc() != SQLITE_OK) return std::string("!") + sqlite3_errstr(c.rc());
    std::ostringstream out;
    for (const char *table : {"user_quota", "group_quota"}) {
        sqlite3_stmt *st = nullptr;
        const std::string sql = std::string("SELECT id, quota_mb FROM ") + table + " ORDER BY id";
        if (sqlite3_prepare_v2(c.get(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            return std::string("!") + sqlite3_errmsg(c.get());
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            out << table[0] << ":" << sqlite3_column_int64(st, 0) << "="
                << sqlite3_column_int64(st, 1) << " ";
        }
        sqlite3_finalize(st);
        // Rows read before an error are dropped, so a list cut short cannot pass for a smaller
        // store.
        if (rc != SQLITE_DONE) return std::string("!") + sqlite3_errstr(rc);
    }
    return out.str();
}

int RunSql(const std::string &file, const std::string &sql) {
    Conn c(file);
    if (c.rc() != SQLITE_OK) return c.rc();
    return sqlite3_exec(c.get(), sql.c_str(), nullptr, nullptr, nullptr);
}

// Being read-only, this connection cannot roll back a hot journal; after a failed change RowsOf
// has to run first.
std::string IntegrityOf(const std::string &file) {
    Conn c(file, SQLITE_OPEN_READONLY);
    if (c.rc() != SQLITE_OK) return std::string("cannot open: ") + sqlite3_errstr(c.rc());
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(c.get(), "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK) {
        return sqlite3_errmsg(c.get());
    }
    std::string out;
    while (sqlite3_step(st) == SQLITE_ROW) {
        if (!out.empty()) out += "; ";
        out += reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return out;
}

void WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// The parent reads to end of file before it waits: waiting first would hang once the child had
// filled the pipe. When pipe or fork fails the result is empty and *status keeps its old value.
std::string InChild(const std::function<void(int fd)> &body, int *status) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return "";
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        close(fds[0]);
        close(fds[1]);
        return "";
    }
    if (pid == 0) {
        close(fds[0]);
        body(fds[1]);
        // _exit skips the exit handlers and static destructors the child copied from the test
        // process.
        _exit(0);
    }
    // With the parent's write end left open, read would never report end of file.
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (status != nullptr) *status = st;
    return out;
}

// The namespace is left at most once per process. A new namespace can still share mount events
// with the old one, so the whole tree is made private to keep a case's mounts from spreading
// there.
bool PrivateMounts(std::string *reason) {
    static int state = 0;  // 0 unknown, 1 yes, -1 no
    static std::string why;
    if (state == 0) {
        if (geteuid() != 0) {
            why = "mounting a filesystem needs root";
            state = -1;
        } else if (unshare(CLONE_NEWNS) != 0) {
            why = std::string("no mount namespace of its own: ") + strerror(errno);
            state = -1;
        } else if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0) {
            why = std::string("mounts cannot be made private: ") + strerror(errno);
            state = -1;
        } else {
            state = 1;
        }
    }
    if (reason != nullptr) *reason = why;
    return state == 1;
}

void RelWorld::SetUp() {
    StoreWorld::SetUp();
    // SQLite sets itself up once per process; its own memory is not a leak.
    sqlite3_initialize();
    base_ = Snapshot();
}

void RelWorld::TearDown() {
    ExpectSameHoldings(base_, Snapshot(), "end of case");
    StoreWorld::TearDown();
}

}  // namespace reltest
