// Demangling speed: the _Q0 demangler on the demo program's five symbols and
// a set of deeply nested generic names, against the C++ run-time's
// abi::__cxa_demangle on Itanium names of like length and nesting (the same
// five functions and generic types, as g++ mangles them). Both free every
// result.
//
// Row (bench/goals.tsv): demangle.
#include <benchmark/benchmark.h>
#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "backtrace/demangle.h"
#include "host/host.h"

namespace {

// foo[L1[L2[... Ln[Int] ...]]] with a distinct type per level.
std::string nested_q0(int levels) {
  // The trailing G opens the argument list of foo, so even with no levels there is one list to
  // close.
  std::string s = "_Q0FP23app4main3fooG";
  // The 2 counts the characters of the type's name, L plus one digit, so levels must stay at 9 or
  // below; L10 would need a 3.
  for (int i = 1; i <= levels; ++i) s += "RP13app2L" + std::to_string(i) + "G";
  s += "i";
  // One E for each open G: with levels = 4, foo's own list and the four nested ones take five.
  for (int i = 0; i <= levels; ++i) s += "E";
  return s;
}

// Built and checked once, on the first call. Entries pair by position with those of
// itanium_names(), so a change to one list needs its counterpart in the other.
const std::vector<std::string>& q0_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v = {
        "_Q0FP48username5hello3cmd4main3fib",
        "_Q0FPB7printlnGsE",
        "_Q0MPC15array5Array20unsafe__make__uninitGiE",
        "_Q0MPC13int3Int18to__string_2einner",
        "_Q0FPB14radix__count32",
        "_Q0FPB3fooGRPB4ListGRPB4ListGRPB4ListGiEEEE",
        nested_q0(4),
        nested_q0(8),
        "_Q0FPB3mapGWiRPB4ListGlEEbE",
    };
    // A name that fails to demangle ends the program here, before timing, since a quick failure
    // would otherwise count as speed.
    for (const std::string& name : v) {
      char* readable = corvane::cvn_demangle_symbol(name.c_str());
      if (readable == nullptr) {
        std::fprintf(stderr, "no readable form: %s\n", name.c_str());
        std::exit(1);
      }
      corvane::host::free(readable);
    }
    return v;
  }();
  return names;
}

const std::vector<std::string>& itanium_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v = {
        "_ZN8username5hello3cmd5main_3fibEi",
        "_ZN11corvanelang4core7builtin7printlnERKNSt7__cxx1112basic_stringIcSt11char_"
        "traitsIcESaIcEEE",
        "_ZN11corvanelang4core5array5ArrayIiE18unsafe_make_uninitEv",
        "_ZN11corvanelang4core4int_3Int15to_string_innerB5cxx11Ei",
        "_ZN11corvanelang4core7builtin13radix_count32Ej",
        "_ZN11corvanelang4core7builtin3fooINS1_4ListINS3_INS3_IiEEEEEEEEvv",
        "_ZN3app5main_3fooINS_2L1INS_2L2INS_2L3INS_2L4IiEEEEEEEEEEvv",
        "_ZN3app5main_3fooINS_2L1INS_2L2INS_2L3INS_2L4INS_2L5INS_2L6INS_2L7INS_2L8IiEEEEEEEEEE"
        "EEEEEEEEvv",
        "_ZN11corvanelang4core7builtin3mapIPFbiNS1_4ListIlEEEEEvv",
    };
    for (const std::string& name : v) {
      int status = 0;
      // With a null buffer the function allocates the result with malloc, hence std::free below.
      char* readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
      if (readable == nullptr || status != 0) {
        std::fprintf(stderr, "no readable form: %s\n", name.c_str());
        std::exit(1);
      }
      std::free(readable);
    }
    return v;
  }();
  return names;
}

// One iteration is a pass over the whole list. The names are fetched before the loop, which keeps
// their construction and checking out of the measured time.
void Ours(benchmark::State& state) {
  const auto& names = q0_names();
  size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& name : names) {
      char* readable = corvane::cvn_demangle_symbol(name.c_str());
      // Keeps the compiler from treating the result as unused.
      benchmark::DoNotOptimize(readable);
      corvane::host::free(readable);
    }
  }
  // Throughput counts mangled input, not readable output: _Q0FPB7printlnGsE adds 17 bytes per
  // pass.
  for (const std::string& name : names) bytes += name.size();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void Anchor(benchmark::State& state) {
  const auto& names = itanium_names();
  size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& name : names) {
      int status = 0;
      // A fresh buffer is allocated for every name rather than reused, so the allocation is part
      // of the measured cost.
      char* readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
      benchmark::DoNotOptimize(readable);
      std::free(readable);
    }
  }
  // The two lists differ in total length, so time per iteration and bytes per second give
  // different ratios between the two sides.
  for (const std::string& name : names) bytes += name.size();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

}  // namespace

BENCHMARK(Ours)->Name("ours/demangle");
BENCHMARK(Anchor)->Name("anchor/demangle");
BENCHMARK_MAIN();
