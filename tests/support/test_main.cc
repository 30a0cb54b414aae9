// main of every test binary. The first run makes a private directory with a
// platform root, a kernel simulator state and nss_wrapper files, then runs the
// binary again as a child with the simulator and nss_wrapper preloaded and the
// environment pointing there, and removes the directory when the child ends.
// The library reads its load-time flags from that root, so they must be in
// place before the child starts.
#include <errno.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "world.h"

namespace {

const char *EnvOr(const char *name, const char *fallback) {
    const char *v = getenv(name);
    return (v != nullptr && *v != '\0') ? v : fallback;
}

void MakeDirs(const std::string &path) {
    std::string part;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            part = path.substr(0, i);
            if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
                fprintf(stderr, "cannot make %s: %s\n", part.c_str(), strerror(errno));
                exit(2);
            }
        }
    }
}

void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        exit(2);
    }
}

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
}

int RunPreloaded(char **argv) {
    const char *tmp = EnvOr("TMPDIR", "/tmp");
    std::string templ = std::string(tmp) + "/orvatest-XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr) {
        perror("mkdtemp");
        return 2;
    }
    const std::string base = templ;
    const std::string root = base + "/root";
    MakeDirs(root + "/etc.defaults");
    MakeDirs(root + "/etc/orvaplatform");
    MakeDirs(base + "/worlds");
    WriteFile(root + "/etc.defaults/orvainfo.conf",
              std::string("supportquota=\"") + EnvOr("ORVA_TEST_SUPPORT_QUOTA", "yes") +
                  "\"\nsupport_share_user_quota=\"" +
                  EnvOr("ORVA_TEST_SUPPORT_SHARE_USER_QUOTA", "yes") + "\"\n");
    WriteFile(base + "/passwd", "root:x:0:0:root:/root:/bin/sh\n");
    WriteFile(base + "/group", "root:x:0:\n");

    std::string preload = ORVA_TEST_KERNELSIM_LIB ":" ORVA_TEST_NSS_WRAPPER_LIB;
    const char *old = getenv("LD_PRELOAD");
    if (old != nullptr && *old != '\0') preload += std::string(":") + old;

    setenv("ORVA_TEST_WORLD", base.c_str(), 1);
    setenv("ORVA_PLATFORM_ROOT", root.c_str(), 1);
    setenv("KERNELSIM_STATE", (base + "/kernel.state").c_str(), 1);
    setenv("NSS_WRAPPER_PASSWD", (base + "/passwd").c_str(), 1);
    setenv("NSS_WRAPPER_GROUP", (base + "/group").c_str(), 1);
    setenv("LD_PRELOAD", preload.c_str(), 1);

    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 2;
    }
    if (pid == 0) {
        // The binary by its own name: under a tool such as valgrind, which
        // follows children, "/proc/self/exe" would be the tool itself.
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (n > 0) {
            self[n] = '\0';
            execv(self, argv);
        }
        execv("/proc/self/exe", argv);
        perror("execv");
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (getenv("ORVA_TEST_KEEP") == nullptr) {
        nftw(base.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    } else {
        fprintf(stderr, "test world kept in %s\n", base.c_str());
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    fprintf(stderr, "test process ended by signal %d\n", WTERMSIG(status));
    return 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char **argv) {
    if (getenv("ORVA_TEST_WORLD") == nullptr) return RunPreloaded(argv);
    ::testing::InitGoogleTest(&argc, argv);
    orvatest::ClearLogs();
    return RUN_ALL_TESTS();
}
