// UTF-8 <-> UTF-16 throughput against ICU: strict decoding, lossy decoding
// with invalid bytes, and encoding, on texts of about 1 MiB.
//
// Rows (bench/goals.tsv): decode_{ascii,latin,cjk,emoji}, lossy_{1pct,50pct},
// encode_{ascii,latin,cjk,emoji} with the path the library picks itself;
// decode_<text>_<path>, encode_<text>_<path> and lossy_{1pct,50pct}_<path>
// for the generated ASCII text and every corpus text, each path (scalar,
// sse2, avx2) forced. "ours/<row>" is this library, "anchor/<row>" ICU's
// u_strFromUTF8 / u_strFromUTF8WithSub / u_strToUTF8. Rows
// decode_<text>_iconv and encode_<text>_iconv set the same work against
// glibc's iconv (UTF-8 <-> UTF-16LE).
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "corvane.h"
#include "utf/kernels.h"

namespace {

// Registers pairs of rows that run one conversion on the same text, once through this library and
// once through ICU or iconv, so that their throughputs compare directly. main calls register_rows,
// which builds the shared corpus once and gives each row a pointer into it, and the library's rows
// a path as well. The path is no argument of the conversion calls, so a library row selects it
// before converting. Buffers are allocated outside the timed loop, and an iteration converts the
// whole text. Decoding rows count UTF-8 input bytes, encoding rows UTF-16 input bytes.
constexpr size_t kTargetBytes = 1 << 20;

std::string read_file(const char* name) {
  const std::string path = std::string(CORVANE_BENCH_DATA) + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // A missing corpus file ends the program here, while the rows are still being registered, so no
  // benchmark runs on a partial corpus.
  if (f == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    std::exit(1);
  }
  std::string text;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  std::fclose(f);
  return text;
}

// Copies of a text up to about 1 MiB (whole copies, so it stays well-formed).
std::string repeated(const std::string& text) {
  // Stops before the copy that would pass the target: a text of 300000 bytes is taken three times,
  // giving 900000 bytes, because a fourth copy would exceed 1048576.
  std::string out;
  while (out.size() + text.size() <= kTargetBytes) out += text;
  // A text longer than the target never enters the loop and is used once, uncut.
  if (out.empty()) out = text;
  return out;
}

std::string generated_ascii() {
  // The fixed seed gives the same text on every run, which keeps results comparable.
  std::mt19937 rng(1);
  std::string out(kTargetBytes, ' ');
  // The remainder is 0 to 0x5E, so the characters run from 0x20 to 0x7E: printable ASCII, one byte
  // each.
  for (char& c : out) c = static_cast<char>(0x20 + rng() % 0x5F);
  // Newlines land at 80, 161, 242 and so on, making lines of 80 characters.
  for (size_t i = 80; i < out.size(); i += 81) out[i] = '\n';
  return out;
}

// The Latin text with the given share of its bytes replaced by random
// bytes from 0x80 to 0xFF (stray continuations, bad or cut leads).
std::string damaged(const std::string& text, double share) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  std::string out = text;
  for (char& c : out) {
    // Setting the top bit keeps the result out of ASCII: low bits 0x69 become 0xE9, a three-byte
    // lead. The length never changes, so the damaged texts are as long as the Latin one.
    if (coin(rng) < share) c = static_cast<char>(0x80 | (rng() & 0x7F));
  }
  return out;
}

struct Named {
  const char* name;  // row part
  const char* file;
};

// The corpus texts in bench/data, by row name.
constexpr Named kTexts[] = {
    {"arabic_lipsum", "Arabic-Lipsum.utf8.txt"},   {"chinese_lipsum", "Chinese-Lipsum.utf8.txt"},
    {"emoji_lipsum", "Emoji-Lipsum.utf8.txt"},     {"hebrew_lipsum", "Hebrew-Lipsum.utf8.txt"},
    {"hindi_lipsum", "Hindi-Lipsum.utf8.txt"},     {"japanese_lipsum", "Japanese-Lipsum.utf8.txt"},
    {"korean_lipsum", "Korean-Lipsum.utf8.txt"},   {"latin_lipsum", "Latin-Lipsum.utf8.txt"},
    {"russian_lipsum", "Russian-Lipsum.utf8.txt"}, {"mars_arabic", "mars-arabic.utf8.txt"},
    {"mars_chinese", "mars-chinese.utf8.txt"},     {"mars_english", "mars-english.utf8.txt"},
    {"mars_french", "mars-french.utf8.txt"},       {"mars_hindi", "mars-hindi.utf8.txt"},
    {"mars_japanese", "mars-japanese.utf8.txt"},   {"mars_russian", "mars-russian.utf8.txt"},
};

