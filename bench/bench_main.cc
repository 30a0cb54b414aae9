// main of every benchmark binary. The first run makes a private directory with
// a platform root, a kernel simulator state and nss_wrapper user files, then
// runs the binary again as a child with the simulator and nss_wrapper preloaded
// and the environment pointing there, and removes the directory when the child
// ends. The library reads its capability flags from the platform root when it
// is loaded, so the root must be in place before the child starts.
//
// With ORVA_BENCH_RECORDS naming a file, every run is also appended to it as
// one line for the table runner (bench_table.cc reads them):
//   name TAB iterations TAB real seconds per iteration TAB items per iteration
//   TAB counters as name=value separated by blanks
// and a benchmark that stopped with an error as
//   name TAB "error" TAB message
#include <errno.h>
#include <ftw.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_world.h"
#include "kernelsim.h"
#include "orvaquota_db.h"

namespace orvabench {

const char kVolumeDev[] = "/dev/sim-vol1";
const char kUserName[] = "benchuser";
const unsigned int kUserUid = 2001;

namespace {

const char kWorldEnv[] = "ORVA_BENCH_WORLD";
const char kRecordsEnv[] = "ORVA_BENCH_RECORDS";

const char *EnvOr(const char *name, const char *fallback) {
    const char *v = getenv(name);
    return (v != nullptr && *v != '\0') ? v : fallback;
}

bool MakeDirs(const std::string &path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            if (mkdir(path.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST) {
                fprintf(stderr, "cannot make %s: %s\n", path.substr(0, i).c_str(),
                        strerror(errno));
                return false;
            }
        }
    }
    return true;
}

bool WriteFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out) fprintf(stderr, "cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

// A field of the platform's definition files: blanks, control bytes and the
// backslash are written as \ooo, so a TMPDIR with spaces stays one field.
std::string DefinitionField(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        if (c <= ' ' || c == '\\') {
            char esc[5];
            snprintf(esc, sizeof(esc), "\\%03o", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
    remove(path);
    return 0;
}

volatile sig_atomic_t g_child = 0;

// The parent only waits: a signal meant for the run goes to the child, and the
// parent stays to remove the directory once the child has ended.
void ForwardSignal(int sig) {
    if (g_child > 0) kill(g_child, sig);
}

int RunPreloaded(char **argv) {
    std::string base = std::string(EnvOr("TMPDIR", "/tmp")) + "/orvabench-XXXXXX";
    if (mkdtemp(&base[0]) == nullptr) {
        perror("mkdtemp");
        return 2;
    }
    const std::string root = base + "/root";
    const std::string mount = base + "/vol1";
    bool ready = MakeDirs(root + "/etc.defaults") && MakeDirs(root + "/etc/orvaplatform") &&
                 MakeDirs(mount) &&
                 WriteFile(root + "/etc.defaults/orvainfo.conf",
                           "supportquota=\"yes\"\nsupport_share_user_quota=\"yes\"\n") &&
                 WriteFile(root + "/etc/orvaplatform/volumes.conf",
                           std::string(kVolumeDev) + " " + DefinitionField(mount) + " ext4\n") &&
                 // One ordinary user in the group "users"; the administrators'
                 // group exists without members, so its membership is looked up
                 // the way it is for every non-administrator.
                 WriteFile(base + "/passwd", "root:x:0:0:root:/root:/bin/sh\n" +
                                                 std::string(kUserName) + ":x:" +
                                                 std::to_string(kUserUid) +
                                                 ":100::/nonexistent:/bin/false\n") &&
                 WriteFile(base + "/group", "root:x:0:\nusers:x:100:\nadministrators:x:101:\n");

    int rc = 2;
    if (ready) {
        std::string preload = ORVA_BENCH_KERNELSIM_LIB ":" ORVA_BENCH_NSS_WRAPPER_LIB;
        const char *old = getenv("LD_PRELOAD");
        if (old != nullptr && *old != '\0') preload += std::string(":") + old;
        setenv(kWorldEnv, base.c_str(), 1);
        setenv("ORVA_PLATFORM_ROOT", root.c_str(), 1);
        setenv(KSIM_STATE_ENV, (base + "/kernel.state").c_str(), 1);
        setenv("NSS_WRAPPER_PASSWD", (base + "/passwd").c_str(), 1);
        setenv("NSS_WRAPPER_GROUP", (base + "/group").c_str(), 1);
        setenv("LD_PRELOAD", preload.c_str(), 1);

        pid_t pid = fork();
        if (pid < 0) {
            perror("fork");
        } else if (pid == 0) {
            execv("/proc/self/exe", argv);
            perror("execv");
            _exit(127);
        } else {
            g_child = pid;
            struct sigaction sa;
            memset(&sa, 0, sizeof(sa));
            sa.sa_handler = ForwardSignal;
            sigemptyset(&sa.sa_mask);
            sigaction(SIGINT, &sa, nullptr);
            sigaction(SIGTERM, &sa, nullptr);
            sigaction(SIGHUP, &sa, nullptr);
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (WIFEXITED(status)) {
                rc = WEXITSTATUS(status);
            } else {
                fprintf(stderr, "benchmark process ended by signal %d\n", WTERMSIG(status));
                rc = 128 + WTERMSIG(status);
            }
        }
    }
    nftw(base.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    return rc;
}

// The console output as usual, and each run appended to the records file.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    // Plain text: the records file's reader keeps the console output in a log.
    explicit RecordingReporter(const char *path)
        : benchmark::ConsoleReporter(OO_Tabular), out_(path, std::ios::app) {
        out_.precision(9);
    }
    bool ok() const { return static_cast<bool>(out_); }

    void ReportRuns(const std::vector<Run> &reports) override {
        benchmark::ConsoleReporter::ReportRuns(reports);
        for (const Run &run : reports) {
            if (run.run_type != Run::RT_Iteration) continue;
            const std::string name = run.benchmark_name();
            if (run.error_occurred) {
                out_ << name << "\terror\t" << run.error_message << "\n";
                continue;
            }
            const double iterations = static_cast<double>(run.iterations);
            // Rates are divided by the time the benchmark is measured in: CPU
            // time unless it asked for real or manual time.
            const double rate_seconds = run.run_name.time_type.empty()
                                            ? run.cpu_accumulated_time
                                            : run.real_accumulated_time;
            double items = 1;
            std::string counters;
            for (const auto &c : run.counters) {
                if (c.first == "items_per_second") {
                    items = c.second.value * rate_seconds / iterations;
                    continue;
                }
                counters += (counters.empty() ? "" : " ") + c.first + "=" +
                            std::to_string(c.second.value);
            }
            out_ << name << "\t" << run.iterations << "\t"
                 << run.real_accumulated_time / iterations << "\t" << items << "\t"
                 << counters << "\n";
        }
        out_.flush();
    }

private:
    std::ofstream out_;
};

}  // namespace

std::string VolumeMount() { return std::string(getenv(kWorldEnv)) + "/vol1"; }

std::string WorldDir() { return getenv(kWorldEnv); }

std::string AddVolume(const std::string &dev, const std::string &name, const std::string &fs) {
    const std::string mount = WorldDir() + "/" + name;
    if (!MakeDirs(mount)) return "";
    std::ofstream out(WorldDir() + "/root/etc/orvaplatform/volumes.conf", std::ios::app);
    out << dev << " " << DefinitionField(mount) << " " << fs << "\n";
    return out ? mount : "";
}

bool WriteShares(const std::vector<std::pair<std::string, std::string>> &shares) {
    std::string text;
    for (const auto &s : shares) {
        text += DefinitionField(s.first) + " " + DefinitionField(s.second) + "\n";
    }
    return WriteFile(WorldDir() + "/root/etc/orvaplatform/shares.conf", text);
}
std::string PasswdFile() { return std::string(getenv(kWorldEnv)) + "/passwd"; }

std::string GroupFile() { return std::string(getenv(kWorldEnv)) + "/group"; }

}  // namespace orvabench

int main(int argc, char **argv) {
    if (getenv(orvabench::kWorldEnv) == nullptr) return orvabench::RunPreloaded(argv);

    if (!ORVAQuotaDB::SupportExtQuota) {
        fprintf(stderr, "classic quotas are off: the platform root was not read at load\n");
        return 2;
    }
    if (ksim_reset() != 0 || ksim_quota_add_device(orvabench::kVolumeDev, 2, 1) != 0) {
        fprintf(stderr, "cannot set up the kernel simulator: %s\n", strerror(errno));
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const char *records = getenv(orvabench::kRecordsEnv);
    if (records != nullptr && *records != '\0') {
        orvabench::RecordingReporter reporter(records);
        if (!reporter.ok()) {
            fprintf(stderr, "cannot write %s\n", records);
            return 2;
        }
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
