// The engine at the scale of a large directory: each measured size beside one
// ten times smaller, for the growth rows of the table (the cost per unit at
// the larger size over that at the smaller; flat is 1.0).
//
//   BM_FlushUsers/users:N        Flush of N users (10,000 and 100,000) on a
//                                volume store of its own holding N user rows
//                                and N group rows; per user.
//   BM_FlushFloor/users:10000    its floor: the same limits set with one
//                                Q_SETQUOTA each and one Q_SYNC; per user.
//   BM_GroupQuotaSet/members:N   ORVAQuotaGrpQuotaSet of a group of N members
//                                (1,000 and 10,000) on the world's volume,
//                                which refreshes every member; per member.
//   BM_FlushManyGroups/groups:N  Flush of one user in N groups (1, 200 and
//                                2,000), each group with a row; per call. The
//                                table takes the step from 1 group, per group.
//   BM_WalkShares/shares:N       ORVAQuotaDBWalk over a btrfs volume of N
//                                shares (1,000 and 10,000): opening every
//                                store (per_store_us) and, timed apart, the
//                                records alone (listing_per_share_us).
//
// The world: 100,000 users for the flushes (uids from kFlushUid, primary
// group "users" only), 10,000 group members (uids from kMemberUid) in the
// group "big" and every tenth of them in "small", three users in 1, 200 and
// 2,000 groups, all in one user database that answers by index
// (bench_userdb.cc), so that a look-up costs the same whatever the size of the
// directory and the rows show what the library does per unit.
//
// Every flushed user's effective quota is 0 (no limit): the store's rows
// belong to other ids, and the group quota set writes 0 (it removes the
// group's row), so its members get 0 as well. The kernel keeps no record of a
// limit of 0, and the simulator rewrites its whole state for every request:
// a record per user would make the rows measure the simulator. Only the user
// in many groups gets a limit, one record.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/quota.h>
#include <sys/quota.h>

#include <chrono>
#include <fstream>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_world.h"
#include "kernelsim.h"
#include "orvaquota.h"
#include "orvaquota_db.h"
#include "orvasdk.h"
#include "orvastoragecore.h"