// Member order matters: initializers run in declaration order, and both damaged texts are made
// from latin, which must therefore come before them.
struct Corpus {
  std::string ascii = generated_ascii();
  std::string latin = repeated(read_file("mars-french.utf8.txt"));
  std::string cjk = repeated(read_file("Chinese-Lipsum.utf8.txt"));
  std::string emoji = repeated(read_file("Emoji-Lipsum.utf8.txt"));
  std::string one_percent = damaged(latin, 0.01);
  std::string half = damaged(latin, 0.50);
  std::vector<std::string> texts = read_all();

  static std::vector<std::string> read_all() {
    std::vector<std::string> all;
    // Keeps the order of kTexts, since register_rows pairs names and texts by index.
    for (const Named& t : kTexts) all.push_back(repeated(read_file(t.file)));
    return all;
  }
};

const Corpus& corpus() {
  // Built on the first call and kept until the program exits, so the pointers stored in the
  // registered rows stay valid while they run.
  static const Corpus c;
  return c;
}

// Forces the path a row measures (the library's own pick for the plain rows).
bool use(benchmark::State& state, corvane::UtfPath path) {
  // Called at the start of every library row, also for the library's own pick, because an earlier
  // row may have selected another path. On false the caller must return without converting.
  if (corvane::corvane__utf_use_path(path)) return true;
  state.SkipWithError("this processor lacks the path");
  return false;
}

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
// The library and ICU take 32-bit lengths; texts of about 1 MiB fit easily.
int32_t length(const std::string& s) { return static_cast<int32_t>(s.size()); }

// ---- strict decoding --------------------------------------------------------

