// The one answer of the library to memory running out inside a standard
// container: the call fails with 0x0200 rather than letting std::bad_alloc out
// of an exported function.
#ifndef ORVA_COMMON_ALLOC_GUARD_H
#define ORVA_COMMON_ALLOC_GUARD_H

#include <new>
#include <utility>

#include "common/frame.h"

namespace orva {

// Runs fn and returns its result as R. When fn throws std::bad_alloc: sets
// 0x0200, recorded with the unit and line of the call of GuardAlloc, and
// returns fail. What fn did before it threw stays done; holders that it left
// release their resources on the way out. No other exception is caught.
template <typename R, typename Fn>
R GuardAlloc(R fail, Fn &&fn, const char *file = __builtin_FILE(), int line = __builtin_LINE()) {
    try {
        return static_cast<R>(std::forward<Fn>(fn)());
    } catch (const std::bad_alloc &) {
        OLIBCErrSetEx(kErrOutOfMemory, UnitName(file), line);
        return fail;
    }
}

}  // namespace orva

#endif
