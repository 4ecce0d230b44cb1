// Int::to_string.inner against the standard and fmt conversions, each
// followed, like ours, by one allocation of the result's size and a copy.
// Ours produces a string object (UTF-16 units behind an 8-byte header); the
// anchors produce the same digits as bytes.
//
// Rows (bench/goals.tsv): to_string_r10, to_string_r16, to_string_r2,
// to_string_r36 (vs std::to_chars with that base), to_string_fmt_r10 (vs
// fmt::format_int). Values: 4096 random magnitudes with uniformly random
// bit lengths and random signs, fixed seed, visited in order.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core.h"
#include "corvane.h"

#if __has_include(<fmt/format.h>)
#include <fmt/format.h>
#define CORVANE_HAVE_FMT 1
#endif

namespace {

const std::vector<int32_t>& values() {
  static const std::vector<int32_t> v = [] {
    std::mt19937 rng(42);
    std::vector<int32_t> out(4096);
    for (int32_t& x : out) {
      const uint32_t magnitude = rng() >> (rng() % 32);
      x = static_cast<int32_t>(rng() & 1 ? 0u - magnitude : magnitude);
      if (x == 0) x = 1;
    }
    return out;
  }();
  return v;
}

template <int32_t Radix>
void BM_to_string_ours(benchmark::State& state) {
  const std::vector<int32_t>& v = values();
  size_t i = 0;
  for (auto _ : state) {
    uint16_t* s = _Q0MPC13int3Int18to__string_2einner(v[i], Radix);
    benchmark::DoNotOptimize(s);
    corvane_decref_inline(s);  // what compiled code emits for a string (docs/EMITTING.md)
    i = (i + 1) & 4095;
  }
}

template <int32_t Radix>
void BM_to_string_to_chars(benchmark::State& state) {
  const std::vector<int32_t>& v = values();
  size_t i = 0;
  for (auto _ : state) {
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v[i], Radix);
    const auto n = static_cast<size_t>(r.ptr - buf);
    char* s = static_cast<char*>(std::malloc(n));
    benchmark::DoNotOptimize(s);
    std::memcpy(s, buf, n);
    benchmark::DoNotOptimize(s);
    std::free(s);
    i = (i + 1) & 4095;
  }
}

#ifdef CORVANE_HAVE_FMT
void BM_to_string_fmt(benchmark::State& state) {
  const std::vector<int32_t>& v = values();
  size_t i = 0;
  for (auto _ : state) {
    const fmt::format_int f(v[i]);
    const size_t n = f.size();
    char* s = static_cast<char*>(std::malloc(n));
    benchmark::DoNotOptimize(s);
    std::memcpy(s, f.data(), n);
    benchmark::DoNotOptimize(s);
    std::free(s);
    i = (i + 1) & 4095;
  }
}
#endif

}  // namespace

BENCHMARK_TEMPLATE(BM_to_string_ours, 10)->Name("ours/to_string_r10");
BENCHMARK_TEMPLATE(BM_to_string_to_chars, 10)->Name("anchor/to_string_r10");
BENCHMARK_TEMPLATE(BM_to_string_ours, 16)->Name("ours/to_string_r16");
BENCHMARK_TEMPLATE(BM_to_string_to_chars, 16)->Name("anchor/to_string_r16");
BENCHMARK_TEMPLATE(BM_to_string_ours, 2)->Name("ours/to_string_r2");
BENCHMARK_TEMPLATE(BM_to_string_to_chars, 2)->Name("anchor/to_string_r2");
BENCHMARK_TEMPLATE(BM_to_string_ours, 36)->Name("ours/to_string_r36");
BENCHMARK_TEMPLATE(BM_to_string_to_chars, 36)->Name("anchor/to_string_r36");
#ifdef CORVANE_HAVE_FMT
BENCHMARK_TEMPLATE(BM_to_string_ours, 10)->Name("ours/to_string_fmt_r10");
BENCHMARK(BM_to_string_fmt)->Name("anchor/to_string_fmt_r10");
#endif

BENCHMARK_MAIN();
