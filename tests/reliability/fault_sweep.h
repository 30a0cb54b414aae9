// The fault sweep: a scenario runs once clean, then once for every platform
// call it makes, with that call failing (the first, then the second, ... until
// a run reaches no further call), then once for every simulated kernel request
// it sends, with that request failing (the requests of its kind before it let
// through). Each failing run must give a failure
// (or a success the scenario allows), the error code the scenario names, no
// record, descriptor or SQLite memory left behind, and a store that either
// holds the rows it had before or the rows of the clean run.
#ifndef ORVA_TESTS_RELIABILITY_FAULT_SWEEP_H
#define ORVA_TESTS_RELIABILITY_FAULT_SWEEP_H

#include <stdint.h>

#include <functional>
#include <string>

namespace reltest {

// The code the stand-in's injected failures carry, so that a caller that
// leaves the callee's code in place can be told from one that replaces it.
constexpr int kInjectedCode = 0x4E00;

struct Scenario {
    std::string name;
    // 0 for success, anything else for failure.
    std::function<int()> run;
    // The store file whose rows must be all-or-nothing; empty for none.
    std::string store;
    // The code a run must leave after the platform function fn failed. The
    // default is the injected code itself: the callee's code is left in place.
    std::function<int(const std::string &fn)> codeAfterPlatformFault;
    // The code after the kernel request cmd failed with EIO.
    std::function<int(uint64_t cmd)> codeAfterKernelFault;
    // Platform functions whose failure the scenario rides over: the run may
    // succeed with the rows of the clean run.
    std::function<bool(const std::string &fn)> mayStillSucceed;
    // Kernel requests whose failure the scenario rides over.
    std::function<bool(uint64_t cmd)> kernelMayStillSucceed;
    // A further state the store may be left in after a failure, as the
    // scenario documents it ("(no store)" for none); empty for none.
    std::string documentedLeftover;
};

// What a sweep did, for the figures of the run.
struct SweepFigures {
    int platformFaults = 0;
    int kernelFaults = 0;
};

// Runs the sweep of one scenario with gtest expectations; the figures add up.
void Sweep(const Scenario &s, SweepFigures *figures);

}  // namespace reltest

#endif
