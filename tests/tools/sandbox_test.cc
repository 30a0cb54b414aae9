// Sandboxes and who can get into them: the installed tool has no sandbox mode
// at all, and orvaquota-sandbox runs nothing that somebody other than its
// caller could have written, creates its files anew and trusts no variable it
// did not set. The hostile parts run as an unprivileged user (uid and gid
// 65534) in a child that dropped root's ids.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_result.h"

extern char **environ;

namespace {

const uid_t kOther = 65534;

using toolstest::Result;

// How a child is started: variables added to and removed from this process's
// environment, a umask, and ids to drop to (when not -1).
struct Launch {
    std::vector<std::string> add;
    std::vector<std::string> drop;
    mode_t umask = 022;
    long uid = -1;
};

// Everything that would put a child into some world without being asked:
// each test says what its child gets.
const std::vector<std::string> kWorldVars = {
    "ORVA_PLATFORM_ROOT", "KERNELSIM_STATE", "NSS_WRAPPER_PASSWD", "NSS_WRAPPER_GROUP",
    "LD_PRELOAD", "ORVAQUOTA_SANDBOX", "ORVAQUOTA_SANDBOX_ACTIVE"};

// Gives up root's ids for kOther's, for good.
bool DropIds(uid_t uid) {
    return setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 &&
           setresuid(uid, uid, uid) == 0;
}

Result RunProgram(const std::string &prog, const std::vector<std::string> &args,
           const Launch &how = Launch()) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        for (const std::string &v : kWorldVars) unsetenv(v.c_str());
        for (const std::string &v : how.drop) unsetenv(v.c_str());
        for (const std::string &e : how.add) putenv(strdup(e.c_str()));
        umask(how.umask);
        if (how.uid >= 0 && !DropIds(static_cast<uid_t>(how.uid))) _exit(126);
        std::vector<char *> argv{const_cast<char *>(prog.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    return toolstest::CollectChild(pid, out[0], err[0]);
}

// Runs fn in a child that is kOther; true when it returned true.
bool AsOther(const std::function<bool()> &fn) {
    pid_t pid = fork();
    if (pid == 0) _exit(DropIds(kOther) && fn() ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool WriteFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

mode_t ModeOf(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : static_cast<mode_t>(-1);
}

class Sandbox : public ::testing::Test {
protected:
    void SetUp() override {
        const char *tmp = getenv("TMPDIR");
        std::string t = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                        "/orvaquota-sandbox-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(&t[0]));
        char real[PATH_MAX];
        ASSERT_NE(nullptr, realpath(t.c_str(), real));
        base_ = real;
        // Reachable by the unprivileged user, who gets a sticky folder of
        // its own kind to work in, as /tmp is.
        ASSERT_EQ(0, chmod(base_.c_str(), 0755));
        pub_ = base_ + "/pub";
        ASSERT_EQ(0, mkdir(pub_.c_str(), 0755));
        ASSERT_EQ(0, chmod(pub_.c_str(), 01777));
        mark_ = base_ + "/preload-mark";
    }
    void TearDown() override {
        if (getenv("ORVA_TEST_KEEP") != nullptr) return;
        std::string cmd = "rm -rf '" + base_ + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << base_;
    }

    bool Root() const { return geteuid() == 0; }

    Result Create(const std::string &dir, const Launch &how = Launch()) {
        return RunProgram(ORVA_TEST_SANDBOX, {"create", dir}, how);
    }
    // The tool of this build run inside the sandbox in dir.
    Result RunTool(const std::string &dir, const std::vector<std::string> &args,
                   Launch how = Launch()) {
        std::vector<std::string> words{"run", dir, "--", ORVA_TEST_TOOL};
        words.insert(words.end(), args.begin(), args.end());
        how.add.push_back("ORVA_TEST_PRELOAD_MARK=" + mark_);
        return RunProgram(ORVA_TEST_SANDBOX, words, how);
    }
    // A fresh sandbox made by orvaquota-sandbox.
    std::string Fresh(const std::string &name) {
        const std::string dir = base_ + "/" + name;
        Result r = Create(dir);
        EXPECT_EQ(0, r.rc) << r.err;
        return dir;
    }
    // The sandbox.conf of the former sandbox mode, which named the libraries
    // to preload: here the library that leaves a mark when it is loaded.
    std::string OldConf() const {
        return std::string("kernelsim=") + ORVA_TEST_KERNELSIM + "\nkernelsim_lib=" +
               ORVA_TEST_PRELOAD_LIB + "\nnss_wrapper_lib=" + ORVA_TEST_PRELOAD_LIB + "\n";
    }

    std::string base_, pub_, mark_;
};

// The fault: --sandbox DIR or ORVAQUOTA_SANDBOX=DIR made the installed tool
// preload what DIR/sandbox.conf named and run DIR's tools as root, and an
// inherited ORVAQUOTA_SANDBOX_ACTIVE made --sandbox run against the host.
TEST_F(Sandbox, TheInstalledToolHasNoSandboxMode) {
    // A sandbox as the former mode read it: its configuration names a library
    // that leaves a mark when loaded, and its platform root lists the shares
    // docs, media and vault.
    const std::string dir = Fresh("old");
    ASSERT_EQ(0, unlink((dir + "/sandbox.conf").c_str()));
    ASSERT_TRUE(WriteFile(dir + "/sandbox.conf", OldConf()));
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int rc;  // -1: any
        const char *err;
    } cases[] = {
        {"--sandbox DIR", {"--sandbox", dir, "shares"}, {}, 2, "unknown option --sandbox"},
        {"--sandbox=DIR", {"--sandbox=" + dir, "shares"}, {}, 2, "unknown option --sandbox="},
        {"--sandbox with the marker inherited",
         {"--sandbox", dir, "shares"},
         {"ORVAQUOTA_SANDBOX_ACTIVE=" + dir},
         2,
         "unknown option --sandbox"},
        // Runs against the host's platform, whatever it answers there.
        {"ORVAQUOTA_SANDBOX=DIR", {"shares"}, {"ORVAQUOTA_SANDBOX=" + dir}, -1, ""},
        {"sandbox create", {"sandbox", "create", base_ + "/new"}, {}, 2,
         "no command named 'sandbox'"},
    };
    for (const auto &c : cases) {
        unlink(mark_.c_str());
        Launch how;
        how.add = c.env;
        how.add.push_back("ORVA_TEST_PRELOAD_MARK=" + mark_);
        Result r = RunProgram(ORVA_TEST_TOOL, c.args, how);
        if (c.rc >= 0) {
            EXPECT_EQ(c.rc, r.rc) << c.what << "\n" << r.err;
        }
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << c.what << "\n" << r.err;
        EXPECT_EQ(std::string::npos, r.out.find("docs")) << c.what << " ran in the sandbox";
        EXPECT_FALSE(Exists(mark_)) << c.what << " loaded the sandbox's library";
        EXPECT_FALSE(Exists(base_ + "/new")) << c.what << " made a sandbox";
    }
    Result help = RunProgram(ORVA_TEST_TOOL, {"help"});
    EXPECT_EQ(0, help.rc);
    EXPECT_EQ(std::string::npos, help.out.find("sandbox")) << help.out;
    // The library really leaves its mark when it is loaded.
    Launch preload;
    preload.add = {"LD_PRELOAD=" ORVA_TEST_PRELOAD_LIB, "ORVA_TEST_PRELOAD_MARK=" + mark_};
    RunProgram(ORVA_TEST_TOOL, {"help"}, preload);
    EXPECT_TRUE(Exists(mark_));
}

// The fault: the former sandbox mode ran DIR/root/sbin/btrfs and read DIR's
// files as root, whoever owned or could write them.
TEST_F(Sandbox, RunRefusesWhatOthersCouldHaveWritten) {
    const struct {
        const char *what;
        bool rootOnly;
        std::function<bool(const std::string &)> spoil;
        const char *err;  // after "refusing ..."
    } cases[] = {
        {"the directory belongs to another user", true,
         [](const std::string &d) { return chown(d.c_str(), kOther, kOther) == 0; },
         " is owned by uid 65534, not by uid 0"},
        {"sandbox.conf writable by the group", false,
         [](const std::string &d) { return chmod((d + "/sandbox.conf").c_str(), 0664) == 0; },
         "/sandbox.conf is writable by group or others (mode 0664)"},
        {"root/sbin/btrfs writable by others", false,
         [](const std::string &d) { return chmod((d + "/root/sbin/btrfs").c_str(), 0757) == 0; },
         "/root/sbin/btrfs is writable by group or others (mode 0757)"},
        {"root/sbin/btrfs owned by another user", true,
         [](const std::string &d) {
             return chown((d + "/root/sbin/btrfs").c_str(), kOther, kOther) == 0;
         },
         "/root/sbin/btrfs is owned by uid 65534"},
        {"root/sbin/btrfs a link to a file of the caller's", false,
         [](const std::string &d) {
             const std::string b = d + "/root/sbin/btrfs";
             return rename(b.c_str(), (b + ".real").c_str()) == 0 &&
                    symlink("btrfs.real", b.c_str()) == 0;
         },
         "/root/sbin/btrfs is a symbolic link"},
        {"passwd a link", false,
         [](const std::string &d) {
             const std::string p = d + "/passwd";
             return rename(p.c_str(), (p + ".real").c_str()) == 0 &&
                    symlink("passwd.real", p.c_str()) == 0;
         },
         "/passwd is a symbolic link"},
        {"shares.conf owned by another user", true,
         [](const std::string &d) {
             return chown((d + "/root/etc/orvaplatform/shares.conf").c_str(), kOther, kOther) ==
                    0;
         },
         "/root/etc/orvaplatform/shares.conf is owned by uid 65534"},
        {"a folder of the platform root writable by all", false,
         [](const std::string &d) { return chmod((d + "/root/etc").c_str(), 0777) == 0; },
         "/root/etc is writable by group or others (mode 0777)"},
        {"a tool planted in the platform root by another user", true,
         [](const std::string &d) {
             const std::string t = d + "/root/sbin/quotacheck";
             return WriteFile(t, "#!/bin/sh\n") && chown(t.c_str(), kOther, kOther) == 0;
         },
         "/root/sbin/quotacheck is owned by uid 65534"},
        {"the directory above writable by all and not sticky", false,
         [](const std::string &d) {
             return chmod(d.substr(0, d.rfind('/')).c_str(), 0777) == 0;
         },
         " is writable by group or others (mode 0777)"},
        {"sandbox.conf naming libraries to preload", false,
         [this](const std::string &d) { return WriteFile(d + "/sandbox.conf", OldConf()); },
         "was made by another build"},
        {"no sandbox.conf", false,
         [](const std::string &d) { return unlink((d + "/sandbox.conf").c_str()) == 0; },
         "is not a sandbox"},
    };
    int n = 0;
    for (const auto &c : cases) {
        if (c.rootOnly && !Root()) continue;
        // Each sandbox in a folder of its own, for the case about the folder.
        const std::string holder = base_ + "/case" + std::to_string(++n);
        ASSERT_EQ(0, mkdir(holder.c_str(), 0755));
        const std::string dir = holder + "/sb";
        Result made = Create(dir);
        ASSERT_EQ(0, made.rc) << made.err;
        Result before = RunTool(dir, {"shares"});
        ASSERT_EQ(0, before.rc) << c.what << ": " << before.err;
        ASSERT_EQ("docs\nmedia\nvault\n", before.out) << c.what;
        ASSERT_TRUE(c.spoil(dir)) << c.what << ": " << strerror(errno);
        Result r = RunTool(dir, {"shares"});
        EXPECT_EQ(1, r.rc) << c.what;
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << c.what << "\n" << r.err;
        EXPECT_EQ("", r.out) << c.what << ": the tool ran";
        EXPECT_FALSE(Exists(mark_)) << c.what;
    }
    Result missing = RunTool(base_ + "/nonexistent", {"shares"});
    EXPECT_EQ(2, missing.rc);
    EXPECT_NE(std::string::npos, missing.err.find("no sandbox at")) << missing.err;
}

// The fault: the former sandbox re-executed itself and skipped entering the
// sandbox when ORVAQUOTA_SANDBOX_ACTIVE named it already, so an inherited
// value sent the run to the host. Nothing inherited changes a run now; the
// caller's own LD_PRELOAD (a sanitizer's, valgrind's) is kept after the
// build's simulator and nss_wrapper.
TEST_F(Sandbox, RunTrustsNoInheritedMarker) {
    const std::string dir = Fresh("sb");
    const struct {
        const char *what;
        std::vector<std::string> env;
    } cases[] = {
        {"nothing inherited", {}},
        {"the former marker", {"ORVAQUOTA_SANDBOX_ACTIVE=" + dir}},
        {"another world's settings",
         {"ORVA_PLATFORM_ROOT=/nonexistent", "KERNELSIM_STATE=/nonexistent/state",
          "NSS_WRAPPER_PASSWD=/nonexistent", "ORVAQUOTA_SANDBOX=/nonexistent"}},
    };
    for (const auto &c : cases) {
        Launch how;
        how.add = c.env;
        Result r = RunTool(dir, {"user", "get", "--share", "docs", "carol"}, how);
        EXPECT_EQ(0, r.rc) << c.what << "\n" << r.err;
        EXPECT_NE(std::string::npos, r.out.find("carol")) << c.what << "\n" << r.out;
    }
    Launch own;
    own.add = {"LD_PRELOAD=" ORVA_TEST_PRELOAD_LIB};
    Result r = RunTool(dir, {"shares"}, own);
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("docs\nmedia\nvault\n", r.out);
    EXPECT_TRUE(Exists(mark_)) << "the caller's own LD_PRELOAD was dropped";
}

// The fault: create accepted an existing directory of another user and wrote
// its files by path, so a user who planted links made root overwrite a
// root-only file (and leave it 0644).
TEST_F(Sandbox, CreateWritesNothingWhereAnotherUserCouldReach) {
    if (!Root()) GTEST_SKIP() << "needs root to play another user";
    // A root-only file that the planted links point at.
    const std::string secret = base_ + "/secret";
    ASSERT_TRUE(WriteFile(secret, "secret\n"));
    ASSERT_EQ(0, chmod(secret.c_str(), 0600));

    // An empty directory of the other user's.
    const std::string foreign = pub_ + "/foreign";
    ASSERT_TRUE(AsOther([&] { return mkdir(foreign.c_str(), 0755) == 0; }));
    Result r = Create(foreign);
    EXPECT_EQ(1, r.rc);
    EXPECT_NE(std::string::npos, r.err.find(" belongs to uid 65534")) << r.err;
    EXPECT_FALSE(Exists(foreign + "/root"));

    // The same with links planted the moment root has begun to fill it.
    const std::string raced = pub_ + "/raced";
    ASSERT_TRUE(AsOther([&] { return mkdir(raced.c_str(), 0777) == 0; }));
    pid_t planter = fork();
    if (planter == 0) {
        if (!DropIds(kOther)) _exit(1);
        struct timespec start, now;
        clock_gettime(CLOCK_MONOTONIC, &start);
        do {
            if (access((raced + "/root").c_str(), F_OK) == 0) {
                for (const char *name : {"sandbox.conf", "passwd", "group"}) {
                    symlink(secret.c_str(), (raced + "/" + name).c_str());
                }
                _exit(0);
            }
            clock_gettime(CLOCK_MONOTONIC, &now);
        } while (now.tv_sec - start.tv_sec < 5);
        _exit(2);
    }
    r = Create(raced);
    kill(planter, SIGKILL);
    waitpid(planter, nullptr, 0);
    EXPECT_NE(0, r.rc);
    EXPECT_EQ("secret\n", ReadFile(secret));
    EXPECT_EQ(0600u, ModeOf(secret));
    EXPECT_FALSE(Exists(raced + "/root"));

    // Links planted before: not an empty directory, and not root's.
    const std::string planted = pub_ + "/planted";
    ASSERT_TRUE(AsOther([&] {
        return mkdir(planted.c_str(), 0755) == 0 &&
               symlink(secret.c_str(), (planted + "/passwd").c_str()) == 0;
    }));
    r = Create(planted);
    EXPECT_EQ(1, r.rc);
    EXPECT_EQ("secret\n", ReadFile(secret));
    EXPECT_EQ(0600u, ModeOf(secret));
}

TEST_F(Sandbox, CreateTakesOnlyANewOrEmptyDirectoryOfTheCallers) {
    const std::string empty = base_ + "/empty", full = base_ + "/full", open = base_ + "/open";
    ASSERT_EQ(0, mkdir(empty.c_str(), 0700));
    ASSERT_EQ(0, mkdir(full.c_str(), 0755));
    ASSERT_TRUE(WriteFile(full + "/file", "x"));
    ASSERT_EQ(0, mkdir(open.c_str(), 0755));
    ASSERT_EQ(0, chmod(open.c_str(), 0777));
    ASSERT_EQ(0, symlink("empty", (base_ + "/link").c_str()));
    const std::string loose = base_ + "/loose";
    ASSERT_EQ(0, mkdir(loose.c_str(), 0755));
    ASSERT_EQ(0, chmod(loose.c_str(), 0777));
    const struct {
        std::string dir;
        int rc;
        const char *err;
    } cases[] = {
        {full, 1, " exists and is not empty"},
        {open, 1, " is writable by group or others"},
        {base_ + "/link", 1, " is a symbolic link"},
        {full + "/file", 1, " exists and is not a directory"},
        {loose + "/sb", 1, "/loose is writable by group or others (mode 0777)"},
        {base_ + "/missing/sb", 1, "cannot resolve"},
        {base_ + "/..", 2, "name a new directory"},
    };
    for (const auto &c : cases) {
        Result r = Create(c.dir);
        EXPECT_EQ(c.rc, r.rc) << c.dir;
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << c.dir << "\n" << r.err;
    }
    EXPECT_FALSE(Exists(empty + "/root")) << "made through the link";
    EXPECT_FALSE(Exists(loose + "/sb"));

    // A new directory and an empty one of the caller's are taken, and every
    // mode is the one meant, whatever the umask.
    Launch strict;
    strict.umask = 0077;
    for (const std::string &dir : {empty, base_ + "/new"}) {
        Result r = Create(dir, strict);
        ASSERT_EQ(0, r.rc) << dir << ": " << r.err;
        EXPECT_EQ(0755u, ModeOf(dir));
        EXPECT_EQ(0755u, ModeOf(dir + "/root/sbin"));
        EXPECT_EQ(0755u, ModeOf(dir + "/root/sbin/btrfs"));
        EXPECT_EQ(0644u, ModeOf(dir + "/sandbox.conf"));
        EXPECT_EQ(0644u, ModeOf(dir + "/root/etc/orvaplatform/shares.conf"));
        Result shares = RunTool(dir, {"shares"});
        EXPECT_EQ("docs\nmedia\nvault\n", shares.out) << shares.err;
    }
    // A sandbox is made once.
    Result again = Create(base_ + "/new");
    EXPECT_EQ(1, again.rc);
    EXPECT_NE(std::string::npos, again.err.find(" exists and is not empty")) << again.err;
}

// Every file below dir (links left alone), by its path relative to dir, with
// its content.
std::map<std::string, std::string> Snapshot(const std::string &dir) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file()) {
            files[it->path().string().substr(dir.size())] = ReadFile(it->path().string());
        }
    }
    return files;
}

