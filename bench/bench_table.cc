// The table of ./run.sh bench: runs the benchmark binaries, each once with all
// the benchmarks its rows need, repeated and interleaved in random order so
// that a path and its floor see the same machine; takes the lowest cost of the
// repetitions (what other work on the machine adds is never negative, and the
// disk's commit times jump by ten times and more while other processes write);
// and prints every row as the ratio of two such costs against its target.
//
//   bench_table [--smoke] [--repetitions N] [--min-time SECONDS] BENCH_DIR
//
// BENCH_DIR holds the benchmark binaries (build/bench). Each binary's own
// console output and messages go to BENCH_DIR/bench_table.<binary>.log.
// --smoke (the ctest entry) runs every benchmark of every binary in BENCH_DIR
// whose name ends in "_bench" once, for one iteration, the binaries side by
// side, the large sizes ten times smaller (ORVA_BENCH_QUICK, the peer's
// --users), and checks that none fails and that each row gets its numbers:
// its ratios mean nothing.
//
// A row whose cost is missing, zero or negative (a step from a base that costs
// as much or more) has no numbers; it is never met.
//
// Exit status: 0 when every row has its numbers, 1 when a benchmark failed or
// did not report, 2 for a bad command line. A missed target is printed, not
// failed: benchmarks are not tests.
#include <dirent.h>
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
    std::string binary;
    std::string benchmark;  // empty: no side
    std::string counter;    // empty: real time per item
};

// What a row compares: the lowest of one side's repetitions, or, with a base,
// the increase from the base to the side divided by steps (the cost each added
// step brings, such as one more level of a path).
struct Term {
    Side side;
    Side base;
    double steps;
};

Term Of(const std::string &binary, const std::string &benchmark,
        const std::string &counter = std::string()) {
    return {{binary, benchmark, counter}, {binary, "", ""}, 1};
}

Term Step(const std::string &binary, const std::string &from, const std::string &to,
          double steps) {
    return {{binary, to, ""}, {binary, from, ""}, steps};
}

// A row is the ratio a / b. target 0: the ratio is reported only; otherwise
// the row is met when the ratio is at most target.
struct Row {
    std::string what;
    std::string against;
    const char *per;  // the item a time is counted per, or the unit of a counter
    Term a;
    Term b;
    double target;
};

constexpr const char kStore[] = "quota_db_bench";
constexpr const char kApi[] = "quota_api_bench";
constexpr const char kEngine[] = "engine_bench";
constexpr const char kIsEnough[] = "is_enough_bench";
constexpr const char kWalkHeap[] = "walk_memory_bench";
constexpr const char kScale[] = "scale_bench";
// Runs inside the kernel tier's guest, through its runner; its records come
// on its standard output (kernel_peer_bench.cc).
constexpr const char kPeer[] = "kernel_peer_bench";

// The sizes of the engine and scale benchmarks and the kernel peer's users,
// ten times smaller in the smoke run (ORVA_BENCH_QUICK, --users): their benchmarks'
// names carry them.
std::string Size(unsigned int n, bool smoke) { return std::to_string(smoke ? n / 10 : n); }

