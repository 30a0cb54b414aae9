// Child processes: OLIBCExecv, OLIBCExecl, OLIBCPopen and OLIBCPclose.
//
// The program is started directly with posix_spawn, never through a shell, so
// every argument reaches it as one word whatever characters it holds. A program
// named by absolute path is looked up under the platform root. The child gets
// standard input, output and error (one of them a pipe for OLIBCPopen) and no
// other descriptor of this process, default signal dispositions and an empty
// signal mask, whatever the calling service set for itself.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "internal/api.h"
#include "internal/guard.h"
#include "internal/plat_errors.h"
#include "internal/root_path.h"
#include "internal/test_hooks.h"
#include "orva_holders.h"
#include "orvacore.h"

extern char **environ;

namespace orvaplat {

namespace {

// A posix_spawn object (file actions or attributes) from its init to its
// destroy; ok() tells whether init succeeded.
template <typename T, int (*Init)(T *), int (*Destroy)(T *)>
class SpawnObject {
public:
    SpawnObject() { ok_ = Init(&obj_) == 0; }
    ~SpawnObject() {
        if (ok_) Destroy(&obj_);
    }
    SpawnObject(const SpawnObject &) = delete;
    SpawnObject &operator=(const SpawnObject &) = delete;
    bool ok() const { return ok_; }
    T *get() { return &obj_; }

private:
    T obj_;
    bool ok_;
};

using SpawnActions = SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init,
                                 posix_spawn_file_actions_destroy>;
using SpawnAttr = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

// Starts szPath (under the platform root) with argv. childFd, when not -1,
// becomes the child's descriptor targetFd. 0 and *pid, or -1 with the error
// state and errno set.
int SpawnChild(const char *szPath, char *const argv[], int childFd, int targetFd, pid_t *pid) {
    std::string program = RootedPath(szPath);
    if (program.empty()) {  // a refused platform root: nothing runs
        errno = EACCES;
        PLAT_ERR(kErrExecFailed);
        return -1;
    }
    // posix_spawn reports a failed exec itself on Linux, but where it falls
    // back to fork and exec the failure shows only as exit status 127; asking
    // first gives the same answer, and errno, everywhere.
    if (access(program.c_str(), X_OK) != 0) {
        PLAT_ERR(kErrExecFailed);
        return -1;
    }
    SpawnActions actions;
    SpawnAttr attr;
    if (!actions.ok() || !attr.ok()) {
        PLAT_ERR(kErrOutOfMemory);
        return -1;
    }
    int rc = 0;
    if (childFd >= 0) rc = posix_spawn_file_actions_adddup2(actions.get(), childFd, targetFd);
    // After the dup: nothing above standard error survives into the child, not
    // even a descriptor that some other part of the process left inheritable.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(attr.get(), &all);
    if (rc == 0) rc = posix_spawnattr_setsigmask(attr.get(), &none);
    if (rc == 0) {
        rc = posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    if (rc != 0) {
        errno = rc;
        PLAT_ERR(kErrOperationFailed);
        return -1;
    }
    rc = posix_spawn(pid, program.c_str(), actions.get(), attr.get(), argv, environ);
    if (rc != 0) {
        errno = rc;
        PLAT_ERR(kErrExecFailed);
        return -1;
    }
    return 0;
}

// Waits for the child. 0 and its wait status, or -1 with the error state set.
int WaitChild(pid_t pid, int *status) {
    while (waitpid(pid, status, 0) < 0) {
        if (errno == EINTR) continue;
        PLAT_ERR(kErrOperationFailed);
        return -1;
    }
    return 0;
}

// Result of the exec helpers: 0 for exit status 0, the exit status itself when
// it is not 0, -1 for a child killed by a signal; all but 0 set 0xF100.
int JudgeStatus(int status) {
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        if (code != 0) PLAT_ERR(kErrChildStatus);
        return code;
    }
    PLAT_ERR(kErrChildStatus);
    return -1;
}

int RunAndWait(const char *szPath, char *const argv[]) {
    pid_t pid;
    if (SpawnChild(szPath, argv, -1, -1, &pid) != 0) return -1;
    int status = 0;
    if (WaitChild(pid, &status) != 0) return -1;
    return JudgeStatus(status);
}

// The argument vector of the variadic helpers: szPath, then the arguments up
// to the null pointer.
std::vector<char *> CollectArgs(const char *szPath, va_list ap) {
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(szPath));
    for (;;) {
        char *arg = va_arg(ap, char *);
        if (arg == nullptr) break;
        argv.push_back(arg);
    }
    argv.push_back(nullptr);
    return argv;
}

// The children of open OLIBCPopen streams.
std::mutex g_popenMutex;
std::map<FILE *, pid_t> g_popenChildren;

// Starts the child with its standard output on a pipe and returns our end.
FILE *OpenChildStream(const char *szPath, char *const argv[]) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        PLAT_ERR(kErrOperationFailed);
        return nullptr;
    }
    orva::UniqueFd readEnd(fds[0]);
    orva::UniqueFd writeEnd(fds[1]);
    pid_t pid;
    if (SpawnChild(szPath, argv, writeEnd.get(), STDOUT_FILENO, &pid) != 0) return nullptr;
    writeEnd.reset();
    FILE *fp = fdopen(readEnd.get(), "r");
    if (fp == nullptr) {
        int saved = errno;
        readEnd.reset();  // the child's writes now fail and it ends
        int status;
        WaitChild(pid, &status);
        errno = saved;
        PLAT_ERR(kErrOutOfMemory);
        return nullptr;
    }
    readEnd.release();
    try {
        std::lock_guard<std::mutex> lock(g_popenMutex);
        g_popenChildren[fp] = pid;
        RecordOut();
    } catch (...) {
        fclose(fp);
        int status;
        WaitChild(pid, &status);
        PLAT_ERR(kErrOutOfMemory);
        return nullptr;
    }
    return fp;
}

}  // namespace

}  // namespace orvaplat

