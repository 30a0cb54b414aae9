// One simulated kernel shared by the test, the tools it runs and concurrent
// writers.
#include <spawn.h>
#include <sys/statfs.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "ksim_fixture.h"

extern char **environ;

namespace ksimtest {
namespace {

const char kDev[] = "/dev/sim-shared";

struct ChildRun {
    int status = -1;  // exit status, or -1 when the program did not exit
    std::string out;
};

// Runs argv with this process's environment plus extra, the simulator
// preloaded, and collects its standard output.
ChildRun RunChild(const std::vector<std::string> &argv, const std::vector<std::string> &extra = {}) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
        if (strncmp(*e, "LD_PRELOAD=", 11) != 0) env.push_back(*e);
    }
    env.push_back(std::string("LD_PRELOAD=") + KSIM_LIB);
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char *> cargv, cenv;
    for (const std::string &a : argv) cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    for (const std::string &e : env) cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);

    ChildRun run;
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    pid_t pid;
    int rc = posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&fa);
    close(pipefd[1]);
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(pipefd[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<size_t>(n));
        int status;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    }
    close(pipefd[0]);
    return run;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SharedStateTest : public KsimTest {
protected:
    void SetUp() override {
        KsimTest::SetUp();
        ASSERT_EQ(0, ksim_quota_add_device(kDev, 2, 1));
        MakeDir("vol/share");
        ASSERT_EQ(0, ksim_btrfs_add_volume(Path("vol").c_str()));
        ASSERT_EQ(0, ksim_btrfs_add_subvol(Path("vol/share").c_str()));
    }
};

TEST_F(SharedStateTest, ChildProcessesSeeAndChangeTheSameKernel) {
    // A change made by the command is what this process's kernel answers.
    ChildRun set = RunChild({KSIM_CLI, "quota", "set", kDev, "1000", "bhard=2048", "bsoft=1024"});
    ASSERT_EQ(0, set.status);
    ksim_dqblk r;
    ASSERT_EQ((Outcome{0, 0}), Quotactl(QCmd(Q_GETQUOTA), kDev, 1000, &r));
    EXPECT_EQ(2048u, r.dqb_bhardlimit);
    EXPECT_EQ(1024u, r.dqb_bsoftlimit);

    // A request of this process is what the command reports.
    Fd fd = OpenDir("vol/share");
    uint64_t limit[3] = {1026, 0, 1048576};
    ASSERT_EQ((Outcome{0, 0}), Ioctl(fd.get(), kUsrquotaLimit, limit));
    ChildRun show = RunChild({KSIM_CLI, "btrfs", "usr", "show", Path("vol/share")});
    ASSERT_EQ(0, show.status);
    EXPECT_EQ("usr 1026 0 0 1048576\n", show.out);

    // A program that only has the simulator preloaded, asking before its main.
    ASSERT_EQ(0, ksim_log_clear());
    ChildRun probe = RunChild({KSIM_PROBE},
                         {"KSIM_PROBE_PATH=" + Path("vol/share"), std::string("KSIM_PROBE_DEV=") + kDev});
    ASSERT_EQ(0, probe.status);
    EXPECT_EQ("ino=256 fmt=0:2\n", probe.out);
    std::vector<ksim_request> log = Log();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(QCmd(Q_GETFMT), log[0].cmd);
    EXPECT_NE(getpid(), log[0].pid);
}

TEST_F(SharedStateTest, ConcurrentWritersLoseNoUpdate) {
    // Each child syncs and stores records of its own; a lost update (a writer
    // that did not hold the lock, a reader that saw half a file) drops some.
    const int kChildren = 6, kRounds = 40;
    std::vector<pid_t> pids;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int bad = 0;
            for (int i = 0; i < kRounds; ++i) {
                if (quotactl(QCmd(Q_SYNC), kDev, 0, nullptr) != 0) ++bad;
                ksim_dqblk rec{};
                rec.dqb_bhardlimit = rec.dqb_bsoftlimit = static_cast<uint64_t>(i + 1);
                if (ksim_quota_put(kDev, static_cast<uint32_t>(c * 1000 + i), &rec) != 0) ++bad;
            }
            _exit(bad == 0 ? 0 : 1);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(kChildren * kRounds, ksim_quota_sync_count(kDev));
    EXPECT_EQ(kChildren * kRounds, ksim_quota_ids(kDev, USRQUOTA, nullptr, 0));
    EXPECT_EQ(kChildren * kRounds, ksim_log_count());
}

