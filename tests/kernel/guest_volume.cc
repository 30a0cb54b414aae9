/*
 * Connects test cases to the guest they run in: one lookup turns an environment variable into a
 * volume's device and paths, and two helpers fork a child to run a program or to write a file
 * under another uid, so the test process keeps its own identity and standard streams. The quota
 * listing goes through the program runner and parses the captured text into rows. Nothing is
 * cached between calls, so a lookup or listing shows the file or quotas as they stand then.
 */
#include "guest_volume.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "orva_holders.h"

namespace orvakernel {

bool FindGuestVolume(const char *env, GuestVolume *vol, std::string *why) {
    const char *mount = getenv(env);
    if (mount == nullptr || *mount == '\0') {
        *why = std::string(env) + " is not set: this program runs inside the kernel tier (tests/kernel/uml-run.sh)";
        return false;
    }
    const char *root = getenv("ORVA_PLATFORM_ROOT");
    std::string conf = std::string(root != nullptr ? root : "/") + "/etc/orvaplatform/volumes.conf";
    std::ifstream in(conf);
    if (!in) {
        *why = "cannot read " + conf;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string dev, path;
        // Blank and one-word lines fail the extraction, and fields after the second are ignored.
        // Once both reads succeed dev is not empty, so dev[0] is a real character.
        if (!(fields >> dev >> path) || dev[0] == '#') continue;
        if (path == mount) {
            vol->dev = dev;
            vol->mount = path;
            vol->users = path + "/users";
            return true;
        }
    }
    *why = conf + " defines no volume at " + mount;
    return false;
}

int RunTool(const std::vector<std::string> &argv, std::string *out, bool withStderr,
            const std::string &input) {
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int fds[2];
    // The copies dup2 makes lose the close-on-exec flag, so the program keeps its standard streams
    // but not the pipe's original ends.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    orva::UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        dup2(writeEnd.get(), STDOUT_FILENO);
        if (withStderr) dup2(writeEnd.get(), STDERR_FILENO);
        if (!input.empty()) {
            int in = open(input.c_str(), O_RDONLY);
            if (in < 0 || dup2(in, STDIN_FILENO) < 0) _exit(126);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    // While the parent held a write end, the read loop would never see end of file.
    writeEnd.reset();
    out->clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(readEnd.get(), buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
    // Waiting comes after draining: a child blocked on a full pipe would never exit.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "#<uid> <flags> <used> <soft> <hard> ...": the block grace column comes
// after the hard limit, so the first five fields are always these.
std::map<unsigned, RepquotaRow> Repquota(const std::string &mount) {
    std::string out;
    std::map<unsigned, RepquotaRow> rows;
    EXPECT_EQ(RunTool({"repquota", "-n", "-v", "-u", mount}, &out), 0) << "repquota of " << mount;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] != '#') continue;
        std::istringstream fields(line.substr(1));
        unsigned long uid = 0;
        std::string flags;
        RepquotaRow row = {0, 0, 0};
        if (fields >> uid >> flags >> row.usedKB >> row.softKB >> row.hardKB) {
            rows[static_cast<unsigned>(uid)] = row;
        } else {
            ADD_FAILURE() << "unreadable repquota line: " << line;
        }
    }
    return rows;
}

int WriteAsUser(unsigned uid, unsigned gid, const std::string &path, size_t bytes) {
    std::string data(bytes, 'u');
    pid_t pid = fork();
    if (pid < 0) return errno;
    if (pid == 0) {
        // Groups go first, because after setuid the child lacks the privilege to change them.
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(errno);
        int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) _exit(errno);
        size_t done = 0;
        // A write may stop short: if 4096 of 10000 bytes are taken, the next call offers the
        // remaining 5904 and reports the error, if one stands in the way.
        while (done < bytes) {
            ssize_t n = write(fd, data.data() + done, bytes - done);
            if (n < 0) _exit(errno);
            done += static_cast<size_t>(n);
        }
        // Delayed allocation may refuse only when the blocks are allocated.
        if (fsync(fd) != 0 || close(fd) != 0) _exit(errno);
        _exit(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
}

}  // namespace orvakernel
