// The table of ./run.sh bench: runs the benchmark binaries, each once with all
// the benchmarks its rows need, repeated and interleaved in random order so
// that a path and its floor see the same machine; takes the median of the
// repetitions; and prints every row as the ratio of two medians against its
// target.
//
//   bench_table [--smoke] [--repetitions N] [--min-time SECONDS] BENCH_DIR
//
// BENCH_DIR holds the benchmark binaries (build/bench). The binaries' own
// console output and messages go to BENCH_DIR/bench_table.log. --smoke runs every
// benchmark of the table once, one iteration, and only checks that each row
// gets its numbers (the ctest entry): its ratios mean nothing.
//
// Exit status: 0 when every row has its numbers, 1 when a benchmark failed or
// did not report, 2 for a bad command line. A missed target is printed, not
// failed: benchmarks are not tests.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

// One number of one benchmark: its real time per item, or one of its counters.
struct Side {
    const char *binary;
    const char *benchmark;
    const char *counter;  // null: real time per item
};

// A row is the ratio a / b of two medians. target 0: the ratio is reported
// only; otherwise the row is met when the ratio is at most target.
struct Row {
    const char *what;
    const char *against;
    const char *per;  // the item a time is counted per, or the unit of a counter
    Side a;
    Side b;
    double target;
};

constexpr const char kStore[] = "quota_db_bench";

const Row kRows[] = {
    {"`Modify`, 10,000-entry batch", "the same statements raw, one transaction", "entry",
     {kStore, "BM_ModifyWrite/entries:10000", nullptr},
     {kStore, "BM_ModifyWriteRaw/entries:10000", nullptr}, 1.1},
    {"`Query`, one row on an open store", "prepare, bind, step, finalize raw", "call",
     {kStore, "BM_QueryOneRow", nullptr}, {kStore, "BM_QueryOneRowRaw", nullptr}, 1.3},
    {"`GetGrpQuota`, 900 gids", "the same single statement raw", "gid",
     {kStore, "BM_GetGrpQuotaList/gids:900", nullptr},
     {kStore, "BM_GetGrpQuotaListRaw/gids:900", nullptr}, 1.1},
    {"900 one-row `Query` calls", "`GetGrpQuota` of the 900 gids (its advantage)", "gid",
     {kStore, "BM_GetGrpQuotaPerGid/gids:900", nullptr},
     {kStore, "BM_GetGrpQuotaList/gids:900", nullptr}, 0},
};

struct Options {
    bool smoke = false;
    int repetitions = 5;
    double minTime = 0.2;
    std::string dir;
};

bool ParseOptions(int argc, char **argv, Options &opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--smoke") {
            opt.smoke = true;
        } else if (arg == "--repetitions" && i + 1 < argc) {
            opt.repetitions = atoi(argv[++i]);
            if (opt.repetitions < 1) return false;
        } else if (arg == "--min-time" && i + 1 < argc) {
            opt.minTime = atof(argv[++i]);
            if (opt.minTime < 0) return false;
        } else if (opt.dir.empty() && !arg.empty() && arg[0] != '-') {
            opt.dir = arg;
        } else {
            return false;
        }
    }
    if (opt.smoke) {
        opt.repetitions = 1;
        opt.minTime = 0;
    }
    return !opt.dir.empty();
}

// The runs of one benchmark, as the records file gives them.
struct Runs {
    std::vector<double> perItem;                      // real seconds per item
    std::map<std::string, std::vector<double>> counters;
    std::string error;
};

using Results = std::map<std::string, Runs>;  // by "binary benchmark"

std::string Key(const char *binary, const std::string &benchmark) {
    return std::string(binary) + " " + benchmark;
}

std::vector<std::string> Split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(s);
    while (std::getline(in, field, sep)) out.push_back(field);
    return out;
}

