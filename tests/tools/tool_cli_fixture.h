// The orvaquota tool run as a child process inside a fresh sandbox per test,
// made by orvaquota-sandbox: the fixture the tool's tests share.
#ifndef ORVAQUOTA_TESTS_TOOL_CLI_FIXTURE_H
#define ORVAQUOTA_TESTS_TOOL_CLI_FIXTURE_H

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_result.h"

namespace toolstest {


// A child that has been started and not yet collected.
struct Running {
    pid_t pid = -1;
    int out = -1, err = -1;
};

// Starts the program with args (argv[0] is prog), env added to this process's
// environment, and input on its standard input, in the directory cwd unless it
// is empty, and returns without waiting for it. With keepInput the standard
// input stays open after input and its writing end is handed back there.
inline Running StartProgram(const std::string &prog, const std::vector<std::string> &args,
                            const std::vector<std::string> &env, const std::string &input,
                            const std::string &cwd = "", int *keepInput = nullptr) {
    Running run;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return run;
    }
    run.pid = fork();
    if (run.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (const std::string &e : env) putenv(strdup(e.c_str()));
        // A tool that waits forever (on a FIFO, say) is ended, so that the
        // test fails instead of hanging; the alarm outlives exec. Generous:
        // no run of the tool takes a fraction of it.
        alarm(120);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char *> argv{const_cast<char *>(prog.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) ADD_FAILURE() << "write";
    if (keepInput != nullptr) {
        *keepInput = in[1];
    } else {
        close(in[1]);
    }
    run.out = out[0];
    run.err = err[0];
    return run;
}

// Runs the program as StartProgram starts it and waits for its end.
inline Result RunProgram(const std::string &prog, const std::vector<std::string> &args,
                         const std::vector<std::string> &env, const std::string &input,
                         const std::string &cwd = "") {
    Running run = StartProgram(prog, args, env, input, cwd);
    if (run.pid < 0) return {};
    return toolstest::CollectChild(run.pid, run.out, run.err);
}

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ToolCli : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char *tmp = getenv("TMPDIR");
        std::string t = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/orvaquota-cli-test-XXXXXX";
        base_ = new std::string(t);
        ASSERT_NE(nullptr, mkdtemp(&(*base_)[0]));
    }
    static void TearDownTestSuite() {
        if (getenv("ORVA_TEST_KEEP") == nullptr) {
            std::string cmd = "rm -rf '" + *base_ + "'";
            if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << *base_;
        }
        delete base_;
    }

    // A fresh sandbox per test.
    void SetUp() override {
        sandbox_ = *base_ + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        Result r = RunProgram(ORVA_TEST_SANDBOX, {"create", sandbox_}, {}, "");
        ASSERT_EQ(0, r.rc) << r.err;
    }

    // The tool run inside the sandbox.
    Result Tool(const std::vector<std::string> &args, const std::string &input = "",
                const std::string &cwd = "", const std::vector<std::string> &env = {}) {
        std::vector<std::string> run{"run", sandbox_, "--", ORVA_TEST_TOOL};
        run.insert(run.end(), args.begin(), args.end());
        return RunProgram(ORVA_TEST_SANDBOX, run, env, input, cwd);
    }
    Result Sim(const std::vector<std::string> &args) {
        return RunProgram(ORVA_TEST_KERNELSIM, args,
                          {"KERNELSIM_STATE=" + sandbox_ + "/kernel.state"}, "");
    }
    bool Root() const { return geteuid() == 0; }

    static inline std::string *base_ = nullptr;
    std::string sandbox_;
};

}  // namespace toolstest

#endif
