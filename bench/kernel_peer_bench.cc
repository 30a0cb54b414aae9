// The library beside the tools an administrator would otherwise use, on the
// same real ext4 volume: run inside the kernel tier's guest
// (tests/kernel/uml-run.sh), on the volume with quotas on that the guest's init
// prepared. Not a Google Benchmark program: it needs neither the simulator nor
// the benchmark world.
//
//   set:  ORVAQuotaDB::Flush of 10,000 users whose limits the volume store
//         holds, against "setquota -u -b" fed the same 10,000 limits by user
//         name (so that it looks every user up, as the flush does) and by
//         numeric id; and the writes the flush makes, timed alone: one
//         ORVAQuotaSetByUID per user without sync and one ORVAQuotaSync;
//   read: ORVAQuotaGetByUID of each of the 10,000 uids, and the command-line
//         tool's "orvaquota report -p -n" of the volume, against
//         "repquota -n -v" of the volume.
//
// The flush also computes each user's effective quota, for which the platform
// looks up every user and its membership of the administrators' group, and
// the store gives the user's row. The platform's two look-ups are timed on
// their own as well ("lookups"). The user database is nss_wrapper's over
// files the program writes, so the program runs itself again with nss_wrapper
// preloaded; setquota, run from it, looks its names up there as well.
//
// Every round runs each path once, in the same order; the lines
//   orva-record TAB name/users:N TAB 1 TAB seconds TAB items
// on standard output are read by bench_table.cc. --rounds R (default 5),
// --users N (default 10,000; the table's smoke run asks for 1,000).
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "orvaquota.h"
#include "orvaquota_db.h"
#include "orvasdk.h"
#include "orvastoragecore.h"

extern char **environ;

namespace {

constexpr unsigned int kFirstUid = 20000;
unsigned int gUsers = 10000;
constexpr char kStage[] = "ORVA_PEER_STAGE";

// Limits in MB that differ from user to user, never 0.
unsigned long long LimitOf(unsigned int i) { return 1 + i % 1000; }

double Now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Runs argv[0] (an absolute path) with standard input from in and standard
// output into out; its exit status, or -1.
int Run(const std::vector<std::string> &args, const std::string &in, const std::string &out) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

size_t LinesOf(const std::string &path) {
    std::ifstream f(path);
    size_t n = 0;
    std::string line;
    while (std::getline(f, line)) ++n;
    return n;
}

void Record(const char *name, double seconds, unsigned int items) {
    printf("orva-record\t%s/users:%u\t1\t%.9g\t%u\t\n", name, items, seconds, items);
}

// Writes the user database and runs this program again under nss_wrapper.
int Restart(char **argv) {
    const char *tmp = getenv("TMPDIR");
    const std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    std::ofstream passwd(dir + "/peer.passwd", std::ios::trunc);
    passwd << "root:x:0:0:root:/root:/bin/sh\n";
    for (unsigned int i = 0; i < gUsers; ++i) {
        passwd << "u" << kFirstUid + i << ":x:" << kFirstUid + i << ":100::/:/bin/false\n";
    }
    std::ofstream group(dir + "/peer.group", std::ios::trunc);
    group << "root:x:0:\nusers:x:100:\nadministrators:x:101:\n";
    if (!passwd.flush() || !group.flush()) {
        fprintf(stderr, "cannot write the user database in %s\n", dir.c_str());
        return 1;
    }
    setenv("NSS_WRAPPER_PASSWD", (dir + "/peer.passwd").c_str(), 1);
    setenv("NSS_WRAPPER_GROUP", (dir + "/peer.group").c_str(), 1);
    setenv("LD_PRELOAD", ORVA_BENCH_NSS_WRAPPER_LIB, 1);
    setenv(kStage, "1", 1);
    execv("/proc/self/exe", argv);
    perror("execv");
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i) {
        if (strcmp(argv[i], "--rounds") == 0) rounds = atoi(argv[i + 1]);
        if (strcmp(argv[i], "--users") == 0) gUsers = static_cast<unsigned int>(atoi(argv[i + 1]));
    }
    if (rounds < 1 || gUsers < 1 || gUsers > 100000) {
        fprintf(stderr, "usage: kernel_peer_bench [--rounds R] [--users N], N up to 100,000\n");
        return 2;
    }
    // The guest's init names the mount path of its volume with quotas on, and
    // defines the volume for the platform.
    const char *mount = getenv("ORVA_KERNEL_VOLUME");
    if (mount == nullptr || *mount == '\0') {
        fprintf(stderr, "not in the kernel tier's guest: ORVA_KERNEL_VOLUME is not set\n");
        return 77;
    }
    if (getenv(kStage) == nullptr) return Restart(argv);

