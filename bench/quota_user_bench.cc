// One user's classic quota set and read back through the library, answered by
// the kernel simulator: the cost of one simulated request, which locks,
// rewrites and logs the simulator's state file. Items are library calls, two
// per round trip.
#include <benchmark/benchmark.h>

#include "bench_world.h"
#include "orvaquota.h"

namespace {

void BM_QuotaSetGetByUID(benchmark::State &state) {
    const unsigned int uid = 1001;
    ORVA_QUOTA set = {};
    ORVA_QUOTA got = {};
    unsigned int turn = 0;
    for (auto _ : state) {
        // Whole MB survive the KB limits exactly, so the value read back must
        // be the one just set.
        set.quota = static_cast<float>(100 + turn % 1000);
        if (ORVAQuotaSetByUID(uid, orvabench::kVolumeDev, &set, 0) != 0 ||
            ORVAQuotaGetByUID(uid, orvabench::kVolumeDev, &got) != 0) {
            state.SkipWithError("the simulated request failed");
            break;
        }
        if (got.quota != set.quota) {
            state.SkipWithError("the limit read back is not the one set");
            break;
        }
        ++turn;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 2);
}

}  // namespace

BENCHMARK(BM_QuotaSetGetByUID)->Unit(benchmark::kMicrosecond);