int OpenFds() {
    int n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

TEST_F(SharedStateTest, RequestsLeaveNoDescriptorOpenEvenOnABrokenState) {
    Fd sv = OpenDir("vol/share");
    auto requests = [&] {
        ksim_dqblk r;
        struct stat st;
        struct statfs fs;
        uint64_t rec[9] = {1026};
        quotactl(QCmd(Q_GETQUOTA), kDev, 1000, reinterpret_cast<caddr_t>(&r));
        quotactl(QCmd(Q_GETQUOTA), "/dev/sim-unknown", 1000, reinterpret_cast<caddr_t>(&r));
        ioctl(sv.get(), kQgroupQuery, rec);
        ioctl(sv.get(), kUsrquotaQuery, rec);
        stat(Path("vol/share").c_str(), &st);
        statfs(Path("vol/share").c_str(), &fs);
        ksim_log_count();
    };
    requests();  // the log file now exists
    int before = OpenFds();
    requests();
    EXPECT_EQ(before, OpenFds());

    // A state that does not parse: the kernel answers, the control functions
    // refuse, and a reset starts afresh.
    {
        FILE *f = fopen(state_.c_str(), "w");
        ASSERT_NE(nullptr, f);
        fputs("not a state\n", f);
        fclose(f);
    }
    ksim_dqblk a, b;
    EXPECT_EQ(RawQuotactl(QCmd(Q_GETQUOTA), kDev, 1000, &b), Quotactl(QCmd(Q_GETQUOTA), kDev, 1000, &a));
    struct stat st;
    ASSERT_EQ(0, stat(Path("vol/share").c_str(), &st));
    EXPECT_NE(256u, st.st_ino);
    EXPECT_EQ(-1, ksim_quota_add_device(kDev, 2, 1));
    EXPECT_EQ(EINVAL, errno);
    requests();
    EXPECT_EQ(before, OpenFds());
    ASSERT_EQ(0, ksim_reset());
    EXPECT_EQ(0, ksim_quota_add_device(kDev, 2, 1));
}

// The fault: the state named every path absolutely, so a copy of a world
// (state, volumes and mounts in one directory) still answered for the
// original's paths, and requests sent in the copy changed what the
// original's paths held.
TEST_F(SharedStateTest, AStateMovesWithItsDirectory) {
    const ksim_usrquota limit{100, 1048576, 0};
    ASSERT_EQ(0, ksim_btrfs_usr_put(Path("vol/share").c_str(), 2001, &limit));
    MakeDir("vol/~odd");
    ASSERT_EQ(0, ksim_btrfs_add_subvol(Path("vol/~odd").c_str()));
    MakeDir("mnt");
    ASSERT_EQ(0, ksim_mount_add(Path("lower").c_str(), Path("mnt").c_str(), "ext4"));
    // Device names are texts: one that starts with '~' stays itself.
    ASSERT_EQ(0, ksim_quota_add_device("~dev", 2, 1));
    {
        Fd fd = OpenDir("vol/share");  // a request in the log, its target below the directory
        uint64_t q[5] = {2001, 0, 0, 0, 0};
        ASSERT_EQ((Outcome{0, 0}), Ioctl(fd.get(), kUsrquotaQuery, q));
    }
    ASSERT_EQ(std::string::npos, ReadFile(state_).find(dir_)) << ReadFile(state_);

    const std::string moved = dir_ + "-moved";
    std::filesystem::copy(dir_, moved, std::filesystem::copy_options::recursive);
    const std::string original = ReadFile(state_);
    ASSERT_EQ(0, setenv(KSIM_STATE_ENV, (moved + "/state").c_str(), 1));
    ksim_usrquota got{};
    EXPECT_EQ(1, ksim_btrfs_usr_get((moved + "/vol/share").c_str(), 2001, &got));
    EXPECT_EQ(limit.limit_bytes, got.limit_bytes);
    EXPECT_EQ(-1, ksim_btrfs_usr_get(Path("vol/share").c_str(), 2001, &got))
        << "the copy answers for the original's path";
    struct stat st;
    ASSERT_EQ(0, stat((moved + "/vol/~odd").c_str(), &st));
    EXPECT_EQ(256u, st.st_ino);
    struct statfs fs;
    ASSERT_EQ(0, statfs((moved + "/mnt").c_str(), &fs));
    EXPECT_EQ(0xEF53, fs.f_type);
    int on = 0, fmt = 0;
    EXPECT_EQ(0, ksim_quota_type_get("~dev", USRQUOTA, &fmt, &on));
    EXPECT_EQ(1, on);
    const std::vector<ksim_request> log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(moved + "/vol/share", std::string(log.back().target));
    // A change in the copy leaves the original as it was.
    const ksim_usrquota other{100, 2097152, 0};
    ASSERT_EQ(0, ksim_btrfs_usr_put((moved + "/vol/share").c_str(), 2001, &other));
    EXPECT_EQ(original, ReadFile(state_));
    EXPECT_EQ(std::string::npos, ReadFile(moved + "/state").find(moved));
    ASSERT_EQ(0, setenv(KSIM_STATE_ENV, state_.c_str(), 1));
    std::error_code ec;
    std::filesystem::remove_all(moved, ec);
}

}  // namespace
}  // namespace ksimtest