std::vector<Row> Rows(bool smoke) {
    const std::string users = "/users:" + Size(10000, smoke);
    std::vector<Row> rows = {
        {"`Modify`, 10,000-entry batch",
         "the write statement prepared once, bound by index, one transaction", "entry",
         Of(kStore, "BM_ModifyWrite/entries:10000"), Of(kStore, "BM_ModifyWriteRaw/entries:10000"),
         1.1},
        {"The same floor on the store's schema",
         "the same on a table without the schema's second index on the id (what that index "
         "costs; the schema is the store's)",
         "entry", Of(kStore, "BM_ModifyWriteRaw/entries:10000"),
         Of(kStore, "BM_ModifyWriteNoIndex/entries:10000"), 0},
        {"`Query`, one row on an open store",
         "the statement prepared once, stepped inside one read transaction (`Query` prepares "
         "its statement per call and takes the store's lock per call, as its interface has it)",
         "call", Of(kStore, "BM_QueryOneRow"), Of(kStore, "BM_QueryOneRowPrepared"), 0},
        {"`GetGrpQuota`, 900 gids",
         "one prepared statement stepped per gid inside a read transaction (the list form is "
         "one statement with one `OR` term per gid, as the store's interface has it)",
         "gid", Of(kStore, "BM_GetGrpQuotaList/gids:900"),
         Of(kStore, "BM_GetGrpQuotaPerGidPrepared/gids:900"), 0},
        {"`GetGrpQuota`, 900 gids", "one statement over `json_each` of the list, prepared once",
         "gid", Of(kStore, "BM_GetGrpQuotaList/gids:900"),
         Of(kStore, "BM_GetGrpQuotaJsonEach/gids:900"), 0},
        {"900 one-row `Query` calls", "`GetGrpQuota` of the 900 gids (its advantage)", "gid",
         Of(kStore, "BM_GetGrpQuotaPerGid/gids:900"), Of(kStore, "BM_GetGrpQuotaList/gids:900"), 0},
        {"`ORVAQuotaUsrQuotaSet`, existing volume store",
         "the row committed on a connection kept open, the same look-ups and kernel requests "
         "(the call opens and closes the store, as its interface has it)",
         "call", Of(kApi, "BM_UsrQuotaSet"), Of(kApi, "BM_UsrQuotaSetRaw"), 0},
        {"`ORVAQuotaUsrQuotaGet`, existing volume store",
         "the row read on a connection kept open, the same look-up and kernel request (the call "
         "opens and closes the store, as its interface has it)",
         "call", Of(kApi, "BM_UsrQuotaGet"), Of(kApi, "BM_UsrQuotaGetRaw"), 0},
        {"`Flush` of 10,000 users, volume store (one sync)", "`Flush` of 1,000 users", "user",
         Of(kEngine, "BM_FlushVolumeStore/users:" + Size(10000, smoke)),
         Of(kEngine, "BM_FlushVolumeStore/users:" + Size(1000, smoke)), 1.2},
        {"Walk opening 1,000 share stores", "the walk opening 100 share stores", "store",
         Of(kEngine, "BM_WalkShareStores/shares:" + Size(1000, smoke)),
         Of(kEngine, "BM_WalkShareStores/shares:" + Size(100, smoke)), 1.2},
        {"Walk over 10,000 share stores: heap beyond the share list",
         "the same over 1,000 share stores (flat)", "bytes",
         Of(kWalkHeap, "BM_WalkHeap/shares:10000", "beyond_list"),
         Of(kWalkHeap, "BM_WalkHeap/shares:1000", "beyond_list"), 1.2},
        {"Walk over 10,000 share stores: heap peak",
         "the share list with one store opened and queried", "bytes",
         Of(kWalkHeap, "BM_WalkHeap/shares:10000", "walk_peak"),
         Of(kWalkHeap, "BM_WalkHeap/shares:10000", "floor_peak"), 0},
    };

    // Growth at the scale of a large directory, over a user database that
    // answers by index (scale_bench.cc).
    const std::string flushLarge = "BM_FlushUsers/users:" + Size(100000, smoke);
    const std::string flushSmall = "BM_FlushUsers/users:" + Size(10000, smoke);
    const std::string setLarge = "BM_GroupQuotaSet/members:" + Size(10000, smoke);
    const std::string setSmall = "BM_GroupQuotaSet/members:" + Size(1000, smoke);
    const std::string groupsLarge = "BM_FlushManyGroups/groups:" + Size(2000, smoke);
    const std::string groupsSmall = "BM_FlushManyGroups/groups:" + Size(200, smoke);
    const std::string sharesLarge = "BM_WalkShares/shares:" + Size(10000, smoke);
    const std::string sharesSmall = "BM_WalkShares/shares:" + Size(1000, smoke);
    const double groupSteps[2] = {smoke ? 199.0 : 1999.0, smoke ? 19.0 : 199.0};
    const std::vector<Row> scale = {
        {"`Flush` of 100,000 users, a store of 100,000 rows", "`Flush` of 10,000 users, a store "
         "of 10,000 rows", "user", Of(kScale, flushLarge), Of(kScale, flushSmall), 1.2},
        {"`Flush` of 10,000 users, volume store (one sync)",
         "the same limits set with one `Q_SETQUOTA` each and one `Q_SYNC`", "user",
         Of(kScale, flushSmall), Of(kScale, "BM_FlushFloor/users:" + Size(10000, smoke)), 1.3},
        {"`ORVAQuotaGrpQuotaSet` over a group of 10,000 members",
         "the same over a group of 1,000 members", "member", Of(kScale, setLarge),
         Of(kScale, setSmall), 1.2},
        {"`Flush` of a user in 2,000 groups, each further group",
         "the same for a user in 200 groups (each from the user in 1 group)", "group",
         Step(kScale, "BM_FlushManyGroups/groups:1", groupsLarge, groupSteps[0]),
         Step(kScale, "BM_FlushManyGroups/groups:1", groupsSmall, groupSteps[1]), 1.2},
        {"Walk opening 10,000 share stores", "the walk opening 1,000 share stores", "us/store",
         Of(kScale, sharesLarge, "per_store_us"), Of(kScale, sharesSmall, "per_store_us"), 1.2},
        {"Walk listing 10,000 shares (no store opened)", "the same listing of 1,000 shares",
         "us/share", Of(kScale, sharesLarge, "listing_per_share_us"),
         Of(kScale, sharesSmall, "listing_per_share_us"), 1.2},
    };
    rows.insert(rows.end(), scale.begin(), scale.end());

    // The quota tools on the kernel tier's real ext4 volume.
    const std::vector<Row> peer = {
        {"`Flush` of 10,000 users, real ext4 volume",
         "`setquota -u -b` fed the same 10,000 limits by user name", "user",
         Of(kPeer, "Flush" + users), Of(kPeer, "setquota-b-names" + users), 1.0},
        {"`Flush` of 10,000 users, real ext4 volume",
         "`setquota -u -b` fed the same 10,000 limits by uid", "user", Of(kPeer, "Flush" + users),
         Of(kPeer, "setquota-b-ids" + users), 0},
        {"The writes `Flush` makes, timed alone: one `ORVAQuotaSetByUID` per user without sync "
         "and one `ORVAQuotaSync`",
         "`setquota -u -b` fed the same 10,000 limits by uid", "user",
         Of(kPeer, "writes" + users), Of(kPeer, "setquota-b-ids" + users), 1.0},
        {"The platform's look-ups of each user and its administrators' membership",
         "`setquota -u -b` fed the same 10,000 limits by user name", "user",
         Of(kPeer, "lookups" + users), Of(kPeer, "setquota-b-names" + users), 0},
        {"`ORVAQuotaGetByUID` of each of the 10,000 users, real ext4 volume",
         "`repquota -n -v` of the volume", "user", Of(kPeer, "GetByUID" + users),
         Of(kPeer, "repquota-n-v" + users), 0},
        {"`orvaquota report -p -n` of the volume, real ext4 volume",
         "`repquota -n -v` of the volume", "user", Of(kPeer, "report-p-n" + users),
         Of(kPeer, "repquota-n-v" + users), 1.0},
    };
    rows.insert(rows.end(), peer.begin(), peer.end());

    for (const std::string kind : {"Ext", "Btrfs"}) {
        for (const std::string depth : {"2", "8", "32"}) {
            rows.push_back({"`ORVAQuotaIsEnoughEx`, " +
                                std::string(kind == "Ext" ? "ext volume" : "btrfs share") +
                                " path, depth " + depth,
                            "the system calls it cannot avoid", "check",
                            Of(kIsEnough, "BM_IsEnough" + kind + "/depth:" + depth),
                            Of(kIsEnough, "BM_IsEnough" + kind + "Floor/depth:" + depth), 1.3});
        }
    }
    rows.push_back({"Ext check, cost of each level from depth 8 to 32",
                    "each level from depth 2 to 8 (linear growth)", "level",
                    Step(kIsEnough, "BM_IsEnoughExt/depth:8", "BM_IsEnoughExt/depth:32", 24),
                    Step(kIsEnough, "BM_IsEnoughExt/depth:2", "BM_IsEnoughExt/depth:8", 6), 1.2});
    rows.push_back({"Its floor, each level from depth 8 to 32", "each level from depth 2 to 8",
                    "level",
                    Step(kIsEnough, "BM_IsEnoughExtFloor/depth:8", "BM_IsEnoughExtFloor/depth:32",
                         24),
                    Step(kIsEnough, "BM_IsEnoughExtFloor/depth:2", "BM_IsEnoughExtFloor/depth:8",
                         6),
                    0});
    return rows;
}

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

