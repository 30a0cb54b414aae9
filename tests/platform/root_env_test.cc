// The platform root comes from the environment only where the environment is
// the caller's own: a program started set-user-id or set-group-id (secure mode)
// ignores ORVA_PLATFORM_ROOT and reads the system's files. And a root is taken
// only when nobody but root and the caller can have filled it; one that is
// refused finds nothing at all.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform_test_util.h"

namespace {

using platform_test::ReadFile;
using platform_test::ScopedEnv;
using platform_test::TempDir;
using platform_test::WriteFile;

const char kProbe[] = PLATFORM_ROOT_PROBE;
const char kCoreLib[] = PLATFORM_CORE_LIB;
const char kCoreLibName[] = PLATFORM_CORE_LIB_NAME;
constexpr gid_t kOtherGid = 65534;
constexpr uid_t kOtherUid = 65534;

std::string FirstLineOf(const std::string &program) {
    FILE *fp = popen(program.c_str(), "r");
    if (fp == nullptr) return "cannot run";
    char buf[128] = "";
    std::string out = fgets(buf, sizeof buf, fp) != nullptr ? buf : "";
    pclose(fp);
    return out;
}

// Guards against a root taken with getenv: a user who may run a set-id program
// that links the platform would point it at files and tools of their own.
TEST(PlatformRootEnvironment, IsIgnoredInSecureMode) {
    if (geteuid() != 0) GTEST_SKIP() << "making a set-group-id program needs root";
    TempDir dir;
    WriteFile(dir / "root/root-probe-marker", "");
    const std::string plain = dir / "probe";
    const std::string setgid = dir / "probe-setgid";
    for (const std::string &copy : {plain, setgid}) {
        WriteFile(copy, ReadFile(kProbe));
        ASSERT_EQ(0, chmod(copy.c_str(), 0755)) << copy;
    }
    // Set-group-id to a group that is not the caller's: the kernel starts it
    // in secure mode, while it still runs as root and can read the build.
    ASSERT_EQ(0, chown(setgid.c_str(), 0, kOtherGid));
    ASSERT_EQ(0, chmod(setgid.c_str(), 02755));
    ASSERT_NE(kOtherGid, getgid());

    ScopedEnv root("ORVA_PLATFORM_ROOT", dir / "root");
    WriteFile(dir / "root/sbin/root-probe-tool", "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(0, chmod((dir / "root/sbin/root-probe-tool").c_str(), 0755));
    EXPECT_EQ("secure=0 found=1 ran=1 any=1\n", FirstLineOf(plain));
    const std::string secure = FirstLineOf(setgid);
    if (secure.compare(0, 9, "secure=0 ") == 0) {
        GTEST_SKIP() << "the temporary directory does not honour set-id bits (nosuid)";
    }
    EXPECT_EQ("secure=1 found=0 ran=0 any=1\n", secure);
}

// Runs the probe as uid (root: as it is) with ORVA_PLATFORM_ROOT=root; its
// standard output into *out, its standard error into *err. The probe and the
// core library it links are run from copies in bin, a folder every user can
// reach: the build tree may lie below a folder that only root can enter.
void RunProbe(const std::string &bin, const std::string &root, uid_t uid, std::string *out,
              std::string *err) {
    const std::string probe = bin + "/probe";
    int o[2], e[2];
    ASSERT_EQ(0, pipe2(o, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(e, O_CLOEXEC));
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(o[1], STDOUT_FILENO);
        dup2(e[1], STDERR_FILENO);
        if (uid != 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
                         setresuid(uid, uid, uid) != 0)) {
            _exit(126);
        }
        setenv("ORVA_PLATFORM_ROOT", root.c_str(), 1);
        setenv("LD_LIBRARY_PATH", bin.c_str(), 1);
        execl(probe.c_str(), probe.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(o[1]);
    close(e[1]);
    for (auto [fd, text] : {std::make_pair(o[0], out), std::make_pair(e[0], err)}) {
        text->clear();
        char buf[512];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) text->append(buf, static_cast<size_t>(n));
        close(fd);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Guards against a root taken whoever filled it: root pointed at a folder that
// another user owns or can write (or that lies below one) read that user's
// files and ran that user's tools as root. A refused root finds nothing, not
// even "/", rather than the host's own files, and says so once.
TEST(PlatformRootEnvironment, IsTakenOnlyFromFoldersOfRootOrTheCaller) {
    if (geteuid() != 0) GTEST_SKIP() << "owners other than the caller need root";
    TempDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    const std::string bin = dir / "bin";
    WriteFile(bin + "/probe", ReadFile(kProbe));
    WriteFile(bin + "/" + kCoreLibName, ReadFile(kCoreLib));
    ASSERT_EQ(0, chmod(bin.c_str(), 0755));
    ASSERT_EQ(0, chmod((bin + "/probe").c_str(), 0755));
    ASSERT_EQ(0, chmod((bin + "/" + kCoreLibName).c_str(), 0644));
    const std::string taken = "secure=0 found=1 ran=1 any=1\n";
    const std::string refused = "secure=0 found=0 ran=0 any=0\n";
    constexpr uid_t kSame = static_cast<uid_t>(-1);
    // Folders are named relative to the case's own top folder ("" is the top,
    // the root lies at "/root"); "-link" is a symbolic link to the top.
    const struct Case {
        const char *what;
        const char *changed;  // the folder given owner and mode
        uid_t owner;          // kSame: root's, as made
        mode_t mode;          // 0: 0755, as made
        const char *named;    // the root named in ORVA_PLATFORM_ROOT
        uid_t runAs;
        const char *refusedAt;  // null: the root is taken
        const char *why;
    } cases[] = {
        {"root's own folder", "/root", kSame, 0, "/root", 0, nullptr, nullptr},
        {"a folder of another user", "/root", kOtherUid, 0, "/root", 0, "/root", "owned by uid 65534"},
        {"writable by its group", "/root", kSame, 0775, "/root", 0, "/root",
         "writable by group or others (mode 0775)"},
        {"writable by others", "/root", kSame, 0757, "/root", 0, "/root",
         "writable by group or others (mode 0757)"},
        {"sticky and writable by all", "/root", kSame, 01777, "/root", 0, "/root",
         "writable by group or others (mode 1777)"},
        {"below a folder of another user", "", kOtherUid, 0, "/root", 0, "", "owned by uid 65534"},
        {"below a folder writable by all", "", kSame, 0777, "/root", 0, "",
         "writable by group or others (mode 0777)"},
        {"below a sticky folder writable by all", "", kSame, 01777, "/root", 0, nullptr, nullptr},
        {"reached through a link", "", kSame, 0, "-link/root", 0, "-link", "a symbolic link"},
        {"missing", "", kSame, 0, "/none", 0, "/none", "not reachable (No such file or directory)"},
        {"the caller's own folder, not root's", "/root", kOtherUid, 0, "/root", kOtherUid, nullptr,
         nullptr},
        {"root's folder, the caller not root", "/root", kSame, 0, "/root", kOtherUid, nullptr, nullptr},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string top = dir / ("c" + std::to_string(n++));
        WriteFile(top + "/root/root-probe-marker", "");
        WriteFile(top + "/root/sbin/root-probe-tool", "#!/bin/sh\nexit 0\n");
        ASSERT_EQ(0, chmod((top + "/root/sbin/root-probe-tool").c_str(), 0755));
        ASSERT_EQ(0, symlink(top.c_str(), (top + "-link").c_str()));
        const std::string changed = top + c.changed;
        if (c.owner != kSame) {
            ASSERT_EQ(0, chown(changed.c_str(), c.owner, c.owner));
        }
        if (c.mode != 0) {
            ASSERT_EQ(0, chmod(changed.c_str(), c.mode));
        }
        const std::string root = top + c.named;
        std::string out, err;
        RunProbe(bin, root, c.runAs, &out, &err);
        if (c.refusedAt == nullptr) {
            EXPECT_EQ(taken, out);
            EXPECT_EQ("", err);
        } else {
            EXPECT_EQ(refused, out);
            EXPECT_EQ("root-probe: platform root " + root + " refused: " + top + c.refusedAt +
                          " is " + c.why + "\n",
                      err);
        }
    }
    // Not an absolute path: taken from nowhere.
    std::string out, err;
    RunProbe(bin, "relative/root", 0, &out, &err);
    EXPECT_EQ(refused, out);
    EXPECT_EQ("root-probe: platform root relative/root refused: relative/root is not an absolute "
              "path\n",
              err);
}

}  // namespace
