/*
 * Starts a helper program through OLIBCExecv, OLIBCExecl and OLIBCPopen and checks which arguments
 * reach it, what the caller gets back and which error code is left. The fixture moves into a fresh
 * directory and points ORVA_TEST_OUT at a file there; in record mode the child writes its
 * arguments to that file, and the tests split and compare them. The stored error code outlives a
 * call, so it is cleared between cases that could otherwise pass on an earlier one.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "orvacore.h"
#include "platform_test_util.h"

namespace {

using platform_test::ReadFile;
using platform_test::ScopedEnv;
using platform_test::TempDir;

const char kChild[] = PLATFORM_TEST_CHILD;
// A shell would split this at the spaces and the semicolon, run rm and id, and strip the quotes;
// passed directly, it stays one argument.
const char kNasty[] = "a b; rm -rf x $(id) \"q\"";
const char kMore[] = "`id` | true > out & *";

// NUL-separated argv written by the child's record mode.
std::vector<std::string> SplitRecord(const std::string &data) {
    // Only pieces ended by a NUL are kept: "a\0b\0" gives "a" and "b", two NULs in a row give an
    // empty argument, and bytes after the last NUL are dropped.
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\0') {
            out.push_back(data.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::vector<std::string> ReadLines(FILE *fp) {
    std::vector<std::string> lines;
    char buf[256];
    while (fgets(buf, sizeof buf, fp) != nullptr) {
        std::string line(buf);
        // The newline is stripped only where fgets stored one, so a last line without it is kept
        // whole. A line longer than 255 characters would come back as several entries.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

class ChildProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(nullptr, getcwd(oldCwd_, sizeof oldCwd_));
        // A shell running the argument would remove x or write "out" here.
        ASSERT_EQ(0, mkdir((dir_ / "x").c_str(), 0755));
        ASSERT_EQ(0, chdir(dir_.path().c_str()));
        OLIBCErrSetEx(0, "", 0);
    }
    // Runs before the members are destroyed, so the process has left dir_ by the time TempDir
    // removes it.
    void TearDown() override { ASSERT_EQ(0, chdir(oldCwd_)); }

    std::string Recorded() const { return ReadFile(out_); }
    void ExpectNothingElseRan() const {
        struct stat st;
        // x must survive and out must not appear: the first shows that the rm in kNasty did not
        // run, the second that the redirection in kMore did not.
        EXPECT_EQ(0, stat((dir_ / "x").c_str(), &st));
        EXPECT_NE(0, stat((dir_ / "out").c_str(), &st));
    }

    // The order of these members matters: out_ is built from dir_, and outEnv_ from out_.
    // Destruction runs the other way, so the variable is restored before the directory goes.
    TempDir dir_;
    std::string out_ = dir_ / "record";
    ScopedEnv outEnv_{"ORVA_TEST_OUT", out_};
    char oldCwd_[4096];
};

// Guards against running the program through a shell: the argument must reach
// the child as one word, with nothing expanded and nothing else run.
TEST_F(ChildProcessTest, ShellMetacharactersStayOneArgument) {
    std::vector<std::string> want = {kChild, "record", kNasty, kMore};

    char *argv[] = {const_cast<char *>(kChild), const_cast<char *>("record"),
                    const_cast<char *>(kNasty), const_cast<char *>(kMore), nullptr};
    ASSERT_EQ(0, OLIBCExecv(kChild, argv, 1));
    EXPECT_EQ(want, SplitRecord(Recorded()));
    // Without this, the next comparison could pass on the record left by the previous call.
    unlink(out_.c_str());

    // The program path is not repeated in the list, yet want expects it as argument 0, so the call
    // has to supply it itself.
    ASSERT_EQ(0, OLIBCExecl(kChild, 0xBB, "record", kNasty, kMore, nullptr));
    EXPECT_EQ(want, SplitRecord(Recorded()));
    unlink(out_.c_str());

    FILE *fp = OLIBCPopen(kChild, "r", "record", kNasty, kMore, nullptr);
    ASSERT_NE(nullptr, fp);
    // Closing comes before reading the record, because only a child that has ended is sure to have
    // written all of it.
    EXPECT_EQ(0, OLIBCPclose(fp));
    EXPECT_EQ(want, SplitRecord(Recorded()));
    ExpectNothingElseRan();
}

TEST_F(ChildProcessTest, FailingChildIsAFailureWithCode) {
    struct Case {
        const char *mode;
        const char *arg;
        // The exit status is handed back as it is, so 42 returns 42; a child ended by a signal has
        // no exit status and gives -1.
        int result;
        // Zero means the call leaves the cleared state alone.
        int code;
    } cases[] = {
        {"exit", "0", 0, 0},
        {"exit", "1", 1, 0xF100},
        {"exit", "42", 42, 0xF100},
        {"kill", nullptr, -1, 0xF100},
    };
    for (const Case &c : cases) {
        OLIBCErrSetEx(0, "", 0);
        // For the kill case arg is null, which ends argv after the mode. In the OLIBCExecl call
        // below, the same null ends the variable list early and the final nullptr is not reached.
        char *argv[] = {const_cast<char *>(kChild), const_cast<char *>(c.mode),
                        const_cast<char *>(c.arg), nullptr};
        EXPECT_EQ(c.result, OLIBCExecv(kChild, argv, 1)) << c.mode << " " << (c.arg ? c.arg : "");
        EXPECT_EQ(c.code, OLIBCErrGet()) << c.mode;
        OLIBCErrSetEx(0, "", 0);
        EXPECT_EQ(c.result, OLIBCExecl(kChild, 0xBB, c.mode, c.arg, nullptr)) << c.mode;
        EXPECT_EQ(c.code, OLIBCErrGet()) << c.mode;
    }

    // A program that cannot be started returns -1 just like a killed child; only the code, 0xF200
    // against 0xF100, tells the two apart.
    std::string missing = dir_ / "no-such-program";
    char *argv[] = {const_cast<char *>(missing.c_str()), nullptr};
    EXPECT_EQ(-1, OLIBCExecv(missing.c_str(), argv, 1));
    EXPECT_EQ(0xF200, OLIBCErrGet());
    EXPECT_EQ(ENOENT, errno);
    OLIBCErrSetEx(0, "", 0);
    EXPECT_EQ(nullptr, OLIBCPopen(missing.c_str(), "r", nullptr));
    EXPECT_EQ(0xF200, OLIBCErrGet());
}

TEST_F(ChildProcessTest, PopenReadsOutputAndPcloseJudgesStatus) {
    FILE *fp = OLIBCPopen(kChild, "r", "print", "0", "first line", "second line", nullptr);
    ASSERT_NE(nullptr, fp);
    EXPECT_EQ((std::vector<std::string>{"first line", "second line"}), ReadLines(fp));
    EXPECT_EQ(0, OLIBCPclose(fp));

    fp = OLIBCPopen(kChild, "r", "print", "3", "partial", nullptr);
    ASSERT_NE(nullptr, fp);
    EXPECT_EQ((std::vector<std::string>{"partial"}), ReadLines(fp));
    OLIBCErrSetEx(0, "", 0);
    // EXPECT_GT(0, x) demands a negative x. Unlike OLIBCExecv, which returns the status itself,
    // closing a stream whose child exited with 3 gives a negative result.
    EXPECT_GT(0, OLIBCPclose(fp));
    EXPECT_EQ(0xF100, OLIBCErrGet());

    // A stream the stand-in did not open is refused and left open.
    FILE *own = fopen("/dev/null", "re");
    ASSERT_NE(nullptr, own);
    OLIBCErrSetEx(0, "", 0);
    EXPECT_GT(0, OLIBCPclose(own));
    EXPECT_EQ(0x0D00, OLIBCErrGet());
    EXPECT_EQ(0, fclose(own));

    OLIBCErrSetEx(0, "", 0);
    EXPECT_EQ(nullptr, OLIBCPopen(kChild, "w", "print", "0", nullptr));
    EXPECT_EQ(0x0D00, OLIBCErrGet());
}

// Guards against handing the tools descriptors of this process: the pipe of
// another open stream, or one that some other code left inheritable.
TEST_F(ChildProcessTest, ChildGetsOnlyStandardDescriptors) {
    int leaky = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_LE(0, leaky);
    // This stream stays open while the next child starts, so its pipe is one of the descriptors
    // that could be passed on.
    FILE *other = OLIBCPopen(kChild, "r", "print", "0", "held open", nullptr);
    ASSERT_NE(nullptr, other);

    FILE *fp = OLIBCPopen(kChild, "r", "fds", nullptr);
    ASSERT_NE(nullptr, fp);
    // No output is the passing result: the test takes any printed line as a descriptor the child
    // should not have.
    EXPECT_EQ(std::vector<std::string>{}, ReadLines(fp));
    EXPECT_EQ(0, OLIBCPclose(fp));

    // Read to the end first: closing early would end the child by SIGPIPE.
    EXPECT_EQ(std::vector<std::string>{"held open"}, ReadLines(other));
    EXPECT_EQ(0, OLIBCPclose(other));
    close(leaky);
}

// Guards against running the host's program: absolute paths are looked up
// under the platform root, while the child still sees the platform path.
TEST_F(ChildProcessTest, ProgramIsLookedUpUnderThePlatformRoot) {
    platform_test::PlatformRoot root;
    platform_test::MakeDirs(root.Host("/sbin"));
    // The tool exists only below the temporary root, as a link to the test child, so a lookup that
    // ignores the root does not reach it.
    ASSERT_EQ(0, symlink(kChild, root.Host("/sbin/orvatool").c_str()));

    EXPECT_NE(0, OLIBCFileExist("/sbin/orvatool"));
    char *argv[] = {const_cast<char *>("/sbin/orvatool"), const_cast<char *>("record"), nullptr};
    ASSERT_EQ(0, OLIBCExecv("/sbin/orvatool", argv, 1));
    EXPECT_EQ((std::vector<std::string>{"/sbin/orvatool", "record"}), SplitRecord(Recorded()));

    // Overrides the value set by root with a directory that has no sbin/orvatool. Being declared
    // later, it is destroyed first and puts root's value back before root restores the original.
    ScopedEnv elsewhere("ORVA_PLATFORM_ROOT", dir_.path());
    EXPECT_EQ(0, OLIBCFileExist("/sbin/orvatool"));
    EXPECT_EQ(-1, OLIBCExecl("/sbin/orvatool", 0xBB, "record", nullptr));
    EXPECT_EQ(0xF200, OLIBCErrGet());
}

}  // namespace
