// corvane-filt against c++filt: filtering a 100 MB log in which one line in
// ten holds a symbol. corvane-filt reads a log with _Q0 names, c++filt the
// same log with the Itanium names of the same functions and types (as g++
// mangles them, of like length and nesting). Both write to /dev/null; the
// wall time of the whole process is measured.
//
// Row (bench/goals.tsv): filt. The logs are generated once into /tmp. The
// tool is found beside this benchmark in the build tree
// (<build>/tools/corvane-filt/corvane-filt) or at $CORVANE_FILT.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr uint64_t kLogBytes = 100ull * 1000 * 1000;

// Pairs of names for the same function: _Q0 and Itanium.
const char* const kNames[][2] = {
    {"_Q0FP48username5hello3cmd4main3fib", "_ZN8username5hello3cmd5main_3fibEi"},
    {"_Q0FPB7printlnGsE", "_ZN11corvanelang4core7builtin7printlnERKSs"},
    {"_Q0MPC15array5Array20unsafe__make__uninitGiE",
     "_ZN11corvanelang4core5array5ArrayIiE18unsafe_make_uninitEv"},
    {"_Q0MPC13int3Int18to__string_2einner", "_ZN11corvanelang4core4int_3Int15to_string_innerEi"},
    {"_Q0FPB14radix__count32", "_ZN11corvanelang4core7builtin13radix_count32Ej"},
    {"_Q0FPB3fooGRPB4ListGRPB4ListGRPB4ListGiEEEE",
     "_ZN11corvanelang4core7builtin3fooINS1_4ListINS3_INS3_IiEEEEEEEEvv"},
    {"_Q0FP23app4main3fooGRP13app2L1GRP13app2L2GRP13app2L3GRP13app2L4GiEEEEE",
     "_ZN3app5main_3fooINS_2L1INS_2L2INS_2L3INS_2L4IiEEEEEEEEEEvv"},
    {"_Q0FPB3mapGWiRPB4ListGlEEbE", "_ZN11corvanelang4core7builtin3mapIPFbiNS1_4ListIlEEEEEvv"},
};
constexpr int kNameCount = sizeof kNames / sizeof kNames[0];

// The same deterministic log for both flavours, apart from the names.
std::string make_log(int flavour) {
  const std::string path =
      std::string("/tmp/corvane-filt-bench-") + (flavour == 0 ? "q0" : "itanium") + ".log";
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) >= kLogBytes) return path;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return std::string();
  uint64_t written = 0, line = 0;
  uint32_t seed = 12345;
  char buf[512];
  while (written < kLogBytes) {
    seed = seed * 1103515245u + 12345u;
    int n;
    if (line % 10 == 9) {
      const char* name = kNames[(seed >> 8) % kNameCount][flavour];
      n = std::snprintf(buf, sizeof buf, "    #%u 0x%016llx in %s (worker.c:%u)\n",
                        static_cast<unsigned>(line % 64),
                        static_cast<unsigned long long>(0x7f0000000000ull + (seed & 0xffffff)), name,
                        static_cast<unsigned>(seed % 5000));
    } else {
      n = std::snprintf(buf, sizeof buf,
                        "2026-01-%02u 12:%02u:%02u.%03u [info] worker-%u: request_id=%u "
                        "served user_%u in %u ms, status=200 bytes=%u\n",
                        1 + seed % 28, seed % 60, (seed >> 6) % 60, (seed >> 12) % 1000, (seed >> 3) % 16,
                        seed, (seed >> 7) % 100000, (seed >> 9) % 900, (seed >> 5) % 65536);
    }
    std::fwrite(buf, 1, static_cast<size_t>(n), f);
    written += static_cast<uint64_t>(n);
    ++line;
  }
  std::fclose(f);
  return path;
}

std::string filt_path() {
  if (const char* env = std::getenv("CORVANE_FILT")) return env;
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return std::string();
  std::string dir(self, static_cast<size_t>(n));
  dir = dir.substr(0, dir.rfind('/'));  // <build>/bench
  dir = dir.substr(0, dir.rfind('/'));  // <build>
  return dir + "/tools/corvane-filt/corvane-filt";
}

void run_filter(benchmark::State& state, const std::string& tool, int flavour) {
  if (tool.empty() || access(tool.c_str(), X_OK) != 0) {
    state.SkipWithError(("filter not found: " + tool).c_str());
    return;
  }
  const std::string log = make_log(flavour);
  if (log.empty()) {
    state.SkipWithError("cannot write the log in /tmp");
    return;
  }
  const std::string command = "'" + tool + "' <'" + log + "' >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLogBytes));
}

void Ours(benchmark::State& state) { run_filter(state, filt_path(), 0); }
void Anchor(benchmark::State& state) { run_filter(state, "/usr/bin/c++filt", 1); }

}  // namespace

BENCHMARK(Ours)->Name("ours/filt")->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
// c++filt needs about 25 s for the log: one run is plenty.
BENCHMARK(Anchor)->Name("anchor/filt")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