std::string Key(const std::string &binary, const std::string &benchmark) {
    return binary + " " + benchmark;
}

std::vector<std::string> Split(const std::string &s, char sep) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(s);
    while (std::getline(in, field, sep)) out.push_back(field);
    return out;
}

// The exit status of the kernel tier's runner when the tier cannot run here.
constexpr int kSkipped = 77;

// Reads the lines that bench_main.cc writes (see there), or, in a log, those
// that kernel_peer_bench.cc prints behind the word "orva-record".
void ReadRecords(const std::string &path, const std::string &binary, Results &results) {
    static const std::string kMark = "orva-record\t";
    std::ifstream in(path);
    std::string line;
    const bool log = binary == kPeer;
    while (std::getline(in, line)) {
        if (log && line.compare(0, kMark.size(), kMark) != 0) continue;
        if (log) line.erase(0, kMark.size());
        std::vector<std::string> f = Split(line, '\t');
        if (f.size() < 2) continue;
        // A benchmark that sets its own repetitions carries them in its name.
        const size_t repeats = f[0].rfind("/repeats:");
        if (repeats != std::string::npos) f[0].erase(repeats);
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

// The binaries that could not run on this machine (the kernel tier's, where no
// guest can boot): their rows are marked, not failed.
std::set<std::string> &Skipped() {
    static std::set<std::string> skipped;
    return skipped;
}

std::string FilesystemOf(const char *path);

// Where scale_bench makes its world: ORVA_BENCH_SCALE_TMPDIR, else /dev/shm
// when it is a writable tmpfs, else $TMPDIR as for the others. Its rows are
// about what the library does per unit; on a disk filesystem the simulator's
// rewrite of its state for each of 100,000 requests (a new file renamed over
// the old) makes the filesystem's inode allocation the cost that grows.
std::string ScaleTmpdir() {
    const char *set = getenv("ORVA_BENCH_SCALE_TMPDIR");
    if (set != nullptr && *set != '\0') return set;
    if (FilesystemOf("/dev/shm") == "tmpfs" && access("/dev/shm", W_OK) == 0) return "/dev/shm";
    const char *tmp = getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

// A started benchmark binary.
struct Started {
    std::string binary;
    pid_t pid;
    std::string records;
    std::string log;
};

// Starts one binary with a filter for exactly the given benchmarks (all of
// them for an empty set); its records go to a file of their own, its console
// output to BENCH_DIR/bench_table.<binary>.log. pid -1 when it cannot start.
Started StartBinary(const Options &opt, const std::string &binary,
                    const std::set<std::string> &names) {
    // A benchmark that sets its own repetitions carries them in its name.
    std::string filter = "^(";
    for (const std::string &n : names) filter += (filter.size() > 2 ? "|" : "") + n;
    filter += ")(/repeats:[0-9]+)?$";
    if (names.empty()) filter = ".";
    const std::string records = opt.dir + "/bench_table." + binary + ".records";
    const std::string log = opt.dir + "/bench_table." + binary + ".log";
    unlink(records.c_str());

    std::string program = opt.dir + "/" + binary;
    std::vector<std::string> args = {
        program,
        "--benchmark_filter=" + filter,
        "--benchmark_repetitions=" + std::to_string(opt.repetitions),
        "--benchmark_min_time=" + std::to_string(opt.minTime),
        "--benchmark_color=false",
    };
    if (opt.repetitions > 1) args.push_back("--benchmark_enable_random_interleaving=true");
    if (binary == kPeer) {
        // A round of 10,000 users takes about a minute in the guest.
        const int timeout = opt.smoke ? 240 : 120 + 90 * opt.repetitions;
        args = {ORVA_BENCH_UML_RUN, "--timeout", std::to_string(timeout), "--name", binary, "--",
                program, "--rounds", std::to_string(opt.repetitions), "--users",
                opt.smoke ? "1000" : "10000"};
        program = ORVA_BENCH_UML_RUN;
    }
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);

    // The smoke run asks the binaries whose sizes take long for sizes ten
    // times smaller.
    std::vector<std::string> env = {"ORVA_BENCH_RECORDS=" + records};
    if (opt.smoke) env.push_back("ORVA_BENCH_QUICK=1");
    if (binary == kScale) env.push_back("TMPDIR=" + ScaleTmpdir());
    for (char **e = environ; *e != nullptr; ++e) {
        if (strncmp(*e, "ORVA_BENCH_RECORDS=", 19) == 0 ||
            strncmp(*e, "ORVA_BENCH_QUICK=", 17) == 0 ||
            (binary == kScale && strncmp(*e, "TMPDIR=", 7) == 0)) {
            continue;
        }
        env.push_back(*e);
    }
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        fprintf(stderr, "cannot run %s: %s\n", program.c_str(), strerror(rc));
        pid = -1;
    }
    return {binary, pid, records, log};
}

// Waits for a started binary and reads its records; false when it did not
// start or did not end with status 0.
bool FinishBinary(const Started &run, Results &results) {
    if (run.pid < 0) return false;
    int status = 0;
    while (waitpid(run.pid, &status, 0) < 0) {
    }
    ReadRecords(run.records, run.binary, results);
    unlink(run.records.c_str());
    if (run.binary == kPeer) ReadRecords(run.log, run.binary, results);
    if (run.binary == kPeer && WIFEXITED(status) && WEXITSTATUS(status) == kSkipped) {
        fprintf(stderr, "%s: the kernel tier cannot run here (see %s)\n", run.binary.c_str(),
                run.log.c_str());
        Skipped().insert(run.binary);
        return true;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s ended with status %d (see %s)\n", run.binary.c_str(), status,
                run.log.c_str());
        return false;
    }
    return true;
}