namespace {

constexpr unsigned int kFlushUid = 200000;
constexpr unsigned int kFlushUsers = 100000;
constexpr unsigned int kMemberUid = 400000;
constexpr unsigned int kMembers = 10000;
constexpr unsigned int kBigGid = 150;
constexpr unsigned int kSmallGid = 151;
// The users in many groups, by their number of groups.
constexpr unsigned int kManyUid = 150000;
constexpr unsigned int kFirstManyGid = 300000;
constexpr unsigned int kMostGroups = 2000;
// Rows of ids that no flushed user has or belongs to.
constexpr unsigned int kFirstOtherId = 600000;
constexpr unsigned int kMostShares = 10000;

// Ten in the quick run (see the registration below), else 1: every size is
// divided by it.
unsigned int Divisor() {
    const char *quick = getenv("ORVA_BENCH_QUICK");
    return quick != nullptr && *quick != '\0' ? 10 : 1;
}

unsigned int ManyUser(unsigned int groups) { return kManyUid + groups; }

// The group of n members (10,000, 1,000 or 100): every (10,000 / n)-th member.
unsigned int MemberGroup(unsigned int n) {
    return n >= kMembers ? kBigGid : n >= kMembers / 10 ? kSmallGid : kSmallGid + 1;
}

// The user and group files of the world. False with a message when they
// cannot be written.
bool WriteDirectory(std::string *why) {
    std::ofstream passwd(orvabench::PasswdFile(), std::ios::trunc);
    passwd << "root:x:0:0:root:/root:/bin/sh\n";
    for (unsigned int i = 0; i < kFlushUsers; ++i) {
        passwd << "f" << kFlushUid + i << ":x:" << kFlushUid + i << ":100::/:/bin/false\n";
    }
    for (unsigned int i = 0; i < kMembers; ++i) {
        passwd << "m" << kMemberUid + i << ":x:" << kMemberUid + i << ":100::/:/bin/false\n";
    }
    for (unsigned int n : {1u, 20u, 200u, kMostGroups}) {
        passwd << "g" << n << ":x:" << ManyUser(n) << ":100::/:/bin/false\n";
    }
    std::ofstream group(orvabench::GroupFile(), std::ios::trunc);
    group << "root:x:0:\nusers:x:100:\nadministrators:x:101:\n";
    for (unsigned int n : {kMembers, kMembers / 10, kMembers / 100}) {
        group << "members" << n << ":x:" << MemberGroup(n) << ":";
        for (unsigned int i = 0; i < kMembers; i += kMembers / n) {
            group << (i ? "," : "") << "m" << kMemberUid + i;
        }
        group << "\n";
    }
    // The user in n groups is in every (2,000 / n)-th of them; the user in 1
    // group has only its primary group.
    for (unsigned int j = 0; j < kMostGroups; ++j) {
        group << "many" << j << ":x:" << kFirstManyGid + j << ":g" << kMostGroups;
        for (unsigned int n : {200u, 20u}) {
            if (j % (kMostGroups / n) == 0) group << ",g" << n;
        }
        group << "\n";
    }
    if (!passwd.flush() || !group.flush()) {
        *why = "cannot write the user database";
        return false;
    }
    return true;
}

// A volume store on the volume of mount, emptied and given n user rows and n
// group rows of ids that no flushed user has.
bool FillOtherRows(const std::string &mount, unsigned int n, std::string *why) {
    unlink((mount + "/orvaquota.db").c_str());
    ORVAVOLInfo vol;
    ORVAQuotaDB db;
    if (ORVAMountVolInfoGet(mount.c_str(), &vol) < 0 || !db.Open(&vol)) {
        *why = "cannot open the volume store of " + mount;
        return false;
    }
    std::map<unsigned int, unsigned long long> rows;
    for (unsigned int i = 0; i < n; ++i) rows[kFirstOtherId + i] = 100 + i % 997;
    if (db.Modify(ORVAQuotaDB::DB_TABLE_USER, rows) != 0 ||
        db.Modify(ORVAQuotaDB::DB_TABLE_GROUP, rows) != 0) {
        *why = "cannot fill the store of " + mount;
        return false;
    }
    return true;
}

// A further ext volume for the flushes of n users, with its simulated device.
struct FlushVolume {
    std::string mount;
    std::string dev;
};

bool MakeFlushVolume(unsigned int n, FlushVolume *out, std::string *why) {
    out->dev = "/dev/sim-flush" + std::to_string(n);
    out->mount = orvabench::AddVolume(out->dev, "flush" + std::to_string(n), "ext4");
    if (out->mount.empty() || ksim_quota_add_device(out->dev.c_str(), 2, 1) != 0) {
        *why = "cannot define the volume of the flush of " + std::to_string(n);
        return false;
    }
    return FillOtherRows(out->mount, n, why);
}

// The world's group rows: one per group of the users in many groups.
bool FillManyGroupRows(std::string *why) {
    ORVAVOLInfo vol;
    ORVAQuotaDB db;
    if (ORVAMountVolInfoGet(orvabench::VolumeMount().c_str(), &vol) < 0 || !db.Open(&vol)) {
        *why = "cannot open the world's volume store";
        return false;
    }
    std::map<unsigned int, unsigned long long> rows;
    for (unsigned int j = 0; j < kMostGroups; ++j) rows[kFirstManyGid + j] = 1 + j;
    if (db.Modify(ORVAQuotaDB::DB_TABLE_GROUP, rows) != 0) {
        *why = "cannot fill the world's store";
        return false;
    }
    return true;
}

struct World {
    bool ok = false;
    std::string why;
    std::map<unsigned int, FlushVolume> flush;  // by number of users
};

World &TheWorld() {
    static World w;
    static bool made = false;
    if (made) return w;
    made = true;
    w.ok = WriteDirectory(&w.why) && FillManyGroupRows(&w.why);
    return w;
}

// The volume of the flushes of n users, made on first use.
const FlushVolume *VolumeFor(unsigned int n) {
    World &w = TheWorld();
    if (!w.ok) return nullptr;
    const auto it = w.flush.find(n);
    if (it != w.flush.end()) return &it->second;
    FlushVolume v;
    if (!MakeFlushVolume(n, &v, &w.why)) return nullptr;
    // Every request is logged; the log is not read here.
    ksim_log_clear();
    return &w.flush.emplace(n, v).first->second;
}

bool KernelHolds(const std::string &dev, unsigned int uid) {
    ksim_dqblk rec{};
    return ksim_quota_get(dev.c_str(), uid, &rec) == 1;
}

// A stale limit on the first and last user, which the flush must take away.
bool PutStale(const std::string &dev, unsigned int first, unsigned int last) {
    ksim_dqblk stale{};
    stale.dqb_bhardlimit = stale.dqb_bsoftlimit = 1024;
    return ksim_quota_put(dev.c_str(), first, &stale) == 0 &&
           ksim_quota_put(dev.c_str(), last, &stale) == 0;
}

void PerUnit(benchmark::State &state, const char *name, unsigned int units) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * units);
    state.counters[name] = benchmark::Counter(static_cast<double>(state.iterations()) * units,
                                              benchmark::Counter::kIsRate |
                                                  benchmark::Counter::kInvert);
}

