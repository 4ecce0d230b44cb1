// The cycle collector against the frees it has to do anyway, and against
// itself on other shapes.
//
// Rows (bench/goals.tsv):
//   collect_2cycles_1e5  collecting 10^5 garbage 2-cycles (2x10^5 recorded
//       objects) vs freeing the same 2x10^5 blocks
//   collect_ring_1e6  collecting one garbage ring of 10^6 recorded objects
//       (walks far deeper than the 128-level bound) vs collecting the same
//       number of objects as 2-cycles
//   collect_live_roots_1e5  collecting 10^5 recorded objects that are all
//       alive (5x10^4 2-cycles, each kept by an outside owner) vs collecting
//       10^5 objects as garbage 2-cycles
// Graphs are built and recorded while the timer is paused.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "corvane.h"

namespace {

// One entry: an 8-byte payload whose only field is a reference slot.
const uint32_t kLinkLayout[] = {2, 1, CORVANE_FIELD_REF(0)};

void* make_link() {
  void* obj = corvane_malloc(8);
  corvane_header_of(obj)->meta = CORVANE_LAYOUT_WORD(0);
  return obj;
}

// n objects in cycles of `length` each (length n: one ring), every object
// referred to only by its predecessor and recorded.
void make_cycles(size_t n, size_t length) {
  std::vector<void*> objects(n);
  for (size_t i = 0; i < n; ++i) objects[i] = make_link();
  for (size_t first = 0; first < n; first += length) {
    for (size_t k = 0; k < length; ++k) {
      const size_t next = first + (k + 1) % length;
      *static_cast<void**>(objects[first + k]) = objects[next];
    }
  }
  for (void* obj : objects) corvane_push_root(obj);
}

template <size_t N, size_t Length>
void BM_collect_cycles(benchmark::State& state) {
  corvane_layout_table = kLinkLayout;
  for (auto _ : state) {
    state.PauseTiming();
    make_cycles(N, Length);
    state.ResumeTiming();
    corvane_collect_cycles();
  }
}

template <size_t N>
void BM_free_blocks(benchmark::State& state) {
  std::vector<void*> blocks(N);
  for (auto _ : state) {
    state.PauseTiming();
    for (void*& block : blocks) block = std::malloc(16);
    state.ResumeTiming();
    for (void* block : blocks) std::free(block);
    benchmark::ClobberMemory();
  }
}

// 2-cycles A <-> B whose A the benchmark also owns; every collection finds
// them alive. Between collections their LIVE status is cleared and both are
// recorded again, as if freshly made.
template <size_t N>
void BM_collect_live_roots(benchmark::State& state) {
  corvane_layout_table = kLinkLayout;
  const size_t n = N;
  std::vector<void*> objects(n);
  for (size_t i = 0; i < n; ++i) objects[i] = make_link();
  for (size_t i = 0; i < n; i += 2) {
    *static_cast<void**>(objects[i]) = objects[i + 1];
    *static_cast<void**>(objects[i + 1]) = objects[i];
    corvane_incref(objects[i]);
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (void* obj : objects) {
      corvane_header_of(obj)->rc &= ~CORVANE_RC_STATUS_MASK;
      corvane_push_root(obj);
    }
    state.ResumeTiming();
    corvane_collect_cycles();
  }
  for (size_t i = 0; i < n; i += 2) {
    *static_cast<void**>(objects[i + 1]) = nullptr;
    corvane_decref(objects[i]);
    corvane_decref(objects[i]);
  }
}

}  // namespace

BENCHMARK(BM_collect_cycles<200000, 2>)->Name("ours/collect_2cycles_1e5")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_free_blocks<200000>)->Name("anchor/collect_2cycles_1e5")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_collect_cycles<1000000, 1000000>)->Name("ours/collect_ring_1e6")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_collect_cycles<1000000, 2>)->Name("anchor/collect_ring_1e6")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_collect_live_roots<100000>)->Name("ours/collect_live_roots_1e5")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_collect_cycles<100000, 2>)->Name("anchor/collect_live_roots_1e5")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
