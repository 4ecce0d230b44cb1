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
//   collect_2cycles_complete_1e5  the first row in complete cycle mode, where
//       detached root blocks are kept and reused, vs the same frees
//   moved_rings_complete  a program that builds a doubly linked ring of four
//       and a parent<->child pair per iteration, moving each fresh value into
//       its field at its last use and releasing through the cyclic helper in
//       complete mode, vs the same program in recorded mode recording every
//       member itself with corvane_push_root (open-coded test, push and
//       threshold call), the only way it does not leak there
//   binary_trees_owned_helper  binary trees (depth 14, plus a long-lived tree
//       of depth 14) checked through owned references released with the
//       cyclic helper in complete mode, vs checked through borrowed ones
//   binary_trees_counted_floor (reference row) the owned check again, but
//       each release only takes the unit back, never records: the count
//       traffic of owned references alone, below what the cyclic helper may
//       do, vs the borrowed check
// Graphs are built and recorded while the timer is paused (first three rows).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/bench_allocator.h"
#include "corvane.h"
#include "rings_workload.h"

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
    for (void*& block : blocks) block = bench::anchor_block(16);
    state.ResumeTiming();
    for (void* block : blocks) bench::anchor_free(block);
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

// ---- complete mode ------------------------------------------------------------

struct CompleteMode {
  CompleteMode() { corvane_set_cycle_mode(CORVANE_CYCLES_COMPLETE); }
  ~CompleteMode() { corvane_set_cycle_mode(CORVANE_CYCLES_RECORDED); }
};

template <size_t N>
void BM_collect_cycles_complete(benchmark::State& state) {
  corvane_layout_table = kLinkLayout;
  CompleteMode complete;
  for (auto _ : state) {
    state.PauseTiming();
    make_cycles(N, 2);
    state.ResumeTiming();
    corvane_collect_cycles();
  }
}

// The recorded-mode program records what it releases and every fresh member
// (a moved value is never released, so it would otherwise never be seen).
inline void record_open_coded(void* obj) {
  if ((corvane_header_of(obj)->rc & CORVANE_RC_IN_ROOT) == 0) corvane_push_root(obj);
  if (corvane_cycle_collection_threshold()) corvane_collect_cycles();
}
inline void release_open_coded(void* obj) {
  const int32_t rc = corvane_header_of(obj)->rc;
  corvane_decref_inline(obj);
  if (rc >= CORVANE_RC_TWO) record_open_coded(obj);
}

RingNode* fresh_recorded() {
  RingNode* n = ring_node_new();
  record_open_coded(n);
  return n;
}
void release_helper(void* obj) { corvane_release_cyclic_inline(obj); }

template <bool kComplete>
void BM_moved_rings(benchmark::State& state) {
  corvane_layout_table = rings_layouts;
  if (kComplete) corvane_set_cycle_mode(CORVANE_CYCLES_COMPLETE);
  long sum = 0;
  for (auto _ : state) {
    sum += kComplete ? rings_iteration(ring_node_new, release_helper)
                     : rings_iteration(fresh_recorded, release_open_coded);
  }
  benchmark::DoNotOptimize(sum);
  corvane_collect_cycles();
  corvane_set_cycle_mode(CORVANE_CYCLES_RECORDED);
}

// ---- binary trees ---------------------------------------------------------------

// Trees of RingNode: next is the left child, prev the right one.
RingNode* bottom_up(int depth) {
  RingNode* n = ring_node_new();
  if (depth > 0) {
    n->next = bottom_up(depth - 1);  // moved in
    n->prev = bottom_up(depth - 1);
  }
  return n;
}

int32_t check_borrowed(const RingNode* n) {
  return n->next == nullptr ? 1 : 1 + check_borrowed(n->next) + check_borrowed(n->prev);
}