void BM_FlushUsers(benchmark::State &state) {
    const unsigned int n = static_cast<unsigned int>(state.range(0));
    const FlushVolume *v = VolumeFor(n);
    if (v == nullptr) {
        state.SkipWithError(TheWorld().why.c_str());
        return;
    }
    std::list<unsigned int> uids;
    for (unsigned int i = 0; i < n; ++i) uids.push_back(kFlushUid + i);
    ORVAVOLInfo vol;
    ORVAQuotaDB db;
    if (ORVAMountVolInfoGet(v->mount.c_str(), &vol) < 0 || !db.Open(&vol) ||
        !PutStale(v->dev, uids.front(), uids.back())) {
        state.SkipWithError("cannot open the volume store or set up the kernel");
        return;
    }
    const int syncsBefore = ksim_quota_sync_count(v->dev.c_str());
    for (auto _ : state) {
        if (!db.Flush(uids)) {
            state.SkipWithError("Flush failed");
            break;
        }
    }
    ksim_log_clear();
    if (state.error_occurred()) return;
    if (ksim_quota_sync_count(v->dev.c_str()) - syncsBefore !=
        static_cast<int>(state.iterations())) {
        state.SkipWithError("not one sync per Flush");
        return;
    }
    if (KernelHolds(v->dev, uids.front()) || KernelHolds(v->dev, uids.back())) {
        state.SkipWithError("the kernel still holds a limit the flush had to clear");
        return;
    }
    PerUnit(state, "per_user", n);
}

// The floor of a flush: the limits it sets (0 for every user here), one
// Q_SETQUOTA each with the fields the library sets, and one Q_SYNC.
void BM_FlushFloor(benchmark::State &state) {
    const unsigned int n = static_cast<unsigned int>(state.range(0));
    const FlushVolume *v = VolumeFor(n);
    if (v == nullptr) {
        state.SkipWithError(TheWorld().why.c_str());
        return;
    }
    for (auto _ : state) {
        bool ok = true;
        for (unsigned int i = 0; ok && i < n; ++i) {
            struct if_dqblk dq = {};
            dq.dqb_valid = QIF_BLIMITS | QIF_ILIMITS | QIF_BTIME | QIF_ITIME;
            ok = quotactl(QCMD(Q_SETQUOTA, USRQUOTA), v->dev.c_str(),
                          static_cast<int>(kFlushUid + i), reinterpret_cast<caddr_t>(&dq)) == 0;
        }
        if (!ok || quotactl(QCMD(Q_SYNC, USRQUOTA), v->dev.c_str(), 0, nullptr) != 0) {
            state.SkipWithError("a request of the floor failed");
            break;
        }
    }
    ksim_log_clear();
    if (state.error_occurred()) return;
    PerUnit(state, "per_user", n);
}