// Reads the lines that bench_main.cc writes (see there).
void ReadRecords(const std::string &path, const char *binary, Results &results) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = Split(line, '\t');
        if (f.size() < 2) continue;
        Runs &runs = results[Key(binary, f[0])];
        if (f[1] == "error") {
            runs.error = f.size() > 2 ? f[2] : "error";
            continue;
        }
        if (f.size() < 4) continue;
        const double perIteration = atof(f[2].c_str());
        const double items = atof(f[3].c_str());
        if (items > 0) runs.perItem.push_back(perIteration / items);
        if (f.size() > 4) {
            for (const std::string &c : Split(f[4], ' ')) {
                const size_t eq = c.find('=');
                if (eq != std::string::npos) {
                    runs.counters[c.substr(0, eq)].push_back(atof(c.c_str() + eq + 1));
                }
            }
        }
    }
}

// Runs one binary with a filter for exactly the given benchmarks; its records
// go to a file of their own, its console output to the log.
bool RunBinary(const Options &opt, const std::string &binary, const std::set<std::string> &names,
               Results &results) {
    std::string filter = "^(";
    for (const std::string &n : names) filter += (filter.size() > 2 ? "|" : "") + n;
    filter += ")$";
    const std::string records = opt.dir + "/bench_table." + binary + ".records";
    const std::string log = opt.dir + "/bench_table.log";
    unlink(records.c_str());

    const std::string program = opt.dir + "/" + binary;
    std::vector<std::string> args = {
        program,
        "--benchmark_filter=" + filter,
        "--benchmark_repetitions=" + std::to_string(opt.repetitions),
        "--benchmark_min_time=" + std::to_string(opt.minTime),
        "--benchmark_color=false",
    };
    if (opt.repetitions > 1) args.push_back("--benchmark_enable_random_interleaving=true");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    std::vector<std::string> env = {"ORVA_BENCH_RECORDS=" + records};
    for (char **e = environ; *e != nullptr; ++e) {
        if (strncmp(*e, "ORVA_BENCH_RECORDS=", 19) != 0) env.push_back(*e);
    }
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        fprintf(stderr, "cannot run %s: %s\n", program.c_str(), strerror(rc));
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    ReadRecords(records, binary.c_str(), results);
    unlink(records.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s ended with status %d (see %s)\n", binary.c_str(), status, log.c_str());
        return false;
    }
    return true;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median of one side; false (with the reason) when it has no numbers.
bool Value(const Results &results, const Side &side, double &value, std::string &why) {
    const auto it = results.find(Key(side.binary, side.benchmark));
    if (it == results.end()) {
        why = std::string(side.benchmark) + " did not run";
        return false;
    }
    if (!it->second.error.empty()) {
        why = std::string(side.benchmark) + ": " + it->second.error;
        return false;
    }
    std::vector<double> v;
    if (side.counter == nullptr) {
        v = it->second.perItem;
    } else {
        const auto c = it->second.counters.find(side.counter);
        if (c != it->second.counters.end()) v = c->second;
    }
    if (v.empty()) {
        why = std::string(side.benchmark) + " reported no " +
              (side.counter != nullptr ? side.counter : "time");
        return false;
    }
    value = Median(v);
    return true;
}

// A time in the unit that keeps three significant digits readable.
std::string Time(double seconds) {
    char buf[32];
    if (seconds >= 1e-3) {
        snprintf(buf, sizeof(buf), "%.3g ms", seconds * 1e3);
    } else if (seconds >= 1e-6) {
        snprintf(buf, sizeof(buf), "%.3g us", seconds * 1e6);
    } else {
        snprintf(buf, sizeof(buf), "%.3g ns", seconds * 1e9);
    }
    return buf;
}

std::string Shown(const Side &side, double value, const char *per) {
    char buf[48];
    if (side.counter != nullptr) {
        snprintf(buf, sizeof(buf), "%.4g %s", value, per);
        return buf;
    }
    return Time(value) + "/" + per;
}

std::string FirstLine(const char *path, const char *prefix) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, strlen(prefix), prefix) == 0) {
            const size_t colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown";
}

