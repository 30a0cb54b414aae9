// Heap of a walk that opens every store of the system (ORVAQuotaDBWalk with
// stores), over a btrfs volume of 1,000 and of 10,000 shares, each store asked
// for one row the way a refresh asks. The walk must hold the share list of the
// volume it is on (the platform hands the shares over as one list) and one open
// store at a time; nothing else may grow with the number of shares.
//
// Counters, in bytes, from the counting allocator of bench_heap.c:
//   walk_peak    the most heap the walk had in use at once;
//   floor_peak   the same for the floor: the volume's share list made with
//                ORVABtrfsShareEnum and, while it is held, one store opened,
//                asked for its row and closed;
//   list         the heap the share list itself holds;
//   beyond_list  the most heap in use during a store's visit beyond the share
//                list: what the walk keeps besides the list (the open store,
//                the volume list). Flat when nothing piles up from store to
//                store.
//
// The stores are made once, by opening the first share's store, and given to
// every further share as a hard link to that file: a walk that only reads
// never writes them, and 10,000 copies would cost 200 MB of disk.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <string>
#include <tr1/memory>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_heap.h"
#include "bench_world.h"
#include "orvaquota.h"
#include "orvaquota_db.h"
#include "orvasdk.h"

namespace {

constexpr unsigned int kMostShares = 10000;

using Shares = std::vector<std::pair<std::string, std::string>>;

// The btrfs volume with kMostShares share directories, each with its store;
// empty when it cannot be made.
const Shares &AllShares(std::string &mount) {
    static std::string volume;
    static Shares shares;
    static bool made = false;
    mount = volume;
    if (made) return shares;
    made = true;
    volume = orvabench::AddVolume("/dev/sim-vol2", "vol2", "btrfs");
    if (volume.empty()) return shares;
    Shares all;
    for (unsigned int i = 0; i < kMostShares; ++i) {
        char name[16];
        snprintf(name, sizeof(name), "s%05u", i);
        all.emplace_back(name, volume + "/" + name);
        if (mkdir(all.back().second.c_str(), 0755) != 0) return shares;
    }
    // The first store through the library, the others linked to it.
    if (!orvabench::WriteShares(Shares(all.begin(), all.begin() + 1))) return shares;
    ORVASHARE *first = nullptr;
    ORVAQuotaDB db;
    const bool opened = ORVAShareGet(all[0].first.c_str(), &first) >= 0 && db.Open(first);
    ORVAShareFree(first);
    std::string store;
    if (!opened || !ORVAQuotaDB::PathGet(db.share, store) || !db.Close()) return shares;
    for (size_t i = 1; i < all.size(); ++i) {
        const std::string dir = all[i].second + "/@eaDir";
        if (mkdir(dir.c_str(), 0755) != 0 || link(store.c_str(), (dir + "/ORVA@.quota").c_str()))
            return shares;
    }
    shares.swap(all);
    mount = volume;
    return shares;
}

// Asks each share store for one row, as a refresh does, and notes the most
// heap in use during a visit.
class RowWalker : public WalkerIface {
public:
    void operator()(ORVAQuotaDB &db) override {
        if (db.share == nullptr) return;  // the ext volume's store
        unsigned long long value = 0;
        if (db.Query(ORVAQuotaDB::DB_TABLE_USER, orvabench::kUserUid, value) < 0) ++failed;
        ++visited;
        most = std::max(most, orvabench_heap_in_use());
    }
    unsigned int visited = 0;
    unsigned int failed = 0;
    int64_t most = 0;
};

void BM_WalkHeap(benchmark::State &state) {
    const unsigned int n = static_cast<unsigned int>(state.range(0));
    std::string mount;
    const Shares &all = AllShares(mount);
    if (all.size() < n || !orvabench::WriteShares(Shares(all.begin(), all.begin() + n))) {
        state.SkipWithError("cannot make the shares");
        return;
    }
    // A first listing outside the measure: what the platform keeps from one
    // listing to the next (its parsed share table) is not the walk's.
    {
        std::list<std::tr1::shared_ptr<void>> shares;
        if (!ORVABtrfsShareEnum(mount.c_str(), shares)) {
            state.SkipWithError("cannot list the shares");
            return;
        }
    }
    int64_t walkPeak = 0;
    int64_t floorPeak = 0;
    int64_t list = 0;
    int64_t beyond = 0;
    for (auto _ : state) {
        // The floor: the share list, and one store while the list is held.
        {
            const int64_t base = orvabench_heap_in_use();
            orvabench_heap_peak_reset();
            std::list<std::tr1::shared_ptr<void>> shares;
            bool ok = ORVABtrfsShareEnum(mount.c_str(), shares) && shares.size() == n;
            list = orvabench_heap_in_use() - base;
            {
                ORVAQuotaDB db;
                unsigned long long value = 0;
                ok = ok && db.Open(static_cast<ORVASHARE *>(shares.front().get())) &&
                     db.Query(ORVAQuotaDB::DB_TABLE_USER, orvabench::kUserUid, value) >= 0;
            }
            floorPeak = orvabench_heap_peak() - base;
            if (!ok) {
                state.SkipWithError("the floor cannot list the shares or open a store");
                return;
            }
        }
        const int64_t base = orvabench_heap_in_use();
        orvabench_heap_peak_reset();
        RowWalker walker;
        ORVAQuotaDBWalk(walker, true);
        walkPeak = orvabench_heap_peak() - base;
        beyond = walker.most - base - list;
        if (walker.visited != n || walker.failed != 0) {
            state.SkipWithError("the walk did not query every share store");
            return;
        }
    }
    state.counters["walk_peak"] = static_cast<double>(walkPeak);
    state.counters["floor_peak"] = static_cast<double>(floorPeak);
    state.counters["list"] = static_cast<double>(list);
    state.counters["beyond_list"] = static_cast<double>(beyond);
}

}  // namespace

// One walk per iteration; a walk over 10,000 stores takes seconds, so few
// iterations run. The counters are those of the last.
BENCHMARK(BM_WalkHeap)->ArgName("shares")->Arg(1000)->Arg(kMostShares)
    ->Unit(benchmark::kMillisecond);