// The fault: the sandbox named its own folder in its files (the volumes and
// shares of the platform stand-in, the simulator's state and request log), so
// a copy of it went on working on the original: a quota set in the copy was
// written into the original's store and simulated kernel.
TEST_F(Sandbox, ACopiedOrMovedSandboxWorksOnItselfAlone) {
    const std::string a = Fresh("a");
    ASSERT_EQ(0, RunTool(a, {"user", "set", "--share", "docs", "alice", "500M"}).rc);
    ASSERT_EQ(0, RunTool(a, {"user", "set", "--volume", a + "/volume1", "alice", "1G"}).rc);
    const std::string b = base_ + "/b", c = base_ + "/c";
    ASSERT_EQ(0, system(("cp -a '" + a + "' '" + b + "'").c_str()));
    const std::map<std::string, std::string> before = Snapshot(a);

    Result set = RunTool(b, {"user", "set", "--share", "docs", "bob", "700M"});
    EXPECT_EQ(0, set.rc) << set.err;
    Result vol = RunTool(b, {"user", "set", "--volume", b + "/volume1", "bob", "3G"});
    EXPECT_EQ(0, vol.rc) << vol.err;
    Result report = RunTool(b, {"report", "--share", "docs", "-H"});
    EXPECT_EQ(0, report.rc) << report.err;
    EXPECT_NE(std::string::npos, report.out.find("alice\t2001\t500M")) << report.out;
    EXPECT_NE(std::string::npos, report.out.find("bob\t2002\t700M")) << report.out;
    Result verify = RunTool(b, {"verify"});
    EXPECT_EQ(0, verify.rc) << verify.out << verify.err;
    EXPECT_EQ(before, Snapshot(a)) << "the copy changed the original";

    // Renamed, it works where it is now.
    ASSERT_EQ(0, rename(b.c_str(), c.c_str()));
    Result moved = RunTool(c, {"user", "get", "--volume", c + "/volume1", "-H", "bob"});
    EXPECT_EQ(0, moved.rc) << moved.err;
    EXPECT_NE(std::string::npos, moved.out.find("bob\t2002\t3G")) << moved.out;
    Result check = RunTool(c, {"check", "--user", "alice", "--path", c + "/volume2/docs",
                               "--size", "300M"});
    EXPECT_EQ(1, check.rc) << check.out << check.err;  // 300M used of 500M
    EXPECT_NE(std::string::npos, check.out.find("does not fit")) << check.out << check.err;
    EXPECT_EQ(before, Snapshot(a));
    // No file of either names a folder of the sandboxes.
    for (const std::string &dir : {a, c}) {
        for (const auto &f : Snapshot(dir)) {
            EXPECT_EQ(std::string::npos, f.second.find(base_)) << dir << f.first << ":\n"
                                                               << f.second;
        }
    }
}

}  // namespace
