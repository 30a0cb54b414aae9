// Exported functions run their body through Guarded so that no C++ exception
// reaches a C caller: memory exhaustion becomes 0x0200, anything else 0x2A00.
#ifndef ORVAPLAT_INTERNAL_GUARD_H
#define ORVAPLAT_INTERNAL_GUARD_H

#include <new>

#include "internal/plat_errors.h"

namespace orvaplat {

template <typename R, typename F>
R Guarded(R failure, F &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        PLAT_ERR(kErrOutOfMemory);
    } catch (...) {
        PLAT_ERR(kErrOperationFailed);
    }
    return failure;
}

}  // namespace orvaplat

#endif
