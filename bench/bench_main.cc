// main of every benchmark binary. The first run makes a private world (a
// platform root, a kernel simulator state and nss_wrapper user files in a
// directory of its own), then runs the binary again as a child inside it
// (world_entry.h) and removes the directory when the child ends. The library
// reads its capability flags from the platform root when it is loaded, so the
// root must be in place before the child starts.
//
// With ORVA_BENCH_RECORDS naming a file, every run is also appended to it as
// one line for the table runner (bench_table.cc reads them):
//   name TAB iterations TAB real seconds per iteration TAB items per iteration
//   TAB counters as name=value separated by blanks
// and a benchmark that stopped with an error as
//   name TAB "error" TAB message
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_world.h"
#include "kernelsim.h"
#include "orvaquota_db.h"
#include "world_entry.h"

namespace orvabench {

const char kVolumeDev[] = "/dev/sim-vol1";
const char kUserName[] = "benchuser";
const unsigned int kUserUid = 2001;

namespace {

const char kWorldEnv[] = "ORVA_BENCH_WORLD";
const char kRecordsEnv[] = "ORVA_BENCH_RECORDS";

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

using orvaworld::DefinitionField;
using orvaworld::WriteWorldFile;

int RunPreloaded(char **argv) {
    const std::string base = orvaworld::MakePrivateWorld("orvabench");
    if (base.empty()) return 2;
    const std::string root = orvaworld::RootDir(base);
    const std::string mount = base + "/vol1";
    bool ready = MakeDirs(mount) &&
                 WriteWorldFile(root + "/etc.defaults/orvainfo.conf",
                           "supportquota=\"yes\"\nsupport_share_user_quota=\"yes\"\n") &&
                 WriteWorldFile(root + "/etc/orvaplatform/volumes.conf",
                           std::string(kVolumeDev) + " " + DefinitionField(mount) + " ext4\n") &&
                 // One ordinary user in the group "users"; the administrators'
                 // group exists without members, so its membership is looked up
                 // the way it is for every non-administrator.
                 WriteWorldFile(orvaworld::PasswdFile(base),
                           "root:x:0:0:root:/root:/bin/sh\n" + std::string(kUserName) + ":x:" +
                               std::to_string(kUserUid) + ":100::/nonexistent:/bin/false\n") &&
                 WriteWorldFile(orvaworld::GroupFile(base),
                           "root:x:0:\nusers:x:100:\nadministrators:x:101:\n");

    int rc = 2;
    if (ready) {
        setenv(kWorldEnv, base.c_str(), 1);
        orvaworld::SetWorldEnvironment(base);
        rc = orvaworld::RunSelfAsChild(argv);
    }
    orvaworld::RemoveWorld(base);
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
    return WriteWorldFile(WorldDir() + "/root/etc/orvaplatform/shares.conf", text);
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
