#include "fault_sweep.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>
#include <vector>

#include "kernelsim.h"
#include "orvacore.h"
#include "orvaplat_test.h"
#include "rel_world.h"
#include "store/store_world.h"

namespace reltest {

namespace {

// The store file as it was before the scenario, put back before every run.
class StoreFile {
public:
    explicit StoreFile(const std::string &path) : path_(path) {
        if (path_.empty()) return;
        existed_ = storetest::Exists(path_);
        if (existed_) bytes_ = storetest::ReadFile(path_);
    }
    void Restore() const {
        if (path_.empty()) return;
        unlink((path_ + "-journal").c_str());
        if (existed_) {
            storetest::WriteFile(path_, bytes_);
        } else {
            unlink(path_.c_str());
        }
    }

private:
    std::string path_;
    bool existed_ = false;
    std::string bytes_;
};

std::string Rows(const std::string &store) {
    if (store.empty()) return "";
    return storetest::Exists(store) ? RowsOf(store) : "(no store)";
}

std::string Hex(int code) {
    char buf[16];
    snprintf(buf, sizeof(buf), "0x%04X", code);
    return buf;
}

}  // namespace

void Sweep(const Scenario &s, SweepFigures *figures) {
    SCOPED_TRACE(s.name);
    const StoreFile saved(s.store);
    const std::string rowsBefore = Rows(s.store);

    // The clean run: what a complete run leaves, and the requests it sends.
    OrvaPlatTestFailCall(0, 0);
    ASSERT_EQ(ksim_log_clear(), 0);
    ASSERT_EQ(s.run(), 0) << "the scenario fails without any fault";
    const long calls = OrvaPlatTestCalls();
    const std::string rowsAfter = Rows(s.store);
    std::vector<uint64_t> requests;
    for (int i = 0, n = ksim_log_count(); i < n; ++i) {
        ksim_request r;
        ASSERT_EQ(ksim_log_get(i, &r), 0);
        if (r.route == KSIM_ROUTE_SIMULATED) requests.push_back(r.cmd);
    }

    auto checkRun = [&](int rc, const std::string &what, int wantCode, bool mayPass) {
        SCOPED_TRACE(what);
        const std::string rows = Rows(s.store);
        const bool leftover = !s.documentedLeftover.empty() && rc != 0 &&
                              rows == s.documentedLeftover;
        EXPECT_TRUE(rows == rowsBefore || rows == rowsAfter || leftover)
            << "half-written store: " << rows << "\nbefore: " << rowsBefore
            << "\nafter:  " << rowsAfter;
        if (rc == 0) {
            EXPECT_TRUE(mayPass) << "the failure was reported as success";
            if (mayPass) {
                EXPECT_EQ(rows, rowsAfter);
            }
            return;
        }
        EXPECT_EQ(Hex(OLIBCErrGet()), Hex(wantCode));
    };

    // Platform calls, one after another. The clean run's count is only a
    // guide: a failure may lead to calls that the clean run did not make.
    for (long n = 1;; ++n) {
        saved.Restore();
        orvatest::ErrReset(0);
        const Holdings before = Snapshot();
        OrvaPlatTestFailCall(n, kInjectedCode);
        const int rc = s.run();
        const std::string fn = OrvaPlatTestFaulted();
        OrvaPlatTestFailCall(0, 0);
        ExpectSameHoldings(before, Snapshot(), "platform call " + std::to_string(n) + " " + fn);
        if (fn.empty()) {
            EXPECT_EQ(rc, 0) << "a run past the last platform call fails";
            EXPECT_GE(n, calls + 1);
            break;
        }
        ++figures->platformFaults;
        const int want = s.codeAfterPlatformFault ? s.codeAfterPlatformFault(fn) : kInjectedCode;
        checkRun(rc, "platform call " + std::to_string(n) + " " + fn, want,
                 s.mayStillSucceed && s.mayStillSucceed(fn));
        if (n > 10000) {
            ADD_FAILURE() << "no end of platform calls";
            break;
        }
    }

    // Kernel requests, one after another: request i fails, the requests of
    // its kind before it are let through.
    std::map<uint64_t, int> seen;
    for (size_t i = 0; i < requests.size(); ++i) {
        const uint64_t cmd = requests[i];
        const int earlier = seen[cmd]++;
        saved.Restore();
        orvatest::ErrReset(0);
        const Holdings before = Snapshot();
        ASSERT_EQ(ksim_fault_add_after(cmd, earlier, 1, EIO), 0);
        const int rc = s.run();
        char what[96];
        snprintf(what, sizeof(what), "kernel request %zu (0x%llx)", i + 1,
                 static_cast<unsigned long long>(cmd));
        // A fault left over would fail a later run; the sweep cannot go on.
        if (ksim_fault_pending(cmd) != 0) {
            ADD_FAILURE() << what << " was never sent";
            return;
        }
        ExpectSameHoldings(before, Snapshot(), what);
        ++figures->kernelFaults;
        checkRun(rc, what, s.codeAfterKernelFault ? s.codeAfterKernelFault(cmd) : 0,
                 s.kernelMayStillSucceed && s.kernelMayStillSucceed(cmd));
    }
    saved.Restore();
}

}  // namespace reltest
