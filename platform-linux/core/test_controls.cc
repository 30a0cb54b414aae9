// The stand-in's test controls (testing/orvaplat_test.h): the count of records
// that are out and the armed fault. Both are process-wide; the counters are
// atomic so that threads may hand out and take back records at once.
#include <errno.h>

#include <atomic>

#include "internal/api.h"
#include "orvacore.h"
#include "testing/orvaplat_test.h"

namespace {

std::atomic<long> g_records{0};
std::atomic<long> g_calls{0};
std::atomic<long> g_failAt{0};
std::atomic<int> g_failCode{0};
// Written once per armed fault, before any reader can see g_faulted set.
const char *g_faultedName = "";
std::atomic<bool> g_faulted{false};

}  // namespace

ORVAPLAT_API long OrvaPlatTestRecords(void) { return g_records.load(); }

ORVAPLAT_API void OrvaPlatTestRecordCount(long delta) { g_records.fetch_add(delta); }

ORVAPLAT_API void OrvaPlatTestFailCall(long nth, int code) {
    g_failAt.store(0);
    g_faulted.store(false);
    g_faultedName = "";
    g_calls.store(0);
    g_failCode.store(code);
    g_failAt.store(nth < 0 ? 0 : nth);
}

ORVAPLAT_API long OrvaPlatTestCalls(void) { return g_calls.load(); }

ORVAPLAT_API const char *OrvaPlatTestFaulted(void) {
    return g_faulted.load() ? g_faultedName : "";
}

ORVAPLAT_API int OrvaPlatTestFaultPoint(const char *szFunction) {
    const long n = g_calls.fetch_add(1) + 1;
    const long at = g_failAt.load();
    if (at == 0 || n != at) return 0;
    g_faultedName = szFunction != nullptr ? szFunction : "";
    g_faulted.store(true);
    OLIBCErrSetEx(g_failCode.load(), "fault", static_cast<int>(n));
    errno = EIO;
    return 1;
}
