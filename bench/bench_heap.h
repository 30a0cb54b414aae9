/* Heap accounting for the memory benchmarks. A binary that links bench_heap.c
 * replaces malloc and its relatives with wrappers around the C library's own
 * allocator that count the usable size of every block, so the numbers cover
 * every allocation of the process: the library, SQLite, the platform stand-in
 * and the C++ runtime. */
#ifndef ORVA_BENCH_BENCH_HEAP_H
#define ORVA_BENCH_BENCH_HEAP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of heap in use now. */
int64_t orvabench_heap_in_use(void);
/* The most bytes in use at once since the last orvabench_heap_peak_reset. */
int64_t orvabench_heap_peak(void);
/* Starts a new peak at what is in use now. */
void orvabench_heap_peak_reset(void);

#ifdef __cplusplus
}
#endif

#endif
