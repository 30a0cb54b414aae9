#include "cli/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvacli {

namespace {

std::string Reason(const char *what) { return std::string(what) + ": " + strerror(errno); }

// 16 hexadecimal digits from the kernel's random source.
bool RandomSuffix(std::string &out) {
    unsigned char b[8];
    if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) return false;
    char hex[2 * sizeof b + 1];
    for (size_t i = 0; i < sizeof b; ++i) snprintf(hex + 2 * i, 3, "%02x", b[i]);
    out = hex;
    return true;
}

}  // namespace

OutputFile::~OutputFile() { Abandon(); }

bool OutputFile::Begin(const std::string &path, std::string &why) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    name_ = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name_.empty() || name_ == "." || name_ == "..") {
        why = "not a file name";
        return false;
    }
    // Every name below goes through this descriptor, so the file, its
    // temporary and the rename stay in the one directory it was opened as.
    dir_.reset(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_) {
        why = Reason("cannot open its directory");
        return false;
    }
    orva::UniqueFd fd;
    for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
        std::string suffix;
        if (!RandomSuffix(suffix)) {
            why = Reason("no random name");
            return false;
        }
        temp_ = "." + name_ + "." + suffix;
        // O_EXCL: a name someone else placed (a link included) is never
        // opened; another one is drawn.
        fd.reset(openat(dir_.get(), temp_.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd && errno != EEXIST) break;
    }
    if (!fd) {
        why = Reason("cannot create a temporary file");
        temp_.clear();
        return false;
    }
    // The mode readers need whatever the umask; set on the descriptor.
    if (fchmod(fd.get(), 0644) != 0) {
        why = Reason("cannot set the mode of the temporary file");
        Abandon();
        return false;
    }
    fflush(stdout);
    savedStdout_.reset(fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!savedStdout_ || dup2(fd.get(), STDOUT_FILENO) < 0) {
        why = Reason("cannot redirect standard output");
        savedStdout_.reset();
        Abandon();
        return false;
    }
    return true;
}

void OutputFile::RestoreStdout() {
    if (!savedStdout_) return;
    fflush(stdout);
    clearerr(stdout);
    dup2(savedStdout_.get(), STDOUT_FILENO);
    savedStdout_.reset();
}

bool OutputFile::Commit(std::string &why) {
    if (temp_.empty()) {
        why = "no file begun";
        return false;
    }
    // A write that failed (a full disk) shows in the stream's error flag;
    // errno still tells why unless the failure was an earlier write's.
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout)) {
        why = errno != 0 ? Reason("cannot write the file") : "cannot write the file";
        Abandon();
        return false;
    }
    if (fsync(STDOUT_FILENO) != 0) {
        why = Reason("cannot write the file");
        Abandon();
        return false;
    }
    RestoreStdout();
    if (renameat(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str()) != 0) {
        why = Reason("cannot rename the file into place");
        Abandon();
        return false;
    }
    temp_.clear();
    // The new name survives a crash too; a failure here leaves the file in
    // place, so it is not reported.
    fsync(dir_.get());
    dir_.reset();
    return true;
}

void OutputFile::Abandon() {
    RestoreStdout();
    if (!temp_.empty() && dir_) unlinkat(dir_.get(), temp_.c_str(), 0);
    temp_.clear();
    dir_.reset();
}

}  // namespace orvacli
