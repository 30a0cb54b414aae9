/*
 * Builds a private world directory, points the environment at it and runs the program again inside
 * it. The environment has to be set before RunSelfAsChild, because the loader reads LD_PRELOAD
 * only when a program is executed. The parent stays outside as a waiter that forwards signals
 * through g_child, so it can still call RemoveWorld once the child has ended.
 */
#include "world_entry.h"

#include <errno.h>
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

namespace orvaworld {

namespace {

// A variable set to the empty string counts as unset; an empty TMPDIR would otherwise put the
// world directly under "/".
const char *EnvOr(const char *name, const char *fallback) {
    const char *v = getenv(name);
    return (v != nullptr && *v != '\0') ? v : fallback;
}

bool MakeDir(const std::string &path) {
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
    fprintf(stderr, "cannot make %s: %s\n", path.c_str(), strerror(errno));
    return false;
}

// Returning 0 even when remove fails keeps nftw going, so one stubborn entry does not stop the
// rest from being removed.
int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
}

volatile sig_atomic_t g_child = 0;

// The parent only waits: a signal meant for the run goes to the child, and the
// parent stays to clean up once the child has ended.
void ForwardSignal(int sig) {
    // With g_child at 0, kill would signal the parent's whole process group.
    if (g_child > 0) kill(g_child, sig);
}

}  // namespace

const char *KernelsimLibrary() { return ORVA_WORLD_KERNELSIM_LIB; }
const char *KernelsimCommand() { return ORVA_WORLD_KERNELSIM_CLI; }
const char *NssWrapperLibrary() { return ORVA_WORLD_NSS_WRAPPER_LIB; }

std::string RootDir(const std::string &dir) { return dir + "/root"; }
std::string StateFile(const std::string &dir) { return dir + "/kernel.state"; }
std::string PasswdFile(const std::string &dir) { return dir + "/passwd"; }
std::string GroupFile(const std::string &dir) { return dir + "/group"; }

std::string MakePrivateWorld(const std::string &prefix) {
    std::string dir = std::string(EnvOr("TMPDIR", "/tmp")) + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the X's in place, so dir holds the real name afterwards.
    if (mkdtemp(&dir[0]) == nullptr) {
        fprintf(stderr, "cannot make a directory %s: %s\n", dir.c_str(), strerror(errno));
        return "";
    }
    const std::string root = RootDir(dir);
    // Parents come before children, as mkdir makes one level at a time.
    for (const std::string &d :
         {root, root + "/etc.defaults", root + "/etc", root + "/etc/orvaplatform"}) {
        if (!MakeDir(d)) {
            RemoveWorld(dir);
            return "";
        }
    }
    return dir;
}

void RemoveWorld(const std::string &dir) {
    // FTW_DEPTH visits a directory after its contents, when it is empty and can be removed;
    // FTW_PHYS reports links instead of following them.
    nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool WriteWorldFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    // Closing flushes the buffered text, so a write that fails only now, as on a full disk, still
    // shows in the test below.
    out.close();
    if (!out) fprintf(stderr, "cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

std::string DefinitionField(const std::string &s) {
    std::string out;
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 names, do not compare as negative and get
    // escaped. "a b" becomes "a\040b".
    for (unsigned char c : s) {
        if (c <= ' ' || c == '\\' || c == 0x7F) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\%03o", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Dropping the two libraries from the old list keeps repeated calls from growing it: with "/k.so"
// and "/n.so" given, an old "/a.so:/k.so" yields "/k.so:/n.so:/a.so".
std::string PreloadList(const std::string &kernelsimLib, const std::string &nssLib) {
    std::string list = kernelsimLib + ":" + nssLib;
    // The loader separates entries by colons and blanks.
    const std::string old = EnvOr("LD_PRELOAD", "");
    size_t start = 0;
    while (start < old.size()) {
        size_t end = old.find_first_of(": ", start);
        if (end == std::string::npos) end = old.size();
        const std::string entry = old.substr(start, end - start);
        if (!entry.empty() && entry != kernelsimLib && entry != nssLib) list += ":" + entry;
        start = end + 1;
    }
    return list;
}

void SetWorldEnvironment(const std::string &dir, const std::string &kernelsimLib,
                         const std::string &nssLib) {
    const std::string preload = PreloadList(kernelsimLib, nssLib);
    setenv("ORVA_PLATFORM_ROOT", RootDir(dir).c_str(), 1);
    setenv("KERNELSIM_STATE", StateFile(dir).c_str(), 1);
    setenv("NSS_WRAPPER_PASSWD", PasswdFile(dir).c_str(), 1);
    setenv("NSS_WRAPPER_GROUP", GroupFile(dir).c_str(), 1);
    setenv("LD_PRELOAD", preload.c_str(), 1);
}

void SetWorldEnvironment(const std::string &dir) {
    SetWorldEnvironment(dir, KernelsimLibrary(), NssWrapperLibrary());
}

int RunSelfAsChild(char **argv) {
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 2;
    }
    if (pid == 0) {
        char self[PATH_MAX];
        // readlink does not terminate its result, so one byte is kept back for the NUL.
        ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (n > 0) {
            self[n] = '\0';
            execv(self, argv);
        }
        execv("/proc/self/exe", argv);
        perror("execv");
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be written twice.
        _exit(127);
    }
    // Set before the handlers are installed, so that they find a child to signal.
    g_child = pid;
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = ForwardSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    int status = 0;
    // Without SA_RESTART a forwarded signal interrupts waitpid, and the wait has to resume.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Once reaped, the pid may be reused by an unrelated process, so forwarding stops here.
    g_child = 0;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    fprintf(stderr, "process ended by signal %d\n", WTERMSIG(status));
    // A child ended by SIGTERM (15) gives 143, as a shell would report it.
    return 128 + WTERMSIG(status);
}

}  // namespace orvaworld
