// Hostile steps run as a user without root's privileges: a forked child gives
// up its groups, gid and uid for good, runs the step and sends back what the
// step returns. Test assertions stay in the parent.
#ifndef ORVA_TESTS_SUPPORT_AS_USER_H
#define ORVA_TESTS_SUPPORT_AS_USER_H

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace orvatest {

// The user that hostile steps run as.
constexpr uid_t kHostileUid = 65534;

// Gives everyone the search right on dir and on the directories above it that
// root owns, up to the test world's top, so that another user can reach dir.
inline void OpenWayTo(const std::string &dir) {
    const char *top = getenv("ORVA_TEST_WORLD");
    for (std::string p = dir; p.size() > 1; p = p.substr(0, p.rfind('/'))) {
        struct stat st;
        if (stat(p.c_str(), &st) == 0 && st.st_uid == 0 && (st.st_mode & 0111) != 0111) {
            chmod(p.c_str(), (st.st_mode & 07777) | 0111);
        }
        if (top != nullptr && p == top) break;
    }
}

// Runs step in a child process as uid (and gid uid, no supplementary groups)
// and returns what it returned; "!" and a reason when the child could not
// become uid or did not end normally.
inline std::string AsUser(uid_t uid, const std::function<std::string()> &step) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::string("!pipe: ") + strerror(errno);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return std::string("!fork: ") + strerror(errno);
    }
    if (pid == 0) {
        close(fds[0]);
        std::string out;
        if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
            setresuid(uid, uid, uid) != 0 || geteuid() != uid || getegid() != uid) {
            out = std::string("!cannot become the user: ") + strerror(errno);
        } else {
            out = step();
        }
        for (size_t done = 0; done < out.size();) {
            const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return "!the child did not end normally: " + out;
    return out;
}

}  // namespace orvatest

#endif