void BM_GroupQuotaSet(benchmark::State &state) {
    const unsigned int n = static_cast<unsigned int>(state.range(0));
    if (!TheWorld().ok) {
        state.SkipWithError(TheWorld().why.c_str());
        return;
    }
    const unsigned int gid = MemberGroup(n);
    ORVAVOLInfo vol;
    if (ORVAMountVolInfoGet(orvabench::VolumeMount().c_str(), &vol) < 0) {
        state.SkipWithError("the platform does not know the volume");
        return;
    }
    // A member with a stale limit, which the refresh must take away: the
    // group's last.
    const unsigned int member = kMemberUid + kMembers - kMembers / n;
    ksim_dqblk stale{};
    stale.dqb_bhardlimit = stale.dqb_bsoftlimit = 1024;
    if (ksim_quota_put(orvabench::kVolumeDev, member, &stale) != 0) {
        state.SkipWithError("cannot set up the kernel");
        return;
    }
    for (auto _ : state) {
        if (ORVAQuotaGrpQuotaSet(&vol, gid, 0) != 0) {
            state.SkipWithError("ORVAQuotaGrpQuotaSet failed");
            break;
        }
    }
    ksim_log_clear();
    if (state.error_occurred()) return;
    if (KernelHolds(orvabench::kVolumeDev, member)) {
        state.SkipWithError("a member still holds the limit the refresh had to clear");
        return;
    }
    PerUnit(state, "per_member", n);
}

