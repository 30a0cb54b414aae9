#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sandbox.h"
#include "trusted.h"
#include "world_entry.h"

namespace orvasandbox {

namespace {

int Refuse(const std::string &what) {
    fprintf(stderr, "orvaquota-sandbox: %s\n", what.c_str());
    return kExitFailed;
}

// The resolved path of a file of this build or of the system that the
// program inside the sandbox loads or runs, once it has passed OpenTrusted.
bool TrustedFile(const std::string &path, std::string &resolved, std::string &why) {
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) == nullptr) {
        why = path + ": " + strerror(errno);
        return false;
    }
    resolved = real;
    return static_cast<bool>(OpenTrusted(resolved, Kind::kFile, Owners::kCallerOrRoot, false, why));
}

// Where program is, as execvp would find it in search (a name with a slash is
// taken as it stands).
std::string FindProgram(const std::string &program, const std::string &search) {
    if (program.find('/') != std::string::npos) return program;
    size_t start = 0;
    while (start <= search.size()) {
        size_t end = search.find(':', start);
        if (end == std::string::npos) end = search.size();
        std::string dir = search.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + program;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

// The whole content of sandbox.conf, read from its descriptor; false when it
// is missing or not a regular file.
bool ReadConf(int dirFd, std::string &text) {
    orva::UniqueFd fd(
        openat(dirFd, "sandbox.conf", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    char buf[4096];
    text.clear();
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > 65536) return true;  // not ours: the comparison fails
    }
}

}  // namespace

int RunInSandbox(const std::string &dirArg, const std::vector<std::string> &program) {
    char real[PATH_MAX];
    if (realpath(dirArg.c_str(), real) == nullptr) {
        fprintf(stderr, "orvaquota-sandbox: no sandbox at %s: %s\n", dirArg.c_str(),
                strerror(errno));
        return kExitUsage;
    }
    const std::string dir = real;
    std::string why;
    orva::UniqueFd top = OpenTrusted(dir, Kind::kDirectory, Owners::kCaller, false, why);
    if (!top) return Refuse("refusing the sandbox: " + why);
    std::string conf;
    if (!ReadConf(top.get(), conf)) {
        return Refuse(dir + " is not a sandbox (make one with: orvaquota-sandbox create DIR)");
    }
    if (conf != SandboxConf()) {
        return Refuse(dir + " was made by another build (its sandbox.conf differs); make a new "
                            "one with: orvaquota-sandbox create DIR");
    }
    // Everything but the simulated volumes is read, loaded or run by the
    // program inside; the volumes are its users' ground, which the library
    // treats as such.
    if (!CheckTree(top.get(), dir, {"volume1", "volume2"}, why)) {
        return Refuse("refusing the sandbox: " + why);
    }

    // The preloads and the simulator's command: this build's, and only when
    // nobody but root or the caller can change them.
    std::string kernelsimLib, nssLib, kernelsim;
    if (!TrustedFile(orvaworld::KernelsimLibrary(), kernelsimLib, why) ||
        !TrustedFile(orvaworld::NssWrapperLibrary(), nssLib, why) ||
        !TrustedFile(orvaworld::KernelsimCommand(), kernelsim, why)) {
        return Refuse("refusing to preload: " + why);
    }

    const char *oldPath = getenv("PATH");
    std::string search = ORVA_SANDBOX_TOOL_DIR;
    search += std::string(":") + (oldPath != nullptr && *oldPath != '\0' ? oldPath : "/usr/bin:/bin");
    const std::string found = FindProgram(program[0], search);
    if (found.empty()) return Refuse("no program " + program[0] + " in " + search);
    std::string path;
    if (!TrustedFile(found, path, why)) return Refuse("refusing to run " + program[0] + ": " + why);

    setenv("PATH", search.c_str(), 1);
    orvaworld::SetWorldEnvironment(dir, kernelsimLib, nssLib);
    // What the program and the simulator create in the sandbox stays writable
    // by the caller alone, so that the next run accepts it.
    umask(022);
    std::vector<char *> argv;
    for (const std::string &a : program) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    return Refuse("cannot run " + path + ": " + strerror(errno));
}

}  // namespace orvasandbox
