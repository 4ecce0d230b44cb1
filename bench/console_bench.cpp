// corvane_println of 10^6 mixed lines into a file against fputs of the same
// lines pre-encoded as UTF-8. Standard output is reopened on a scratch file
// that is emptied (untimed) before every iteration; both sides end with a
// flush so the stream's buffer is paid for on each.
//
// Row (bench/goals.tsv): println_1e6.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corvane.h"

namespace {

constexpr int kLines = 1000000;

struct Line {
  std::vector<uint8_t> block;  // a string object: header, units, terminator
  std::string utf8;            // the same text and its newline, encoded
  uint16_t* payload() { return reinterpret_cast<uint16_t*>(block.data() + 8); }
};

std::vector<Line> make_lines() {
  const std::u16string texts[] = {
      u"fib(35) = 9227465",
      u"Hello from Corvane \x2014 \x8FD9\x4EFD exe \x662F\x5728 Linux "
      u"\x4E0A\x4EA4\x53C9\x7F16\x8BD1\x7684\xFF01",
      u"doubled = 2 4 6 8 10 ",
      u"L'\x00E9t\x00E9 dernier, la m\x00E9t\x00E9orologie a chang\x00E9.",
      u"emoji \xD83D\xDE00\xD83D\xDE80 and text",
  };
  std::vector<Line> lines;
  for (const std::u16string& t : texts) {
    Line line;
    line.block.resize(8 + 2 * (t.size() + 1));
    auto* h = reinterpret_cast<corvane_header*>(line.block.data());
    h->rc = CORVANE_STATIC_RC(CORVANE_KIND_SCALAR_ARRAY);
    h->meta = static_cast<uint32_t>(t.size());
    for (size_t i = 0; i < t.size(); ++i) line.payload()[i] = t[i];
    line.payload()[t.size()] = 0;
    std::vector<uint8_t> utf8(3 * t.size() + 1);
    int32_t n =
        corvane_utf8_encode_from_utf16(line.payload(), 0, static_cast<int32_t>(t.size()), utf8.data(), 0);
    line.utf8.assign(reinterpret_cast<char*>(utf8.data()), static_cast<size_t>(n));
    line.utf8 += '\n';
    lines.push_back(std::move(line));
  }
  return lines;
}

std::vector<Line>& lines() {
  static std::vector<Line> all = make_lines();
  return all;
}

void redirect_stdout() {
  static bool done = false;
  if (done) return;
  done = true;
  const char* dir = std::getenv("TMPDIR");
  std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/corvane-println-bench.txt";
  if (std::freopen(path.c_str(), "w", stdout) == nullptr) std::abort();
  std::remove(path.c_str());  // the open stream keeps the file until exit
}

void empty_stdout() {
  std::fflush(stdout);
  if (ftruncate(fileno(stdout), 0) != 0) std::abort();
  std::rewind(stdout);
}

void BM_println(benchmark::State& state) {
  redirect_stdout();
  std::vector<Line>& all = lines();
  for (auto _ : state) {
    state.PauseTiming();
    empty_stdout();
    state.ResumeTiming();
    for (int i = 0; i < kLines; ++i) corvane_println(all[static_cast<size_t>(i) % all.size()].payload());
    std::fflush(stdout);
  }
}

void BM_fputs(benchmark::State& state) {
  redirect_stdout();
  std::vector<Line>& all = lines();
  for (auto _ : state) {
    state.PauseTiming();
    empty_stdout();
    state.ResumeTiming();
    for (int i = 0; i < kLines; ++i)
      std::fputs(all[static_cast<size_t>(i) % all.size()].utf8.c_str(), stdout);
    std::fflush(stdout);
  }
}

}  // namespace

BENCHMARK(BM_println)->Name("ours/println_1e6")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fputs)->Name("anchor/println_1e6")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
