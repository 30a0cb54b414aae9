/* The counting allocator of bench_heap.h. Every entry point of the C library's
 * allocator is replaced (the C library supports replacing them in the
 * program), and each hands the request to the C library's own implementation,
 * so blocks stay interchangeable: a block from the wrapped memalign may be
 * given back to the wrapped free. The binary exports these symbols, so that the
 * shared objects it loads bind to them too. */
#include <errno.h>
#include <malloc.h>
#include <stdatomic.h>
#include <stddef.h>
#include <unistd.h>

#include "bench_heap.h"

void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *ptr, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *ptr);

static _Atomic int64_t g_in_use;
static _Atomic int64_t g_peak;

static void gained(void *p) {
    if (p == NULL) return;
    const int64_t n = (int64_t)malloc_usable_size(p);
    const int64_t now = atomic_fetch_add_explicit(&g_in_use, n, memory_order_relaxed) + n;
    int64_t peak = atomic_load_explicit(&g_peak, memory_order_relaxed);
    while (now > peak && !atomic_compare_exchange_weak_explicit(&g_peak, &peak, now,
                                                                memory_order_relaxed,
                                                                memory_order_relaxed)) {
    }
}

static void lost(void *p) {
    if (p == NULL) return;
    atomic_fetch_sub_explicit(&g_in_use, (int64_t)malloc_usable_size(p), memory_order_relaxed);
}

int64_t orvabench_heap_in_use(void) {
    return atomic_load_explicit(&g_in_use, memory_order_relaxed);
}

int64_t orvabench_heap_peak(void) { return atomic_load_explicit(&g_peak, memory_order_relaxed); }

void orvabench_heap_peak_reset(void) {
    atomic_store_explicit(&g_peak, orvabench_heap_in_use(), memory_order_relaxed);
}

void *malloc(size_t size) {
    void *p = __libc_malloc(size);
    gained(p);
    return p;
}

void free(void *ptr) {
    lost(ptr);
    __libc_free(ptr);
}

void *calloc(size_t count, size_t size) {
    void *p = __libc_calloc(count, size);
    gained(p);
    return p;
}

void *realloc(void *ptr, size_t size) {
    /* The old block is counted out after the call, by its size before it:
     * afterwards it may be gone. A failed realloc keeps it, still counted. */
    const int64_t before = ptr != NULL ? (int64_t)malloc_usable_size(ptr) : 0;
    void *p = __libc_realloc(ptr, size);
    if (p == NULL && size != 0) return NULL;
    atomic_fetch_sub_explicit(&g_in_use, before, memory_order_relaxed);
    gained(p);
    return p;
}

void *memalign(size_t alignment, size_t size) {
    void *p = __libc_memalign(alignment, size);
    gained(p);
    return p;
}

void *aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void **out, size_t alignment, size_t size) {
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void *p = memalign(alignment, size);
    if (p == NULL) return ENOMEM;
    *out = p;
    return 0;
}

void *valloc(size_t size) { return memalign((size_t)sysconf(_SC_PAGESIZE), size); }

void *pvalloc(size_t size) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    return memalign(page, (size + page - 1) / page * page);
}