void decode_ours(benchmark::State& state, const std::string* text, corvane::UtfPath path) {
  if (!use(state, path)) return;
  // One UTF-16 unit per input byte is enough: sequences of one to three bytes give one unit, and a
  // four-byte sequence gives two.
  std::vector<uint16_t> dst(text->size());
  for (auto _ : state) {
    int32_t n = corvane_utf8_decode_into_utf16(bytes(*text), 0, length(*text), dst.data(), 0);
    // A negative result marks ill-formed input, which would make the measured time meaningless for
    // a strict decoder.
    if (n < 0) state.SkipWithError("ill-formed input");
    benchmark::DoNotOptimize(n);
    // Together with DoNotOptimize this keeps the compiler from dropping the conversion, whose
    // output nobody reads.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length(*text));
}

void decode_icu(benchmark::State& state, const std::string* text) {
  std::vector<UChar> dst(text->size());
  for (auto _ : state) {
    int32_t n = 0;
    // Must be reset for each call: ICU functions return at once when they are handed a failure
    // status.
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(dst.data(), static_cast<int32_t>(dst.size()), &n, text->data(), length(*text), &status);
    // ASCII text fills dst exactly and leaves no room for a terminating NUL. ICU reports that as a
    // warning, which U_FAILURE does not count as an error.
    if (U_FAILURE(status)) state.SkipWithError(u_errorName(status));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length(*text));
}

// ---- lossy decoding ---------------------------------------------------------

void lossy_ours(benchmark::State& state, const std::string* text, corvane::UtfPath path) {
  if (!use(state, path)) return;
  // Still large enough with damaged input: a replacement character takes one unit and stands for
  // at least one byte.
  std::vector<uint16_t> dst(text->size());
  for (auto _ : state) {
    int32_t n = corvane_utf8_decode_lossy_into_utf16(bytes(*text), 0, length(*text), dst.data(), 0);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length(*text));
}

void lossy_icu(benchmark::State& state, const std::string* text) {
  std::vector<UChar> dst(text->size());
  for (auto _ : state) {
    int32_t n = 0;
    int32_t substitutions = 0;
    UErrorCode status = U_ZERO_ERROR;
    // Given a substitution character, ICU replaces ill-formed sequences and goes on instead of
    // failing. The number of substitutions is required output here but is not used.
    u_strFromUTF8WithSub(dst.data(), static_cast<int32_t>(dst.size()), &n, text->data(), length(*text),
                         0xFFFD, &substitutions, &status);
    if (U_FAILURE(status)) state.SkipWithError(u_errorName(status));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * length(*text));
}

// ---- encoding ---------------------------------------------------------------

std::vector<uint16_t> utf16_of(const std::string& text) {
  std::vector<uint16_t> units(text.size());
  const int32_t n = corvane_utf8_decode_into_utf16(bytes(text), 0, length(text), units.data(), 0);
  // Cuts the buffer to the units really written; a failed decode gives an empty vector. Callers do
  // this before their timed loop, so decoding is not part of an encoding result.
  units.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return units;
}

void encode_ours(benchmark::State& state, const std::string* text, corvane::UtfPath path) {
  if (!use(state, path)) return;
  const std::vector<uint16_t> src = utf16_of(*text);
  // Three bytes per unit is the worst case: a unit outside the surrogates needs at most three, and
  // a surrogate pair needs four for its two units.
  std::vector<uint8_t> dst(3 * src.size());
  for (auto _ : state) {
    int32_t n =
        corvane_utf8_encode_from_utf16(src.data(), 0, static_cast<int32_t>(src.size()), dst.data(), 0);
    if (n < 0) state.SkipWithError("ill-formed input");
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  // Counts the source at two bytes per unit, so the figure is not directly comparable with a
  // decoding row of the same text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(src.size()));
}

void encode_icu(benchmark::State& state, const std::string* text) {
  const std::vector<uint16_t> src = utf16_of(*text);
  std::vector<char> dst(3 * src.size());
  for (auto _ : state) {
    int32_t n = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(dst.data(), static_cast<int32_t>(dst.size()), &n, reinterpret_cast<const UChar*>(src.data()),
                static_cast<int32_t>(src.size()), &status);
    if (U_FAILURE(status)) state.SkipWithError(u_errorName(status));
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(src.size()));
}

// ---- glibc iconv -------------------------------------------------------------

// Converts the whole input with one iconv call per iteration; the
// descriptor's shift state is reset before each.
void iconv_convert(benchmark::State& state, const char* to, const char* from, const char* in_bytes,
                   size_t in_size, size_t out_capacity, int64_t bytes_per_iteration) {
  iconv_t cd = iconv_open(to, from);
  // iconv_open signals failure with the value -1 cast to its handle type, not with null; there is
  // nothing to close in that case.
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  std::vector<char> dst(out_capacity);
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv advances both pointers and lowers both counts, so all four start afresh in every
    // iteration. The cast is needed because its interface takes a non-const pointer, though the
    // input is not modified.
    char* in = const_cast<char*>(in_bytes);
    size_t in_left = in_size;
    char* out = dst.data();
    size_t out_left = dst.size();
    // The value -1 covers invalid or cut input as well as a full output buffer.
    if (iconv(cd, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1)) {
      state.SkipWithError("iconv failed");
    }
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes_per_iteration);
}

void decode_iconv(benchmark::State& state, const std::string* text) {
  // The capacity is in bytes: at most one unit per input byte, two bytes each, with 16 to spare.
  // Naming the byte order keeps iconv from writing a byte order mark.
  iconv_convert(state, "UTF-16LE", "UTF-8", text->data(), text->size(), 2 * text->size() + 16, length(*text));
}

void encode_iconv(benchmark::State& state, const std::string* text) {
  const std::vector<uint16_t> src = utf16_of(*text);
  // Sizes are in bytes here, hence the factor 2 on the unit count. The units are passed as they
  // lie in memory, which matches UTF-16LE on a little-endian machine.
  iconv_convert(state, "UTF-8", "UTF-16LE", reinterpret_cast<const char*>(src.data()), 2 * src.size(),
                3 * src.size() + 16, 2 * static_cast<int64_t>(src.size()));
}

void register_rows() {
  const Corpus& c = corpus();
  const corvane::UtfPath best = corvane::corvane__utf_best_path();
  struct Text {
    std::string name;
    const std::string* text;
  };
  const Text texts[] = {{"ascii", &c.ascii}, {"latin", &c.latin}, {"cjk", &c.cjk}, {"emoji", &c.emoji}};
  for (const Text& t : texts) {
    // The name is a temporary, which is fine because the benchmark library copies it. The text is
    // passed as a pointer into the corpus and is not copied.
    benchmark::RegisterBenchmark(("ours/decode_" + t.name).c_str(), decode_ours, t.text, best);
    benchmark::RegisterBenchmark(("anchor/decode_" + t.name).c_str(), decode_icu, t.text);
  }
  benchmark::RegisterBenchmark("ours/lossy_1pct", lossy_ours, &c.one_percent, best);
  benchmark::RegisterBenchmark("anchor/lossy_1pct", lossy_icu, &c.one_percent);
  benchmark::RegisterBenchmark("ours/lossy_50pct", lossy_ours, &c.half, best);
  benchmark::RegisterBenchmark("anchor/lossy_50pct", lossy_icu, &c.half);
  for (const Text& t : texts) {
    benchmark::RegisterBenchmark(("ours/encode_" + t.name).c_str(), encode_ours, t.text, best);
    benchmark::RegisterBenchmark(("anchor/encode_" + t.name).c_str(), encode_icu, t.text);
  }
  for (const Text& t : texts) {
    const std::string decode_row = "decode_" + t.name + "_iconv";
    const std::string encode_row = "encode_" + t.name + "_iconv";
    // Repeats the plain library measurement under the iconv row's name, so that both sides of the
    // comparison share one row name.
    benchmark::RegisterBenchmark(("ours/" + decode_row).c_str(), decode_ours, t.text, best);
    benchmark::RegisterBenchmark(("anchor/" + decode_row).c_str(), decode_iconv, t.text);
    benchmark::RegisterBenchmark(("ours/" + encode_row).c_str(), encode_ours, t.text, best);
    benchmark::RegisterBenchmark(("anchor/" + encode_row).c_str(), encode_iconv, t.text);
  }

  // Every text, every path.
  std::vector<Text> all = {{"ascii", &c.ascii}};
  // The index ties a row name to its text, as read_all keeps the order of kTexts.
  for (size_t i = 0; i < std::size(kTexts); ++i) all.push_back({kTexts[i].name, &c.texts[i]});
  const std::pair<const char*, corvane::UtfPath> paths[] = {{"scalar", corvane::UtfPath::kScalar},
                                                            {"sse2", corvane::UtfPath::kSse2},
                                                            {"avx2", corvane::UtfPath::kAvx2}};
  // Rows are registered for paths this processor may lack; use reports the error when such a row
  // runs. The ICU rows do the same work for each path and are repeated so that every library row
  // has its partner.
  for (const auto& [path_name, path] : paths) {
    for (const Text& t : all) {
      const std::string decode_row = "decode_" + t.name + "_" + path_name;
      const std::string encode_row = "encode_" + t.name + "_" + path_name;
      benchmark::RegisterBenchmark(("ours/" + decode_row).c_str(), decode_ours, t.text, path);
      benchmark::RegisterBenchmark(("anchor/" + decode_row).c_str(), decode_icu, t.text);
      benchmark::RegisterBenchmark(("ours/" + encode_row).c_str(), encode_ours, t.text, path);
      benchmark::RegisterBenchmark(("anchor/" + encode_row).c_str(), encode_icu, t.text);
    }
    for (const auto& [lossy_name, text] :
         {std::pair{"lossy_1pct", &c.one_percent}, std::pair{"lossy_50pct", &c.half}}) {
      const std::string row = std::string(lossy_name) + "_" + path_name;
      benchmark::RegisterBenchmark(("ours/" + row).c_str(), lossy_ours, text, path);
      benchmark::RegisterBenchmark(("anchor/" + row).c_str(), lossy_icu, text);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Rows must exist before RunSpecifiedBenchmarks selects among them. This also loads the whole
  // corpus, whatever filter is given.
  register_rows();
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever remains is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