    const char *tmp = getenv("TMPDIR");
    const std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    ORVAVOLInfo info;
    ORVAQuotaDB db;
    if (ORVAMountVolInfoGet(mount, &info) < 0 || !db.Open(&info)) {
        fprintf(stderr, "cannot open the store of %s\n", mount);
        return 1;
    }
    const struct {
        std::string mount;
        std::string dev;
    } vol = {mount, info.devPath};
    std::map<unsigned int, unsigned long long> rows;
    std::list<unsigned int> uids;
    std::ofstream batch(dir + "/peer.batch", std::ios::trunc);
    std::ofstream names(dir + "/peer.names", std::ios::trunc);
    for (unsigned int i = 0; i < gUsers; ++i) {
        rows[kFirstUid + i] = LimitOf(i);
        uids.push_back(kFirstUid + i);
        // The same limits as the flush writes: both block limits, in KB.
        batch << kFirstUid + i << " " << LimitOf(i) * 1024 << " " << LimitOf(i) * 1024
              << " 0 0\n";
        names << "u" << kFirstUid + i << " " << LimitOf(i) * 1024 << " " << LimitOf(i) * 1024
              << " 0 0\n";
    }
    if (!batch.flush() || !names.flush() || db.Modify(ORVAQuotaDB::DB_TABLE_USER, rows) != 0) {
        fprintf(stderr, "cannot fill the store or write the batch\n");
        return 1;
    }
    // The tool's report of the volume, as "orvaquota help report" gives it.
    const std::string tool = ORVA_BENCH_TOOL;
    if (Run({tool, "help", "report"}, "/dev/null", dir + "/peer.usage") != 0) {
        fprintf(stderr, "orvaquota has no report command\n");
        return 1;
    }

    for (int round = 0; round < rounds; ++round) {
        double t = Now();
        if (!db.Flush(uids)) {
            fprintf(stderr, "Flush failed\n");
            return 1;
        }
        Record("Flush", Now() - t, gUsers);

        // The writes the flush makes, alone: the same limits, one
        // ORVAQuotaSetByUID each without sync, then one sync.
        t = Now();
        for (unsigned int i = 0; i < gUsers; ++i) {
            ORVA_QUOTA q = {};
            q.quota = static_cast<float>(LimitOf(i));
            if (ORVAQuotaSetByUID(kFirstUid + i, vol.dev.c_str(), &q, 0) != 0) {
                fprintf(stderr, "ORVAQuotaSetByUID of %u failed\n", kFirstUid + i);
                return 1;
            }
        }
        if (ORVAQuotaSync(0, vol.dev.c_str()) != 0) {
            fprintf(stderr, "ORVAQuotaSync failed\n");
            return 1;
        }
        Record("writes", Now() - t, gUsers);

        // The platform's look-ups the rule makes for each user.
        t = Now();
        for (unsigned int uid : uids) {
            ORVAUSER *user = nullptr;
            const bool ok = ORVAUserGetByUID(uid, &user) >= 0 && user != nullptr &&
                            OLIBGroupIsAdminGroupMem(user->name, 1) == 0;
            ORVAUserFree(user);
            if (!ok) {
                fprintf(stderr, "the platform does not know user %u\n", uid);
                return 1;
            }
        }
        Record("lookups", Now() - t, gUsers);

        t = Now();
        if (Run({SETQUOTA_PATH, "-u", "-b", vol.mount}, dir + "/peer.names", "/dev/null") != 0) {
            fprintf(stderr, "setquota -b fed user names failed\n");
            return 1;
        }
        Record("setquota-b-names", Now() - t, gUsers);

        t = Now();
        if (Run({SETQUOTA_PATH, "-u", "-b", vol.mount}, dir + "/peer.batch", "/dev/null") != 0) {
            fprintf(stderr, "setquota -b failed\n");
            return 1;
        }
        Record("setquota-b-ids", Now() - t, gUsers);

        t = Now();
        ORVA_QUOTA q = {};
        for (unsigned int i = 0; i < gUsers; ++i) {
            if (ORVAQuotaGetByUID(kFirstUid + i, vol.dev.c_str(), &q) != 0 ||
                q.quota != static_cast<float>(LimitOf(i))) {
                fprintf(stderr, "ORVAQuotaGetByUID of %u failed or read a wrong limit\n",
                        kFirstUid + i);
                return 1;
            }
        }
        Record("GetByUID", Now() - t, gUsers);

        t = Now();
        if (Run({REPQUOTA_PATH, "-n", "-v", vol.mount}, "/dev/null", dir + "/peer.rep") != 0 ||
            LinesOf(dir + "/peer.rep") < gUsers) {
            fprintf(stderr, "repquota -n -v failed or listed too few users\n");
            return 1;
        }
        Record("repquota-n-v", Now() - t, gUsers);

        t = Now();
        if (Run({tool, "report", "-p", "-n", "--volume", vol.mount}, "/dev/null",
                dir + "/peer.report") != 0 ||
            LinesOf(dir + "/peer.report") < gUsers) {
            fprintf(stderr, "orvaquota report -p -n failed or listed too few users\n");
            return 1;
        }
        Record("report-p-n", Now() - t, gUsers);
    }
    return 0;
}