using namespace orvaplat;

ORVAPLAT_API int OLIBCExecv(const char *szPath, char *const argv[], int flags) {
    ORVAPLAT_FAULT_POINT(-1);
    (void)flags;  // no mode of running differs: every child is waited for
    if (szPath == nullptr || *szPath == '\0' || argv == nullptr || argv[0] == nullptr) {
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    return Guarded(-1, [&] { return RunAndWait(szPath, argv); });
}

ORVAPLAT_API int OLIBCExecl(const char *szPath, int flags, ...) {
    ORVAPLAT_FAULT_POINT(-1);
    (void)flags;
    if (szPath == nullptr || *szPath == '\0') {
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    va_list ap;
    va_start(ap, flags);
    int result = Guarded(-1, [&] {
        std::vector<char *> argv = CollectArgs(szPath, ap);
        return RunAndWait(szPath, argv.data());
    });
    va_end(ap);
    return result;
}

ORVAPLAT_API FILE *OLIBCPopen(const char *szPath, const char *szMode, ...) {
    ORVAPLAT_FAULT_POINT(nullptr);
    // Reading only: "r", or "re", since every stream is close-on-exec anyway.
    if (szPath == nullptr || *szPath == '\0' || szMode == nullptr ||
        (strcmp(szMode, "r") != 0 && strcmp(szMode, "re") != 0)) {
        PLAT_ERR(kErrBadArgument);
        return nullptr;
    }
    va_list ap;
    va_start(ap, szMode);
    FILE *fp = Guarded<FILE *>(nullptr, [&] {
        std::vector<char *> argv = CollectArgs(szPath, ap);
        return OpenChildStream(szPath, argv.data());
    });
    va_end(ap);
    return fp;
}

ORVAPLAT_API int OLIBCPclose(FILE *fp) {
    // An injected failure is reported after the stream is closed and the child
    // waited for, as when the child itself failed.
    const bool faulted = OrvaPlatTestFaultPoint(__func__) != 0;
    pid_t pid = -1;
    {
        std::lock_guard<std::mutex> lock(g_popenMutex);
        auto it = g_popenChildren.find(fp);
        if (it != g_popenChildren.end()) {
            pid = it->second;
            g_popenChildren.erase(it);
        }
    }
    if (pid < 0) {
        // Not a stream of OLIBCPopen (or closed already): left untouched.
        PLAT_ERR(kErrBadArgument);
        return -1;
    }
    fclose(fp);
    RecordBack();
    int status = 0;
    if (WaitChild(pid, &status) != 0) return -1;
    if (faulted) return -1;
    return JudgeStatus(status) == 0 ? 0 : -1;
}