// Takes an owned reference, as a callee whose parameter is owned does; the
// caller copies its value in (incref) and the callee releases it with
// Release: the cyclic helper, or (the floor row) a release that only gives
// the unit back, so that no node is ever recorded (every count stays above
// zero while the trees live).
template <void (*Release)(void*)>
int32_t check_owned(RingNode* n) {
  int32_t r = 1;
  if (n->next != nullptr) {
    RingNode* left = n->next;
    corvane_incref_inline(left);
    r += check_owned<Release>(left);
    RingNode* right = n->prev;
    corvane_incref_inline(right);
    r += check_owned<Release>(right);
  }
  Release(n);
  return r;
}

void take_unit_back(void* obj) { corvane_decref_inline(obj); }

enum class Check { kBorrowed, kOwnedHelper, kOwnedCounted };

// The long-lived tree, built by the first binary-trees run and shared by
// every run of every row, as a program walks data it built at start-up: all
// rows walk the same layout. (A tree built per run lands wherever the heap
// left by the run before puts it, and the borrowed walk of it moved by 20%
// with that.) It stays alive to the end of the process.
RingNode* shared_long_lived = nullptr;

template <Check kCheck>
void BM_binary_trees(benchmark::State& state) {
  corvane_layout_table = rings_layouts;
  CompleteMode complete;
  constexpr int kDepth = 14;
  if (shared_long_lived == nullptr) shared_long_lived = bottom_up(kDepth);
  RingNode* const long_lived = shared_long_lived;
  int64_t checks = 0;
  for (auto _ : state) {
    RingNode* tree = bottom_up(kDepth);
    if (kCheck == Check::kBorrowed) {
      checks += check_borrowed(tree) + check_borrowed(long_lived);
    } else {
      auto* const check =
          kCheck == Check::kOwnedHelper ? check_owned<release_helper> : check_owned<take_unit_back>;
      corvane_incref_inline(tree);
      checks += check(tree);
      corvane_incref_inline(long_lived);
      checks += check(long_lived);
    }
    corvane_release_cyclic_inline(tree);
  }
  benchmark::DoNotOptimize(checks);
  // The shared tree's recorded nodes leave the buffer (found alive), so that
  // no later benchmark's collection walks them.
  corvane_collect_cycles();
}

}  // namespace

BENCHMARK(BM_collect_cycles<200000, 2>)
    ->Name(CORVANE_ROW("ours/", "collect_2cycles_1e5"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_free_blocks<200000>)
    ->Name(CORVANE_ROW("anchor/", "collect_2cycles_1e5"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_collect_cycles<1000000, 1000000>)
    ->Name(CORVANE_ROW("ours/", "collect_ring_1e6"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_collect_cycles<1000000, 2>)
    ->Name(CORVANE_ROW("anchor/", "collect_ring_1e6"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_collect_live_roots<100000>)
    ->Name(CORVANE_ROW("ours/", "collect_live_roots_1e5"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_collect_cycles<100000, 2>)
    ->Name(CORVANE_ROW("anchor/", "collect_live_roots_1e5"))
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_collect_cycles_complete<200000>)
    ->Name(CORVANE_ROW("ours/", "collect_2cycles_complete_1e5"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_free_blocks<200000>)
    ->Name(CORVANE_ROW("anchor/", "collect_2cycles_complete_1e5"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_moved_rings<true>)->Name(CORVANE_ROW("ours/", "moved_rings_complete"));
BENCHMARK(BM_moved_rings<false>)->Name(CORVANE_ROW("anchor/", "moved_rings_complete"));
BENCHMARK(BM_binary_trees<Check::kOwnedHelper>)
    ->Name(CORVANE_ROW("ours/", "binary_trees_owned_helper"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_binary_trees<Check::kBorrowed>)
    ->Name(CORVANE_ROW("anchor/", "binary_trees_owned_helper"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_binary_trees<Check::kOwnedCounted>)
    ->Name(CORVANE_ROW("ours/", "binary_trees_counted_floor"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_binary_trees<Check::kBorrowed>)
    ->Name(CORVANE_ROW("anchor/", "binary_trees_counted_floor"))
    ->Unit(benchmark::kMillisecond);

CORVANE_BENCH_MAIN()
