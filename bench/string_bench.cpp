// Concatenation and reference-array construction against the plain C
// equivalents of the same sizes.
//
// Rows (bench/goals.tsv):
//   add_string_16, add_string_4096: corvane_add_string of two strings of N
//     units, the result released, vs malloc of the same payload + two memcpy
//     + free.
//   make_ref_array_1e3: corvane_make_ref_array of 1000 elements filled with
//     one object reference vs malloc + a plain store loop; the arrays are
//     released (freed) with timing paused on both sides.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "corvane.h"

namespace {

template <int32_t N>
void BM_add_string_ours(benchmark::State& state) {
  const int32_t n = N;
  uint16_t* a = corvane_make_string(n, 'a');
  uint16_t* b = corvane_make_string(n, 'b');
  for (auto _ : state) {
    uint16_t* s = corvane_add_string(a, b);
    benchmark::DoNotOptimize(s);
    corvane_decref(s);
  }
  corvane_decref(a);
  corvane_decref(b);
}

template <int32_t N>
void BM_add_string_anchor(benchmark::State& state) {
  size_t n = N;
  benchmark::DoNotOptimize(n);  // sizes known at run time only, as for ours
  auto* a = static_cast<uint16_t*>(std::malloc(2 * n));
  auto* b = static_cast<uint16_t*>(std::malloc(2 * n));
  for (size_t i = 0; i < n; ++i) a[i] = 'a', b[i] = 'b';
  for (auto _ : state) {
    auto* s = static_cast<uint16_t*>(std::malloc(4 * n));
    benchmark::DoNotOptimize(s);
    std::memcpy(s, a, 2 * n);
    std::memcpy(s + n, b, 2 * n);
    benchmark::DoNotOptimize(s);
    std::free(s);
  }
  std::free(a);
  std::free(b);
}

constexpr int32_t kRefArrayLength = 1000;
// The maker is timed, the release is not: each timed step makes a batch of
// arrays, and the batch is given back with timing paused (for both sides).
constexpr int kBatch = 64;

void BM_make_ref_array_ours(benchmark::State& state) {
  void* v = corvane_malloc(8);
  corvane_header_of(v)->meta = 0;
  void** arrays[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      corvane_incref(v);  // the one reference handed over
      arrays[i] = corvane_make_ref_array(kRefArrayLength, v);
    }
    benchmark::DoNotOptimize(arrays);
    state.PauseTiming();
    for (void** a : arrays) corvane_decref(a);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  corvane_decref(v);
}

void BM_make_ref_array_anchor(benchmark::State& state) {
  static int target;
  int32_t len = kRefArrayLength;
  benchmark::DoNotOptimize(len);  // known at run time only, as for ours
  void** arrays[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      auto** a = static_cast<void**>(std::malloc(sizeof(void*) * static_cast<size_t>(len)));
      for (int32_t j = 0; j < len; ++j) a[j] = &target;
      arrays[i] = a;
    }
    benchmark::DoNotOptimize(arrays);
    state.PauseTiming();
    for (void** a : arrays) std::free(a);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_add_string_ours, 16)->Name("ours/add_string_16");
BENCHMARK_TEMPLATE(BM_add_string_anchor, 16)->Name("anchor/add_string_16");
BENCHMARK_TEMPLATE(BM_add_string_ours, 4096)->Name("ours/add_string_4096");
BENCHMARK_TEMPLATE(BM_add_string_anchor, 4096)->Name("anchor/add_string_4096");
BENCHMARK(BM_make_ref_array_ours)->Name("ours/make_ref_array_1e3");
BENCHMARK(BM_make_ref_array_anchor)->Name("anchor/make_ref_array_1e3");

BENCHMARK_MAIN();
