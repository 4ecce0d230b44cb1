// The allocator a benchmark executable runs with. Each of the object-model
// benchmarks is built twice: against the system allocator, and with
// CORVANE_BENCH_POOL, which chooses the library's pool at start-up (before
// corvane_runtime_init, as compiled code does). In the pool build every row
// is named "pool_<row>", and the anchors' blocks come from the pool as well
// (corvane_malloc, corvane_free_raw), so a row compares the library's work
// with the same frees to the same allocator.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>

#include "corvane.h"

#if defined(CORVANE_BENCH_POOL)
#define CORVANE_ROW(side, row) side "pool_" row
#define CORVANE_BENCH_POOL_MODE 1
#else
#define CORVANE_ROW(side, row) side row
#define CORVANE_BENCH_POOL_MODE 0
#endif

namespace bench {

// A block of `bytes` (at least 8) for an anchor, and its free.
inline void* anchor_block(size_t bytes) {
#if defined(CORVANE_BENCH_POOL)
  return static_cast<char*>(corvane_malloc(bytes - 8)) - 8;
#else
  return std::malloc(bytes);
#endif
}
inline void anchor_free(void* block) {
#if defined(CORVANE_BENCH_POOL)
  corvane_free_raw(block);
#else
  std::free(block);
#endif
}

}  // namespace bench

// The executable's main: the allocator chosen, the run-time started, then
// Google Benchmark.
#define CORVANE_BENCH_MAIN()                                                    \
  int main(int argc, char** argv) {                                             \
    if (CORVANE_BENCH_POOL_MODE) corvane_set_allocator(CORVANE_ALLOCATOR_POOL); \
    corvane_runtime_init(argc, argv);                                           \
    benchmark::Initialize(&argc, argv);                                         \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;           \
    benchmark::RunSpecifiedBenchmarks();                                        \
    benchmark::Shutdown();                                                      \
    return 0;                                                                   \
  }