// MemTotal of /proc/meminfo in GiB.
std::string Memory() {
    const long kib = atol(FirstLine("/proc/meminfo", "MemTotal").c_str());
    char buf[32];
    snprintf(buf, sizeof(buf), "%.0f GiB", kib / 1048576.0);
    return buf;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one.empty() ? "unknown" : one;
}

std::string FilesystemOf(const char *path) {
    struct statfs fs;
    if (statfs(path, &fs) != 0) return "unknown";
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL: return "ext4";
    case 0x01021994UL: return "tmpfs";
    case 0x9123683EUL: return "btrfs";
    case 0x58465342UL: return "xfs";
    case 0x794C7630UL: return "overlayfs";
    default: {
        char buf[32];
        snprintf(buf, sizeof(buf), "magic 0x%lX", static_cast<unsigned long>(fs.f_type));
        return buf;
    }
    }
}

void PrintMachine(const Options &opt, const std::string &loadBefore) {
    char date[64];
    const time_t now = time(nullptr);
    strftime(date, sizeof(date), "%Y-%m-%d %H:%M UTC", gmtime(&now));
    struct utsname u;
    uname(&u);
    const char *tmp = getenv("TMPDIR");
    if (tmp == nullptr || *tmp == '\0') tmp = "/tmp";
    printf("Machine: %s, %ld CPUs, %s memory, Linux %s; %s on %s; load average %s before, %s "
           "after; %s.\n",
           FirstLine("/proc/cpuinfo", "model name").c_str(), sysconf(_SC_NPROCESSORS_ONLN),
           Memory().c_str(), u.release, tmp,
           FilesystemOf(tmp).c_str(), loadBefore.c_str(), LoadAverage().c_str(), date);
    printf("Each number is the median of %d repetitions (minimum %.2g s each), run interleaved "
           "in random order with the other benchmarks of the same binary; times are real time "
           "per item.%s\n\n",
           opt.repetitions, opt.minTime,
           opt.smoke ? " Smoke run: one iteration each, the ratios mean nothing." : "");
}

}  // namespace

int main(int argc, char **argv) {
    Options opt;
    if (!ParseOptions(argc, argv, opt)) {
        fprintf(stderr,
                "usage: %s [--smoke] [--repetitions N] [--min-time SECONDS] BENCH_DIR\n",
                argv[0]);
        return 2;
    }

    // Every benchmark a row needs, by binary, so each binary runs once.
    std::map<std::string, std::set<std::string>> wanted;
    for (const Row &row : kRows) {
        wanted[row.a.binary].insert(row.a.benchmark);
        wanted[row.b.binary].insert(row.b.benchmark);
    }
    const std::string loadBefore = LoadAverage();
    unlink((opt.dir + "/bench_table.log").c_str());
    Results results;
    bool ok = true;
    for (const auto &w : wanted) {
        if (!RunBinary(opt, w.first, w.second, results)) ok = false;
    }

    PrintMachine(opt, loadBefore);
    printf("| Path | Against | Path costs | Against costs | Ratio | Target | Result |\n");
    printf("|---|---|---|---|---|---|---|\n");
    for (const Row &row : kRows) {
        double a = 0;
        double b = 0;
        std::string why;
        if (!Value(results, row.a, a, why) || !Value(results, row.b, b, why) || b <= 0) {
            if (why.empty()) why = "no floor";
            printf("| %s | %s | | | | | no numbers: %s |\n", row.what, row.against, why.c_str());
            ok = false;
            continue;
        }
        const double ratio = a / b;
        char target[32] = "reported";
        const char *result = "reported";
        if (row.target > 0) {
            snprintf(target, sizeof(target), "<= %.2f", row.target);
            result = ratio <= row.target ? "met" : "missed";
        }
        if (opt.smoke) result = "smoke";
        printf("| %s | %s | %s | %s | %.2f | %s | %s |\n", row.what, row.against,
               Shown(row.a, a, row.per).c_str(), Shown(row.b, b, row.per).c_str(), ratio, target,
               result);
    }
    return ok ? 0 : 1;
}
