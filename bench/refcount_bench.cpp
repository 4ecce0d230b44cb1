// Counting and destruction against the bare work they cannot avoid.
//
// Rows (bench/goals.tsv):
//   drop_list_1e3, drop_list_1e6  one corvane_decref on the head of an N-node
//       list vs a loop freeing the same N blocks in the same order
//   drop_ref_array_1e6  destruction of a ref array of 10^6 unique objects vs
//       a loop freeing the same blocks in the same order
//   incref_decref_exported  corvane_incref + corvane_decref on a shared object
//       vs a pair of non-inlined calls that increment and decrement a counter
//   incref_decref_inline  corvane_incref_inline + corvane_decref_inline vs a
//       plain counter increment and decrement
// Structures are built while the timer is paused.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/bench_allocator.h"
#include "corvane.h"

namespace {

// One entry: an 8-byte payload whose only field is a reference slot.
const uint32_t kListLayout[] = {2, 1, CORVANE_FIELD_REF(0)};

void* make_list(size_t n) {
  void* head = nullptr;
  for (size_t i = 0; i < n; ++i) {
    void* node = corvane_malloc(8);
    corvane_header_of(node)->meta = CORVANE_LAYOUT_WORD(0);
    *static_cast<void**>(node) = head;
    head = node;
  }
  return head;
}

// Lists per timed region: enough work that pausing the timer costs nothing
// measurable.
constexpr size_t lists_for(size_t n) { return n >= 100000 ? 1 : 100000 / n; }

template <size_t N>
void BM_drop_list_ours(benchmark::State& state) {
  corvane_layout_table = kListLayout;
  std::vector<void*> heads(lists_for(N));
  for (auto _ : state) {
    state.PauseTiming();
    for (void*& head : heads) head = make_list(N);
    state.ResumeTiming();
    for (void* head : heads) corvane_decref(head);
  }
}

// The same blocks (16 bytes each, allocated in the same order), freed head
// first as the destruction does.
template <size_t N>
void BM_drop_list_anchor(benchmark::State& state) {
  std::vector<void*> blocks(N * lists_for(N));
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t list = 0; list < lists_for(N); ++list) {
      void** first = blocks.data() + list * N;
      for (size_t i = 0; i < N; ++i) first[N - 1 - i] = bench::anchor_block(16);
    }
    state.ResumeTiming();
    for (void* block : blocks) bench::anchor_free(block);
    benchmark::ClobberMemory();
  }
}

constexpr size_t kArrayLength = 1000000;

void BM_drop_ref_array_ours(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto** array = static_cast<void**>(corvane_malloc(8 * kArrayLength));
    corvane_header_of(array)->rc = CORVANE_RC_ONE | CORVANE_KIND_REF_ARRAY;
    corvane_header_of(array)->meta = static_cast<uint32_t>(kArrayLength);
    for (size_t i = 0; i < kArrayLength; ++i) {
      array[i] = corvane_malloc(8);
      corvane_header_of(array[i])->meta = 0;
    }
    state.ResumeTiming();
    corvane_decref(array);
  }
}

// Elements but the last, then the array's block, then the last element.
void BM_drop_ref_array_anchor(benchmark::State& state) {
  std::vector<void*> order(kArrayLength + 1);
  for (auto _ : state) {
    state.PauseTiming();
    void* array = bench::anchor_block(8 + 8 * kArrayLength);
    for (size_t i = 0; i < kArrayLength; ++i)
      order[i < kArrayLength - 1 ? i : kArrayLength] = bench::anchor_block(16);
    order[kArrayLength - 1] = array;
    state.ResumeTiming();
    for (void* block : order) bench::anchor_free(block);
    benchmark::ClobberMemory();
  }
}

constexpr int kPairsPerIteration = 1000;

void BM_incref_decref_exported_ours(benchmark::State& state) {
  void* obj = corvane_malloc(8);
  corvane_header_of(obj)->meta = 0;
  corvane_incref(obj);  // shared: the decref never destroys
  for (auto _ : state) {
    for (int i = 0; i < kPairsPerIteration; ++i) {
      corvane_incref(obj);
      corvane_decref(obj);
    }
  }
  corvane_decref(obj);
  corvane_decref(obj);
}

__attribute__((noinline)) void plain_increment(int32_t* counter) {
  ++*counter;
  asm volatile("" ::: "memory");
}
__attribute__((noinline)) void plain_decrement(int32_t* counter) {
  --*counter;
  asm volatile("" ::: "memory");
}

void BM_incref_decref_exported_anchor(benchmark::State& state) {
  int32_t counter = 2;
  int32_t* volatile where = &counter;
  for (auto _ : state) {
    int32_t* c = where;
    for (int i = 0; i < kPairsPerIteration; ++i) {
      plain_increment(c);
      plain_decrement(c);
    }
  }
  benchmark::DoNotOptimize(counter);
}

void BM_incref_decref_inline_ours(benchmark::State& state) {
  void* obj = corvane_malloc(8);
  corvane_header_of(obj)->meta = 0;
  corvane_incref(obj);
  void* volatile where = obj;
  for (auto _ : state) {
    void* o = where;
    for (int i = 0; i < kPairsPerIteration; ++i) {
      corvane_incref_inline(o);
      benchmark::ClobberMemory();
      corvane_decref_inline(o);
      benchmark::ClobberMemory();
    }
  }
  corvane_decref(obj);
  corvane_decref(obj);
}

void BM_incref_decref_inline_anchor(benchmark::State& state) {
  int32_t counter = 2;
  int32_t* volatile where = &counter;
  for (auto _ : state) {
    int32_t* c = where;
    for (int i = 0; i < kPairsPerIteration; ++i) {
      ++*c;
      benchmark::ClobberMemory();
      --*c;
      benchmark::ClobberMemory();
    }
  }
  benchmark::DoNotOptimize(counter);
}

}  // namespace

BENCHMARK(BM_drop_list_ours<1000>)->Name(CORVANE_ROW("ours/", "drop_list_1e3"));
BENCHMARK(BM_drop_list_anchor<1000>)->Name(CORVANE_ROW("anchor/", "drop_list_1e3"));
BENCHMARK(BM_drop_list_ours<1000000>)
    ->Name(CORVANE_ROW("ours/", "drop_list_1e6"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_drop_list_anchor<1000000>)
    ->Name(CORVANE_ROW("anchor/", "drop_list_1e6"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_drop_ref_array_ours)
    ->Name(CORVANE_ROW("ours/", "drop_ref_array_1e6"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_drop_ref_array_anchor)
    ->Name(CORVANE_ROW("anchor/", "drop_ref_array_1e6"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_incref_decref_exported_ours)->Name(CORVANE_ROW("ours/", "incref_decref_exported"));
BENCHMARK(BM_incref_decref_exported_anchor)->Name(CORVANE_ROW("anchor/", "incref_decref_exported"));
BENCHMARK(BM_incref_decref_inline_ours)->Name(CORVANE_ROW("ours/", "incref_decref_inline"));
BENCHMARK(BM_incref_decref_inline_anchor)->Name(CORVANE_ROW("anchor/", "incref_decref_inline"));

CORVANE_BENCH_MAIN()
