// What a tool run as a child left: its exit status (128 + signal when a signal
// ended it) and everything it wrote on standard output and standard error.
#ifndef ORVA_TESTS_TOOLS_CHILD_RESULT_H
#define ORVA_TESTS_TOOLS_CHILD_RESULT_H

#include <errno.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace toolstest {

struct Result {
    int rc = -1;
    std::string out, err;
};

// Reads the child's two pipes (both at once, so that neither fills while the
// other is read) until both close, then waits for the child. Closes both
// descriptors.
inline Result CollectChild(pid_t pid, int outFd, int errFd) {
    Result r;
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    for (const struct pollfd &f : fds) {
        if (f.fd >= 0) close(f.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace toolstest

#endif
