// Runs of the tool at the same time on one store: they take turns (a run that
// has to wait says so once on standard error), none fails for being
// concurrent, and afterwards the filesystem enforces what the store implies.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tool_cli_fixture.h"

namespace {

using toolstest::Result;

constexpr const char kBusyLine[] = "orvaquota: store busy: waiting for another orvaquota run on ";

// A descriptor of the test's own, closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

using toolstest::Running;

class ToolConcurrency : public toolstest::ToolCli {
protected:
    void SetUp() override {
        ToolCli::SetUp();
        if (!Root()) GTEST_SKIP() << "needs root (the quota stores are root's)";
        // Eleven users: the sandbox's five and six more, all in students.
        std::ofstream passwd(sandbox_ + "/passwd", std::ios::app);
        for (unsigned int uid = 2006; uid <= 2011; ++uid) {
            passwd << "u" << uid << ":x:" << uid << ":1002:U:/home/u:/bin/sh\n";
        }
        passwd.close();
        ASSERT_TRUE(passwd.good());
        // Each user a quota of its own, and a group row, so that a run that
        // writes from a stale read leaves a limit that differs from the store.
        std::string dump =
            "{\"format\":\"orvaquota-dump\",\"version\":1,"
            "\"target\":{\"kind\":\"share\",\"name\":\"docs\"},\"users\":[";
        for (unsigned int uid = 2001; uid <= 2011; ++uid) {
            if (uid != 2001) dump += ",";
            dump += "{\"uid\":" + std::to_string(uid) +
                    ",\"quota_mb\":" + std::to_string(100 * (uid - 2000)) + "}";
        }
        dump += "],\"groups\":[{\"gid\":1002,\"quota_mb\":3072}]}";
        dump_ = dump;
        Result r = Tool({"restore", "--share", "docs"}, dump_);
        ASSERT_EQ(0, r.rc) << r.err;
        Result v = Tool({"verify", "--share", "docs"});
        ASSERT_EQ(0, v.rc) << v.out << v.err;
        ASSERT_EQ("share docs: 11 users checked, all as configured\n", v.out);
    }

    std::string Store() const { return sandbox_ + "/volume2/docs/@eaDir/ORVA@.quota"; }

    // Starts the tool inside the sandbox with input on its standard input and
    // returns without waiting for it (keepInput: as StartProgram).
    Running Start(const std::vector<std::string> &args, const std::string &input = "",
                  int *keepInput = nullptr) {
        std::vector<std::string> run{"run", sandbox_, "--", ORVA_TEST_TOOL};
        run.insert(run.end(), args.begin(), args.end());
        return toolstest::StartProgram(ORVA_TEST_SANDBOX, run, {}, input, "", keepInput);
    }

    // What a run that is still going wrote on standard error up to its first
    // line's end (or its end); blocks until then.
    static std::string FirstErrorLine(Running &run) {
        std::string line;
        char c;
        while (read(run.err, &c, 1) == 1) {
            line += c;
            if (c == '\n') break;
        }
        return line;
    }

    static Result Finish(Running &run) { return toolstest::CollectChild(run.pid, run.out, run.err); }

