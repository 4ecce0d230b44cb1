// Concatenation and reference-array construction against the plain C
// equivalents of the same sizes.
//
// Rows (bench/goals.tsv):
//   add_string_16, add_string_4096: corvane_add_string of two strings of N
//     units, the result released, vs malloc of the same payload + two memcpy
//     + free.
//   make_ref_array_1e3: corvane_make_ref_array of 1000 elements filled with
//     one object reference, the array released (its elements with it), vs
//     malloc + a plain store loop + free.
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

void BM_make_ref_array_ours(benchmark::State& state) {
  void* v = corvane_malloc(8);
  corvane_header_of(v)->meta = 0;
  for (auto _ : state) {
    corvane_incref(v);  // the one reference handed over
    void** a = corvane_make_ref_array(kRefArrayLength, v);
    benchmark::DoNotOptimize(a);
    corvane_decref(a);
  }
  corvane_decref(v);
}

void BM_make_ref_array_anchor(benchmark::State& state) {
  static int target;
  int32_t len = kRefArrayLength;
  benchmark::DoNotOptimize(len);  // known at run time only, as for ours
  for (auto _ : state) {
    auto** a = static_cast<void**>(std::malloc(sizeof(void*) * static_cast<size_t>(len)));
    benchmark::DoNotOptimize(a);
    for (int32_t i = 0; i < len; ++i) a[i] = &target;
    benchmark::DoNotOptimize(a);
    std::free(a);
  }
}

}  // namespace

BENCHMARK_TEMPLATE(BM_add_string_ours, 16)->Name("ours/add_string_16");
BENCHMARK_TEMPLATE(BM_add_string_anchor, 16)->Name("anchor/add_string_16");
BENCHMARK_TEMPLATE(BM_add_string_ours, 4096)->Name("ours/add_string_4096");
BENCHMARK_TEMPLATE(BM_add_string_anchor, 4096)->Name("anchor/add_string_4096");
BENCHMARK(BM_make_ref_array_ours)->Name("ours/make_ref_array_1e3");
BENCHMARK(BM_make_ref_array_anchor)->Name("anchor/make_ref_array_1e3");

BENCHMARK_MAIN();