void BM_FlushManyGroups(benchmark::State &state) {
    const unsigned int n = static_cast<unsigned int>(state.range(0));
    if (!TheWorld().ok) {
        state.SkipWithError(TheWorld().why.c_str());
        return;
    }
    ORVAVOLInfo vol;
    ORVAQuotaDB db;
    if (ORVAMountVolInfoGet(orvabench::VolumeMount().c_str(), &vol) < 0 || !db.Open(&vol)) {
        state.SkipWithError("cannot open the world's volume store");
        return;
    }
    const unsigned int uid = ManyUser(n);
    for (auto _ : state) {
        if (!db.Flush(uid)) {
            state.SkipWithError("Flush of the user in many groups failed");
            break;
        }
    }
    ksim_log_clear();
    if (state.error_occurred()) return;
    // The largest row of the user's groups: the last of them (rows grow with
    // the gid); none for the user in its primary group alone.
    const unsigned int want = n == 1 ? 0 : 1 + kMostGroups - kMostGroups / n;
    ORVA_QUOTA got = {};
    if (ORVAQuotaGetByUID(uid, orvabench::kVolumeDev, &got) != 0 ||
        got.quota != static_cast<float>(want)) {
        state.SkipWithError("the kernel does not hold the largest quota of the user's groups");
        return;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// The btrfs volume with kMostShares share directories, each with its store:
// the first made through the library, every other a hard link to its file (a
// walk only reads them, and 10,000 copies would take 200 MB). The mount path,
// or "" when it cannot be made.
const std::vector<std::pair<std::string, std::string>> &AllShares(std::string &mount) {
    static std::string volume;
    static std::vector<std::pair<std::string, std::string>> shares;
    static bool made = false;
    if (!made) {
        made = true;
        volume = orvabench::AddVolume("/dev/sim-shares", "shares", "btrfs");
        std::vector<std::pair<std::string, std::string>> all;
        bool ok = !volume.empty();
        for (unsigned int i = 0; ok && i < kMostShares / Divisor(); ++i) {
            char name[16];
            snprintf(name, sizeof(name), "s%05u", i);
            all.emplace_back(name, volume + "/" + name);
            ok = mkdir(all.back().second.c_str(), 0755) == 0;
        }
        ok = ok && orvabench::WriteShares({all[0]});
        ORVASHARE *first = nullptr;
        ORVAQuotaDB db;
        ok = ok && ORVAShareGet(all[0].first.c_str(), &first) >= 0 && db.Open(first);
        ORVAShareFree(first);
        std::string store;
        ok = ok && ORVAQuotaDB::PathGet(db.share, store) && db.Close();
        for (size_t i = 1; ok && i < all.size(); ++i) {
            const std::string dir = all[i].second + "/@eaDir";
            ok = mkdir(dir.c_str(), 0755) == 0 &&
                 link(store.c_str(), (dir + "/ORVA@.quota").c_str()) == 0;
        }
        if (ok) shares.swap(all);
    }
    mount = volume;
    return shares;
}

class ShareCounter : public WalkerIface {
public:
    using WalkerIface::operator();
    void operator()(ORVAQuotaDB &store) override {
        if (store.share != nullptr) ++shares;
    }
    void operator()(_tag_ORVASHARE *) override { ++shares; }
    size_t shares = 0;
};

void BM_WalkShares(benchmark::State &state) {
    const unsigned int n = static_cast<unsigned int>(state.range(0));
    std::string mount;
    const auto &all = AllShares(mount);
    if (all.size() < n ||
        !orvabench::WriteShares(std::vector<std::pair<std::string, std::string>>(
            all.begin(), all.begin() + n))) {
        state.SkipWithError("cannot make the shares");
        return;
    }
    double storeSeconds = 0, listSeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        ShareCounter stores;
        ORVAQuotaDBWalk(stores, true);
        const auto t1 = std::chrono::steady_clock::now();
        ShareCounter records;
        ORVAQuotaDBWalk(records, false);
        const auto t2 = std::chrono::steady_clock::now();
        storeSeconds += std::chrono::duration<double>(t1 - t0).count();
        listSeconds += std::chrono::duration<double>(t2 - t1).count();
        if (stores.shares != n || records.shares != n) {
            state.SkipWithError("a walk missed a share");
            break;
        }
    }
    if (state.error_occurred()) return;
    const double units = static_cast<double>(state.iterations()) * n;
    state.counters["per_store_us"] = storeSeconds / units * 1e6;
    state.counters["listing_per_share_us"] = listSeconds / units * 1e6;
}

// The sizes, ten times smaller in the quick run that the table's smoke mode
// asks for with ORVA_BENCH_QUICK (the names carry the sizes, and the table's
// rows follow them). A flush of 100,000 users takes about a minute, so the
// measured run repeats it three times whatever the table asks.
const bool kRegistered = [] {
    const unsigned int div = Divisor();
    benchmark::RegisterBenchmark("BM_FlushUsers", BM_FlushUsers)
        ->ArgName("users")
        ->Arg(10000 / div)
        ->Unit(benchmark::kMillisecond);
    auto *large = benchmark::RegisterBenchmark("BM_FlushUsers", BM_FlushUsers)
                      ->ArgName("users")
                      ->Arg(kFlushUsers / div)
                      ->Unit(benchmark::kMillisecond);
    if (div == 1) large->Repetitions(3);
    benchmark::RegisterBenchmark("BM_FlushFloor", BM_FlushFloor)
        ->ArgName("users")
        ->Arg(10000 / div)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_GroupQuotaSet", BM_GroupQuotaSet)
        ->ArgName("members")
        ->Arg(1000 / div)
        ->Arg(kMembers / div)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_FlushManyGroups", BM_FlushManyGroups)
        ->ArgName("groups")
        ->Arg(1)
        ->Arg(200 / div)
        ->Arg(kMostGroups / div)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_WalkShares", BM_WalkShares)
        ->ArgName("shares")
        ->Arg(1000 / div)
        ->Arg(kMostShares / div)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