// The benchmark binaries of dir: executable files named *_bench.
std::vector<std::string> Binaries(const std::string &dir) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return out;
    static const std::string kSuffix = "_bench";
    while (struct dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() > kSuffix.size() &&
            name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0 &&
            access((dir + "/" + name).c_str(), X_OK) == 0) {
            out.push_back(name);
        }
    }
    closedir(d);
    return out;
}

// The lowest cost of one side; false (with the reason) when it has no numbers.
bool Value(const Results &results, const Side &side, double &value, std::string &why) {
    const auto it = results.find(Key(side.binary, side.benchmark));
    if (it == results.end()) {
        why = side.benchmark + " did not run";
        return false;
    }
    if (!it->second.error.empty()) {
        why = side.benchmark + ": " + it->second.error;
        return false;
    }
    std::vector<double> v;
    if (side.counter.empty()) {
        v = it->second.perItem;
    } else {
        const auto c = it->second.counters.find(side.counter);
        if (c != it->second.counters.end()) v = c->second;
    }
    if (v.empty()) {
        why = side.benchmark + " reported no " + (side.counter.empty() ? "time" : side.counter);
        return false;
    }
    value = *std::min_element(v.begin(), v.end());
    return true;
}

// A term's value: the lowest of its side, or the step from its base. A cost
// that is not a positive number (zero, negative, not a number) is no number:
// a step whose base costs as much as its side or more says only that the two
// were measured in noise, never that the added work is free. The smoke run
// (one iteration each) asks only that every side reported: positive is false.
bool TermValue(const Results &results, const Term &term, bool positive, double &value,
               std::string &why) {
    if (!Value(results, term.side, value, why)) return false;
    if (!term.base.benchmark.empty()) {
        double base = 0;
        if (!Value(results, term.base, base, why)) return false;
        value = (value - base) / term.steps;
        if (positive && !(value > 0)) {
            why = "the step from " + term.base.benchmark + " to " + term.side.benchmark +
                  " is not positive";
            return false;
        }
        return true;
    }
    if (positive && !(value > 0)) {
        why = term.side.benchmark + " reported a cost that is not positive";
        return false;
    }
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

std::string Shown(const Term &term, double value, const char *per) {
    char buf[48];
    if (!term.side.counter.empty() && strcmp(per, "bytes") == 0) {
        if (value >= 1048576) {
            snprintf(buf, sizeof(buf), "%.3g MiB", value / 1048576);
        } else {
            snprintf(buf, sizeof(buf), "%.3g KiB", value / 1024);
        }
        return buf;
    }
    if (!term.side.counter.empty()) {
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
    const std::string scale = ScaleTmpdir();
    printf("Machine: %s, %ld CPUs, %s memory, Linux %s; %s on %s (scale_bench's world in %s, on "
           "%s); load average %s before, %s after; %s.\n",
           FirstLine("/proc/cpuinfo", "model name").c_str(), sysconf(_SC_NPROCESSORS_ONLN),
           Memory().c_str(), u.release, tmp, FilesystemOf(tmp).c_str(), scale.c_str(),
           FilesystemOf(scale.c_str()).c_str(), loadBefore.c_str(), LoadAverage().c_str(), date);
    printf("Each number is the lowest of %d repetitions (minimum %.2g s each), run interleaved "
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

    // Every benchmark a row needs, by binary, so each binary runs once; in the
    // smoke run every benchmark of every binary (an empty set: no filter).
    const std::vector<Row> rows = Rows(opt.smoke);
    std::map<std::string, std::set<std::string>> wanted;
    for (const Row &row : rows) {
        for (const Side *side : {&row.a.side, &row.a.base, &row.b.side, &row.b.base}) {
            if (!side->benchmark.empty()) wanted[side->binary].insert(side->benchmark);
        }
    }
    if (opt.smoke) {
        for (auto &w : wanted) w.second.clear();
        for (const std::string &binary : Binaries(opt.dir)) wanted[binary];
    }
    const std::string loadBefore = LoadAverage();
    Results results;
    bool ok = true;
    // Measured runs go one binary after the other, so that none disturbs
    // another; the smoke run starts them all at once.
    std::vector<Started> started;
    for (const auto &w : wanted) {
        started.push_back(StartBinary(opt, w.first, w.second));
        if (!opt.smoke && !FinishBinary(started.back(), results)) ok = false;
    }
    if (opt.smoke) {
        for (const Started &run : started) {
            if (!FinishBinary(run, results)) ok = false;
        }
    }
    for (const auto &r : results) {
        if (r.second.error.empty()) continue;
        fprintf(stderr, "%s failed: %s\n", r.first.c_str(), r.second.error.c_str());
        ok = false;
    }

    PrintMachine(opt, loadBefore);
    printf("| Path | Against | Path costs | Against costs | Ratio | Target | Result |\n");
    printf("|---|---|---|---|---|---|---|\n");
    for (const Row &row : rows) {
        double a = 0;
        double b = 0;
        std::string why;
        const bool have = TermValue(results, row.a, !opt.smoke, a, why) &&
                          TermValue(results, row.b, !opt.smoke, b, why);
        if (have && opt.smoke) {
            printf("| %s | %s | %s | %s | | | smoke |\n", row.what.c_str(), row.against.c_str(),
                   Shown(row.a, a, row.per).c_str(), Shown(row.b, b, row.per).c_str());
            continue;
        }
        if (!have && Skipped().count(row.a.side.binary) != 0) {
            printf("| %s | %s | | | | | not run: the kernel tier cannot run here |\n",
                   row.what.c_str(), row.against.c_str());
            continue;
        }
        if (!have || !(a > 0) || !(b > 0) || !(a / b > 0)) {
            if (why.empty()) why = "a cost that is not positive";
            printf("| %s | %s | | | | | no numbers: %s |\n", row.what.c_str(),
                   row.against.c_str(), why.c_str());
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
        printf("| %s | %s | %s | %s | %.2f | %s | %s |\n", row.what.c_str(), row.against.c_str(),
               Shown(row.a, a, row.per).c_str(), Shown(row.b, b, row.per).c_str(), ratio, target,
               result);
    }
    return ok ? 0 : 1;
}