    std::string dump_;
};

// What a run's standard error may hold: nothing, or the one line that says it
// waited for another run.
bool OnlyWaited(const std::string &err) {
    if (err.empty()) return true;
    return err.compare(0, strlen(kBusyLine), kBusyLine) == 0 &&
           err.find('\n') == err.size() - 1;
}

// Four rounds of clean and restore at once on one share once failed with
// 0x2A00 (one run removed the store under another's connection, another
// opened the new store before its tables existed) and left users whose limit
// was written from a read of the store that another run had changed since.
TEST_F(ToolConcurrency, CleanAndRestoreRoundsAtOnceTakeTurnsAndLeaveNoDrift) {
    constexpr int kRounds = 4;
    std::vector<pid_t> rounds;
    std::vector<int> reports;
    for (int i = 0; i < kRounds; ++i) {
        int report[2];
        ASSERT_EQ(0, pipe2(report, O_CLOEXEC));
        pid_t pid = fork();
        ASSERT_LE(0, pid);
        if (pid == 0) {
            // One round: clean, restore, clean, restore, one run after the
            // other; every run that did not end as it should is reported.
            close(report[0]);
            std::string problems;
            for (int step = 0; step < 4; ++step) {
                const bool clean = step % 2 == 0;
                Result r = clean ? Tool({"clean", "--share", "docs"})
                                 : Tool({"restore", "--share", "docs"}, dump_);
                if (r.rc != 0 || !OnlyWaited(r.err)) {
                    problems += std::string(clean ? "clean" : "restore") + " exited " +
                                std::to_string(r.rc) + ": " + r.err;
                }
            }
            if (!problems.empty() && write(report[1], problems.data(), problems.size()) < 0) {
                _exit(2);
            }
            _exit(0);
        }
        close(report[1]);
        rounds.push_back(pid);
        reports.push_back(report[0]);
    }
    std::string problems;
    for (int i = 0; i < kRounds; ++i) {
        char buf[4096];
        ssize_t n;
        while ((n = read(reports[i], buf, sizeof buf)) > 0) problems.append(buf, static_cast<size_t>(n));
        close(reports[i]);
        int status = 0;
        ASSERT_EQ(rounds[i], waitpid(rounds[i], &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ("", problems);

    // Each round ended with a restore, so the store holds the dump, and the
    // filesystem enforces what it implies for every user.
    Result v = Tool({"verify", "--share", "docs"});
    EXPECT_EQ(0, v.rc) << v.out << v.err;
    EXPECT_EQ("share docs: 11 users checked, all as configured\n", v.out);
    Result again = Tool({"restore", "--share", "docs", "--dry-run"}, dump_);
    EXPECT_EQ("share docs: the store already holds the dump\n(dry run: nothing was changed)\n",
              again.out);
}

// Whether the process pid is the tool blocked in a read of its standard input
// (the kernel's view of the system call it sleeps in).
bool WaitsForInput(pid_t pid) {
    char exe[4096];
    const std::string proc = "/proc/" + std::to_string(pid);
    ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
    if (n <= 0) return false;
    exe[n] = '\0';
    char *tool = realpath(ORVA_TEST_TOOL, nullptr);
    const bool isTool = tool != nullptr && strcmp(exe, tool) == 0;
    free(tool);
    std::ifstream syscall(proc + "/syscall");
    std::string number, fd;
    syscall >> number >> fd;
    return isTool && number == "0" && fd == "0x0";  // read(0, ...)
}

// A batch is read whole before the store's lock is taken: one typed at a
// terminal (its input still open) keeps no other run waiting.
TEST_F(ToolConcurrency, ABatchStillBeingReadKeepsNoRunWaiting) {
    int input = -1;
    Running batch = Start({"user", "set", "--share", "docs", "--batch"}, "u2006 1G\n", &input);
    Fd keep(input);
    bool waiting = false;
    for (int i = 0; i < 6000 && !waiting; ++i) {
        waiting = WaitsForInput(batch.pid);
        if (!waiting) usleep(10000);
    }
    ASSERT_TRUE(waiting) << "the batch never came to read its input";
    Result other = Tool({"user", "set", "--share", "docs", "alice", "700M"});
    EXPECT_EQ(0, other.rc) << other.err;
    EXPECT_EQ(std::string::npos, other.err.find(kBusyLine)) << other.err;
    keep.reset();
    Result done = Finish(batch);
    EXPECT_EQ(0, done.rc) << done.err;
    Result both = Tool({"user", "get", "--share", "docs", "-H", "-o", "user,quota", "alice", "u2006"});
    EXPECT_EQ("alice\t700M\nu2006\t1G\n", both.out) << both.err;
}

// A run that finds the store taken says so once and waits: it changes nothing
// until the other run lets go, then does its work. The test itself holds the
// lock here, so that the wait is certain and needs no timing.
TEST_F(ToolConcurrency, ARunWaitsForTheStoreAndSaysSoOnce) {
    const std::string lockPath = Store() + ".lock";
    Fd held(open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    ASSERT_TRUE(static_cast<bool>(held)) << strerror(errno);
    ASSERT_EQ(0, flock(held.get(), LOCK_EX));

    Running set = Start({"user", "set", "--share", "docs", "alice", "700M"});
    EXPECT_EQ(kBusyLine + Store() + "\n", FirstErrorLine(set));
    // Still waiting: the store and the filesystem hold what they held.
    Result dump = Tool({"dump", "--share", "docs"});
    EXPECT_NE(std::string::npos, dump.out.find("{\"uid\":2001,\"name\":\"alice\",\"quota_mb\":100}"))
        << dump.out;
    Result fs = Sim({"btrfs", "usr", "show", sandbox_ + "/volume2/docs", "2001"});
    EXPECT_NE(std::string::npos, fs.out.find("104857600")) << fs.out;

    held.reset();
    Result r = Finish(set);
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_EQ("share docs: user alice (2001): quota 700M\n", r.out);
    Result v = Tool({"verify", "--share", "docs"});
    EXPECT_EQ(0, v.rc) << v.out << v.err;

    // Readers do not wait: the lock is taken again and dump and report run.
    held.reset(open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    ASSERT_TRUE(static_cast<bool>(held));
    ASSERT_EQ(0, flock(held.get(), LOCK_EX));
    for (const std::vector<std::string> &reader :
         {std::vector<std::string>{"dump", "--share", "docs"},
          std::vector<std::string>{"report", "--share", "docs"},
          std::vector<std::string>{"verify", "--share", "docs"},
          std::vector<std::string>{"user", "set", "--share", "docs", "--dry-run", "bob", "1G"}}) {
        Result rr = Tool(reader);
        EXPECT_EQ(0, rr.rc) << reader[0] << ": " << rr.err;
        EXPECT_EQ("", rr.err) << reader[0];
    }
}

// Every command that writes a store waits for the one lock of that store,
// whichever way it names it (an ext volume's store is also the store of the
// shares on that volume).
TEST_F(ToolConcurrency, EveryWritingCommandWaitsForTheStore) {
    const std::string volume = sandbox_ + "/volume1";
    const std::string volumeStore = volume + "/orvaquota.db";
    ASSERT_EQ(0, Tool({"user", "set", "--volume", volume, "bob", "1G"}).rc);
    // verify --fix writes only where the filesystem differs: bob is given
    // another limit than his row first.
    const std::vector<std::string> bobDiffers{"btrfs", "usr", "set",
                                              sandbox_ + "/volume2/docs", "2002", "limit=5G"};
    struct Case {
        std::string store;
        std::vector<std::string> args;
        std::string input;
        std::vector<std::string> before;  // a simulator command run first, if any
    };
    const std::vector<Case> cases = {
        {Store(), {"user", "set", "--share", "docs", "bob", "1G"}, "", {}},
        {Store(), {"user", "set", "--share", "docs", "--batch"}, "bob 1G\n", {}},
        {Store(), {"group", "set", "--share", "docs", "staff", "1G"}, "", {}},
        {Store(), {"group", "set", "--share", "docs", "--batch"}, "staff 2G\n", {}},
        {Store(), {"restore", "--share", "docs"}, dump_, {}},
        {Store(), {"sync", "--share", "docs"}, "", {}},
        {Store(), {"verify", "--share", "docs", "--fix"}, "", bobDiffers},
        {Store(), {"clean", "--share", "docs"}, "", {}},
        {Store(), {"refresh", "--user", "carol"}, "", {}},
        {volumeStore, {"user", "set", "--volume", volume, "carol", "1G"}, "", {}},
        {volumeStore, {"sync", "--volume", volume}, "", {}},
        {volumeStore, {"refresh", "--user", "carol"}, "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        if (!c.before.empty()) {
            ASSERT_EQ(0, Sim(c.before).rc);
        }
        const std::string lockPath = c.store + ".lock";
        Fd held(
            open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        ASSERT_TRUE(static_cast<bool>(held)) << strerror(errno);
        ASSERT_EQ(0, flock(held.get(), LOCK_EX));
        Running run = Start(c.args, c.input);
        EXPECT_EQ(kBusyLine + c.store + "\n", FirstErrorLine(run));
        held.reset();
        Result r = Finish(run);
        EXPECT_EQ(0, r.rc) << r.out << r.err;
        EXPECT_TRUE(r.err.find(kBusyLine) == std::string::npos) << r.err;
    }
}

// The lock is only taken in a directory and a file that are root's: what
// stands at the lock's name (a link, a FIFO, a file of a user's) or a store
// directory of a user's makes the run fail, and nothing is followed or
// written.
TEST_F(ToolConcurrency, ALockThatIsNotRootsIsRefused) {
    const std::string lockPath = Store() + ".lock";
    const std::string aside = sandbox_ + "/aside";
    struct Case {
        const char *what;
        bool (*plant)(const std::string &lock, const std::string &aside);
    };
    const Case cases[] = {
        {"a symbolic link",
         [](const std::string &lock, const std::string &to) { return symlink(to.c_str(), lock.c_str()) == 0; }},
        {"a FIFO", [](const std::string &lock, const std::string &) { return mkfifo(lock.c_str(), 0600) == 0; }},
        {"a user's file",
         [](const std::string &lock, const std::string &) {
             Fd fd(open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
             return fd && fchown(fd.get(), 2001, 1001) == 0;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(lockPath.c_str());
        unlink(aside.c_str());
        ASSERT_TRUE(c.plant(lockPath, aside));
        Result r = Tool({"user", "set", "--share", "docs", "alice", "700M"});
        EXPECT_EQ(1, r.rc);
        EXPECT_NE(std::string::npos, r.err.find("cannot lock the quota store")) << r.err;
        struct stat st;
        EXPECT_NE(0, lstat(aside.c_str(), &st)) << "the link was followed";
        Result dump = Tool({"dump", "--share", "docs"});
        EXPECT_NE(std::string::npos,
                  dump.out.find("{\"uid\":2001,\"name\":\"alice\",\"quota_mb\":100}"))
            << dump.out;
    }
}

}  // namespace
