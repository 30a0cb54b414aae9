// The engine over many users and many stores.
//
// BM_FlushVolumeStore: Flush of a list of users on a volume store. Every
// user's effective quota is computed from the store and written to the kernel
// without a sync, and one sync follows the list. The cost per user should not
// depend on the length of the list, and every call should make exactly one
// sync.
//
// Its world is the same for every list length: 10,000 users in the user
// database, all in one group, and a store with 10,000 user rows and 10,000
// group rows. A list of n users takes every (10,000 / n)-th of them, so the
// user look-ups cost the same per user whatever n is. The store's rows belong
// to other ids, so every listed user's effective quota is 0 (no limit), which
// the kernel does not keep as a record: the simulator rewrites its whole state
// for every request, and a record per user would make the numbers measure it
// instead of the library.
//
// BM_WalkShareStores: a walk that opens the store of every share of a btrfs
// volume with 100 and with 1,000 shares (see below).
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <list>
#include <map>
#include <string>
#include <tr1/memory>

#include <benchmark/benchmark.h>

#include "bench_world.h"
#include "kernelsim.h"
#include "orvaquota_db.h"
#include "orvastoragecore.h"

namespace {

constexpr unsigned int kFirstUid = 20000;
constexpr unsigned int kUsers = 10000;
constexpr unsigned int kGroup = 100;
// Rows of ids that no listed user has or belongs to.
constexpr unsigned int kFirstOtherId = 40000;

// The users and the store's rows, made once for the whole run. False with a
// message when something could not be made.
bool MakeWorld(std::string *why) {
    std::ofstream passwd(orvabench::PasswdFile(), std::ios::trunc);
    passwd << "root:x:0:0:root:/root:/bin/sh\n";
    for (unsigned int i = 0; i < kUsers; ++i) {
        const unsigned int uid = kFirstUid + i;
        passwd << "u" << uid << ":x:" << uid << ":" << kGroup << "::/:/bin/false\n";
    }
    std::ofstream group(orvabench::GroupFile(), std::ios::trunc);
    group << "root:x:0:\nusers:x:" << kGroup << ":\n";
    if (!passwd.flush() || !group.flush()) {
        *why = "cannot write the user database";
        return false;
    }

    const std::string mount = orvabench::VolumeMount();
    unlink((mount + "/orvaquota.db").c_str());
    ORVAVOLInfo vol;
    ORVAQuotaDB db;
    if (ORVAMountVolInfoGet(mount.c_str(), &vol) < 0 || !db.Open(&vol)) {
        *why = "cannot open the volume store";
        return false;
    }
    std::map<unsigned int, unsigned long long> rows;
    for (unsigned int i = 0; i < kUsers; ++i) rows[kFirstOtherId + i] = 100 + i % 997;
    if (db.Modify(ORVAQuotaDB::DB_TABLE_USER, rows) != 0 ||
        db.Modify(ORVAQuotaDB::DB_TABLE_GROUP, rows) != 0) {
        *why = "cannot fill the store";
        return false;
    }
    return true;
}

// Whether the kernel holds a record for uid.
bool KernelHolds(unsigned int uid) {
    ksim_dqblk rec{};
    return ksim_quota_get(orvabench::kVolumeDev, uid, &rec) == 1;
}

void BM_FlushVolumeStore(benchmark::State &state) {
    static std::string why;
    static const bool made = MakeWorld(&why);
    if (!made) {
        state.SkipWithError(why.c_str());
        return;
    }
    const unsigned int n = static_cast<unsigned int>(state.range(0));
    std::list<unsigned int> uids;
    for (unsigned int i = 0; i < kUsers; i += kUsers / n) uids.push_back(kFirstUid + i);

    const std::string mount = orvabench::VolumeMount();
    ORVAVOLInfo vol;
    ORVAQuotaDB db;
    if (ORVAMountVolInfoGet(mount.c_str(), &vol) < 0 || !db.Open(&vol)) {
        state.SkipWithError("cannot open the volume store");
        return;
    }
    // A limit the flush must take away, on the first and the last listed user.
    const unsigned int first = uids.front(), last = uids.back();
    ksim_dqblk stale{};
    stale.dqb_bhardlimit = stale.dqb_bsoftlimit = 1024;
    if (ksim_quota_put(orvabench::kVolumeDev, first, &stale) != 0 ||
        ksim_quota_put(orvabench::kVolumeDev, last, &stale) != 0) {
        state.SkipWithError("cannot set up the kernel");
        return;
    }

    const int syncsBefore = ksim_quota_sync_count(orvabench::kVolumeDev);
    for (auto _ : state) {
        if (!db.Flush(uids)) {
            state.SkipWithError("Flush failed");
            break;
        }
    }
    if (state.error_occurred()) return;

    const int syncs = ksim_quota_sync_count(orvabench::kVolumeDev) - syncsBefore;
    if (syncs != static_cast<int>(state.iterations())) {
        state.SkipWithError("not one sync per Flush");
        return;
    }
    if (KernelHolds(first) || KernelHolds(last)) {
        state.SkipWithError("the kernel still holds a limit the flush had to clear");
        return;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
    // Seconds per user; Google Benchmark prints it scaled (us, ms).
    state.counters["per_user"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * n,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["syncs_per_call"] = static_cast<double>(syncs) / state.iterations();
}

// A walk that opens every store of the system, over one btrfs volume holding
// n shares (and the world's ext volume). Each share's store is made by the
// first walk; the measured walks open existing stores. The cost per store
// should not depend on n. The heap in use is sampled at every visit: beyond
// the platform's own share list of the volume (one record and one pointer
// per share) it should not grow with n, since one store is open at a time.
class CountingWalker : public WalkerIface {
public:
    using WalkerIface::operator();
    void operator()(ORVAQuotaDB &store) override {
        if (store.share != nullptr) ++shares;
        const struct mallinfo2 m = mallinfo2();
        const size_t inUse = m.uordblks + m.hblkhd;
        if (inUse > peak) peak = inUse;
    }
    size_t shares = 0;
    size_t peak = 0;
};

// The btrfs volume "b1" with shares s0 .. s(n-1) as the only shares of the
// system, replacing those of an earlier size.
bool MakeShares(unsigned int n, std::string *why) {
    const char *root = getenv("ORVA_PLATFORM_ROOT");
    const std::string volume = orvabench::VolumeMount() + "/../b1";
    mkdir(volume.c_str(), 0755);
    char real[4096];
    if (root == nullptr || realpath(volume.c_str(), real) == nullptr) {
        *why = "cannot make the btrfs volume";
        return false;
    }
    static bool added = false;
    if (!added) {
        std::ofstream vols(std::string(root) + "/etc/orvaplatform/volumes.conf", std::ios::app);
        vols << "/dev/sim-b1 " << real << " btrfs\n";
        if (!vols.flush() || ksim_btrfs_add_volume(real) != 0) {
            *why = "cannot define the btrfs volume";
            return false;
        }
        added = true;
    }
    std::ofstream shares(std::string(root) + "/etc/orvaplatform/shares.conf", std::ios::trunc);
    for (unsigned int i = 0; i < n; ++i) {
        const std::string dir = std::string(real) + "/s" + std::to_string(i);
        mkdir(dir.c_str(), 0755);
        shares << "s" << i << " " << dir << "\n";
    }
    if (!shares.flush()) {
        *why = "cannot write the shares";
        return false;
    }
    return true;
}

void BM_WalkShareStores(benchmark::State &state) {
    const unsigned int n = static_cast<unsigned int>(state.range(0));
    std::string why;
    if (!MakeShares(n, &why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    CountingWalker first;
    ORVAQuotaDBWalk(first, true);  // makes the stores
    if (first.shares != n) {
        state.SkipWithError("the walk did not open every share's store");
        return;
    }

    const struct mallinfo2 before = mallinfo2();
    const size_t base = before.uordblks + before.hblkhd;
    // What the platform's share list of the volume takes by itself.
    double listBytes = 0;
    {
        std::list<std::tr1::shared_ptr<void> > list;
        const std::string volume = orvabench::VolumeMount() + "/../b1";
        char real[4096];
        if (realpath(volume.c_str(), real) == nullptr || !ORVABtrfsShareEnum(real, list) ||
            list.size() != n) {
            state.SkipWithError("cannot list the shares");
            return;
        }
        const struct mallinfo2 listed = mallinfo2();
        listBytes = static_cast<double>(listed.uordblks + listed.hblkhd) - static_cast<double>(base);
    }
    size_t peak = 0;
    // A walk of the records alone (no store opened) is timed beside each
    // measured walk, so that what opening the stores adds shows apart from
    // what listing the shares costs.
    double storeSeconds = 0, listSeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        CountingWalker walker;
        ORVAQuotaDBWalk(walker, true);
        const auto t1 = std::chrono::steady_clock::now();
        state.PauseTiming();
        WalkerIface records;
        const auto t2 = std::chrono::steady_clock::now();
        ORVAQuotaDBWalk(records, false);
        const auto t3 = std::chrono::steady_clock::now();
        storeSeconds += std::chrono::duration<double>(t1 - t0).count();
        listSeconds += std::chrono::duration<double>(t3 - t2).count();
        state.ResumeTiming();
        if (walker.shares != n) {
            state.SkipWithError("a walk missed a share's store");
            break;
        }
        if (walker.peak > peak) peak = walker.peak;
    }
    if (state.error_occurred()) return;
    const double stores = static_cast<double>(state.iterations()) * n;
    state.SetItemsProcessed(static_cast<int64_t>(stores));
    state.counters["per_store_us"] = storeSeconds / stores * 1e6;
    state.counters["listing_per_share_us"] = listSeconds / stores * 1e6;
    state.counters["open_per_store_us"] = (storeSeconds - listSeconds) / stores * 1e6;
    const double grown = peak > base ? static_cast<double>(peak - base) : 0.0;
    state.counters["peak_heap_kb"] = grown / 1024;
    state.counters["list_kb"] = listBytes / 1024;
    state.counters["peak_beyond_list_kb"] = (grown - listBytes) / 1024;
}
// The sizes, ten times smaller in the quick run that the table's smoke mode
// asks for with ORVA_BENCH_QUICK (the names carry the sizes, and the table's
// rows follow them).
const bool kRegistered = [] {
    const char *quick = getenv("ORVA_BENCH_QUICK");
    const int div = quick != nullptr && *quick != '\0' ? 10 : 1;
    benchmark::RegisterBenchmark("BM_FlushVolumeStore", BM_FlushVolumeStore)
        ->ArgName("users")
        ->Arg(1000 / div)
        ->Arg(10000 / div)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_WalkShareStores", BM_WalkShareStores)
        ->ArgName("shares")
        ->Arg(100 / div)
        ->Arg(1000 / div)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
