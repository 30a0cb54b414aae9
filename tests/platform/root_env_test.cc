// The platform root comes from the environment only where the environment is
// the caller's own: a program started set-user-id or set-group-id (secure mode)
// ignores ORVA_PLATFORM_ROOT and reads the system's files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform_test_util.h"

namespace {

using platform_test::ReadFile;
using platform_test::ScopedEnv;
using platform_test::TempDir;
using platform_test::WriteFile;

const char kProbe[] = PLATFORM_ROOT_PROBE;
constexpr gid_t kOtherGid = 65534;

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
    EXPECT_EQ("secure=0 found=1\n", FirstLineOf(plain));
    const std::string secure = FirstLineOf(setgid);
    if (secure.compare(0, 9, "secure=0 ") == 0) {
        GTEST_SKIP() << "the temporary directory does not honour set-id bits (nosuid)";
    }
    EXPECT_EQ("secure=1 found=0\n", secure);
}

}  // namespace
