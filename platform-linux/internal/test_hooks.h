// How stand-in functions report to the test controls of liborvacore
// (testing/orvaplat_test.h): records handed out and taken back, and the fault
// point at the start of every function that can fail.
#ifndef ORVAPLAT_INTERNAL_TEST_HOOKS_H
#define ORVAPLAT_INTERNAL_TEST_HOOKS_H

#include "testing/orvaplat_test.h"

namespace orvaplat {

inline void RecordOut(long n = 1) { OrvaPlatTestRecordCount(n); }
inline void RecordBack(long n = 1) { OrvaPlatTestRecordCount(-n); }

}  // namespace orvaplat

// Returns failure from the enclosing exported function when the armed fault
// picks this call.
#define ORVAPLAT_FAULT_POINT(failure)                                  \
    do {                                                               \
        if (OrvaPlatTestFaultPoint(__func__) != 0) return (failure);   \
    } while (0)

#endif
