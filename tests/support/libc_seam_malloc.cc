// The failing malloc of the libc seam (libc_seam.h), in a target of its own
// (orva_libc_seam_malloc): a binary that links it replaces the C library's
// malloc for all its code.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "libc_seam.h"

namespace libcseam {

namespace {

#if !defined(__SANITIZE_ADDRESS__)
// The object whose next malloc fails; empty when none. A fixed buffer, as
// malloc cannot allocate to remember it. Only the failing malloc reads it.
char g_failFrom[256];
#endif
std::atomic<bool> g_pending{false};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// A sanitizer's runtime owns malloc and free; a definition here would take
// malloc from it and leave it free.
const bool kCanFailMalloc = false;
void FailNextMallocFrom(const char *) {}
#else
const bool kCanFailMalloc = true;
void FailNextMallocFrom(const char *object) {
    snprintf(g_failFrom, sizeof(g_failFrom), "%s", object);
    g_pending.store(true);
}
#endif

bool MallocFaultPending() { return g_pending.load(); }
void ForgetMallocFault() { g_pending.store(false); }

}  // namespace libcseam

#if !defined(__SANITIZE_ADDRESS__)
extern "C" void *__libc_malloc(size_t size);

extern "C" void *malloc(size_t size) {
    if (libcseam::g_pending.load(std::memory_order_relaxed)) {
        Dl_info info;
        if (dladdr(__builtin_return_address(0), &info) != 0 && info.dli_fname != nullptr &&
            strstr(info.dli_fname, libcseam::g_failFrom) != nullptr &&
            libcseam::g_pending.exchange(false)) {
            errno = ENOMEM;
            return nullptr;
        }
    }
    return __libc_malloc(size);
}
#endif
