// Flush of a list of users on a volume store: every user's effective quota is
// computed from the store and written to the kernel without a sync, and one
// sync follows the list. The cost per user should not depend on the length of
// the list, and every call should make exactly one sync.
//
// The world is the same for every list length: 10,000 users in the user
// database, all in one group, and a store with 10,000 user rows and 10,000
// group rows. A list of n users takes every (10,000 / n)-th of them, so the
// user look-ups cost the same per user whatever n is. The store's rows belong
// to other ids, so every listed user's effective quota is 0 (no limit), which
// the kernel does not keep as a record: the simulator rewrites its whole state
// for every request, and a record per user would make the numbers measure it
// instead of the library.
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <list>
#include <map>
#include <string>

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
BENCHMARK(BM_FlushVolumeStore)
    ->ArgName("users")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
