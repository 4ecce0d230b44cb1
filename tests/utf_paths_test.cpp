// Every transcoding path (scalar, SSE2, AVX2; each forced in turn) against
// the definitional references of tests/support/utf_reference.h and, where
// available, ICU: the corpus texts, every window of a mixed text around
// each kind of ill-formed byte or lone surrogate (every start alignment,
// every length up to three vector widths past it, cuts at both ends), and
// random inputs. Inputs and destinations are guarded blocks sized exactly,
// so under AddressSanitizer any read outside the range and any store
// beyond what the result accounts for is reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "corvane.h"
#include "tests/support/utf_reference.h"
#include "utf/kernels.h"

#if defined(CORVANE_HAVE_ICU)
#include <unicode/ustring.h>
#include <unicode/utypes.h>
#endif

namespace {

using corvane::UtfPath;
using corvane::testing::Guarded;
using Bytes = std::vector<uint8_t>;
using Units = std::vector<uint16_t>;

// ---- one input, every property ---------------------------------------------

std::string hex(const uint8_t* b, size_t n) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < n && i < 400; ++i) {
    std::snprintf(buf, sizeof buf, "%02X ", b[i]);
    s += buf;
  }
  return s;
}

// Units the length function counts: 1 per byte, 0 per continuation byte,
// 2 per byte F0..FF.
int64_t counted_units(const uint8_t* in, size_t n) {
  int64_t total = 0;
  for (size_t i = 0; i < n; ++i) total += in[i] < 0x80 ? 1 : in[i] < 0xC0 ? 0 : in[i] < 0xF0 ? 1 : 2;
  return total;
}

// Decodes `in` both ways with the current path, from a guarded block at
// the given misalignment into exactly sized guarded destinations.
void check_decode(const uint8_t* bytes, size_t n, size_t misalign) {
  const corvane::testing::Utf8Reference ref = corvane::testing::reference_decode(bytes, n);
  Guarded<uint8_t> in(bytes, n, misalign);
  const auto len = static_cast<int32_t>(n);
  ASSERT_EQ(corvane_utf16_len_from_utf8(in.data(), 0, len), counted_units(bytes, n)) << hex(bytes, n);

  Guarded<uint16_t> lossy(ref.lossy.size(), 0);
  ASSERT_EQ(corvane_utf8_decode_lossy_into_utf16(in.data(), 0, len, lossy.data(), 0),
            static_cast<int32_t>(ref.lossy.size()))
      << hex(bytes, n);
  ASSERT_EQ(lossy.prefix(ref.lossy.size()), ref.lossy) << hex(bytes, n);

  Guarded<uint16_t> strict(ref.units_before_bad, 0);
  const int32_t expect =
      ref.well_formed() ? static_cast<int32_t>(ref.lossy.size()) : ~static_cast<int32_t>(ref.first_bad);
  ASSERT_EQ(corvane_utf8_decode_into_utf16(in.data(), 0, len, strict.data(), 0), expect) << hex(bytes, n);
  ASSERT_EQ(strict.prefix(ref.units_before_bad),
            Units(ref.lossy.begin(), ref.lossy.begin() + static_cast<long>(ref.units_before_bad)))
      << hex(bytes, n);
}

// Encodes `units` with the current path into a destination of exactly the
// reference's sizing count.
void check_encode(const uint16_t* units, size_t n, size_t misalign) {
  const corvane::testing::Utf16Reference ref = corvane::testing::reference_encode(units, n);
  Guarded<uint16_t> in(units, n, misalign);
  const auto len = static_cast<int32_t>(n);
  ASSERT_EQ(corvane_utf8_len_from_utf16(in.data(), 0, len), static_cast<int64_t>(ref.length));
  Guarded<uint8_t> out(ref.length, 0);
  const int32_t expect =
      ref.first_bad == n ? static_cast<int32_t>(ref.bytes.size()) : ~static_cast<int32_t>(ref.first_bad);
  ASSERT_EQ(corvane_utf8_encode_from_utf16(in.data(), 0, len, out.data(), 0), expect) << "units " << n;
  ASSERT_EQ(out.prefix(ref.bytes.size()), ref.bytes);
  // The stream output's entry: a buffer of three bytes per unit, all of it
  // free for scratch, and nothing beyond it.
  if (n == 0) return;
  Guarded<uint8_t> buffer(3 * n, 0);
  ASSERT_EQ(corvane::utf_kernels().encode_roomy(in.data(), len, buffer.data(), buffer.data() + 3 * n),
            expect);
  ASSERT_EQ(buffer.prefix(ref.bytes.size()), ref.bytes);
}

// ---- the fixture: one forced path per instantiation ------------------------

class UtfPaths : public ::testing::TestWithParam<UtfPath> {
 protected:
  void SetUp() override {
    if (!corvane::utf_use_path(GetParam())) GTEST_SKIP() << "this processor lacks the path";
  }
  void TearDown() override { corvane::utf_use_path(corvane::utf_best_path()); }
};

std::string path_name(const ::testing::TestParamInfo<UtfPath>& info) {
  switch (info.param) {
    case UtfPath::kScalar:
      return "Scalar";
    case UtfPath::kSse2:
      return "Sse2";
    case UtfPath::kAvx2:
      return "Avx2";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Paths, UtfPaths, ::testing::Values(UtfPath::kScalar, UtfPath::kSse2, UtfPath::kAvx2),
                         path_name);

// ---- texts ---------------------------------------------------------------------

void append_utf8(Bytes& out, const char* s) {
  for (; *s != 0; ++s) out.push_back(static_cast<uint8_t>(*s));
}

// Every sequence length and every special second-byte range, with ASCII
// runs shorter and longer than a vector.
Bytes mixed_text() {
  Bytes b;
  const char* pieces[] = {
      "Hello, world: ",
      "L'\u00e9t\u00e9 dernier ",
      "\u041f\u0440\u0438\u0432\u0435\u0442 ",
      "\u4f60\u597d\u4e16\u754c",
      "\U0001F600\U0001F680 ",
      "\u0939\u093f\u0928\u094d\u0926\u0940 ",
      "\ud55c\uad6d\uc5b4 ",
      "\u0800\u0fff\ud7ff\ue000",
      "\uffff\U00010000\U0010FFFF",
      "plain ASCII text that is longer than one whole vector of bytes, ",
      "\u00a0\u07ff",
  };
  for (int round = 0; round < 3; ++round) {
    for (const char* p : pieces) append_utf8(b, p);
  }
  return b;
}

// Long runs of one sequence length, so that the steps kept for such runs
// (whole blocks of 2-byte units, ten 3-byte sequences in a row) are taken
// on both sides of a damaged place in the middle.
Bytes runs_text(const char* piece, int copies) {
  Bytes b;
  for (int i = 0; i < copies; ++i) append_utf8(b, piece);
  return b;
}

// The texts windows are cut from: the mixed text, 3-byte runs (CJK, with
// the lowest and highest leads), and 2-byte words between spaces.
std::vector<Bytes> base_texts() {
  return {mixed_text(), runs_text("你好世界中文ࠀ￿あ퟿", 12),
          runs_text("Привет שלום "
                    "مرحبا été߿ ",
                    12)};
}

struct Bad {
  const char* name;
  Bytes bytes;
};

// One of each way a sequence can be ill-formed.
const std::vector<Bad>& ill_formed() {
  static const std::vector<Bad> all = {
      {"stray 80", {0x80}},
      {"stray BF", {0xBF}},
      {"overlong C0 80", {0xC0, 0x80}},
      {"overlong C1", {0xC1, 0xBF}},
      {"2-byte cut", {0xC3}},
      {"E0 then 80", {0xE0, 0x80, 0x80}},
      {"E0 9F", {0xE0, 0x9F, 0xBF}},
      {"surrogate ED A0", {0xED, 0xA0, 0x80}},
      {"3-byte cut", {0xE4, 0xBD}},
      {"3-byte bad third", {0xE4, 0xBD, 0x41}},
      {"F0 8F", {0xF0, 0x8F, 0xBF, 0xBF}},
      {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}},
      {"4-byte cut", {0xF0, 0x9F, 0x98}},
      {"4-byte bad fourth", {0xF0, 0x9F, 0x98, 0xC0}},
      {"F5", {0xF5, 0x80, 0x80, 0x80}},
      {"FF", {0xFF}},
      {"lead after lead", {0xE1, 0x80, 0xC2}},
  };
  return all;
}

// Three vector widths of the widest path, in bytes.
constexpr size_t kSpan = 96;

// Every window of `base`, with each kind of ill-formed sequence put in at
// a sequence boundary in its middle.
void check_windows_around_bad(const Bytes& base) {
  for (const Bad& bad : ill_formed()) {
    SCOPED_TRACE(bad.name);
    // The bad bytes go in at a sequence boundary in the middle.
    size_t at = base.size() / 2;
    while ((base[at] & 0xC0) == 0x80) ++at;
    Bytes text(base.begin(), base.begin() + static_cast<long>(at));
    text.insert(text.end(), bad.bytes.begin(), bad.bytes.end());
    text.insert(text.end(), base.begin() + static_cast<long>(at), base.end());
    // Windows that start up to kSpan bytes before the bad byte (every start
    // alignment) and end anywhere from before it to kSpan bytes after it.
    for (size_t before = 0; before <= kSpan; ++before) {
      const size_t start = at - before;
      for (size_t len = 0; len <= before + kSpan && start + len <= text.size(); ++len) {
        check_decode(text.data() + start, len, start % 64);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

TEST_P(UtfPaths, DecodeEveryWindowAroundEachIllFormedSequence) {
  for (const Bytes& base : base_texts()) {
    ASSERT_GT(base.size(), 2 * kSpan);
    check_windows_around_bad(base);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The index of the first sequence boundary at or after `at`.
size_t boundary_from(const Bytes& text, size_t at) {
  while (at < text.size() && (text[at] & 0xC0) == 0x80) ++at;
  return at;
}

// Two ill-formed sequences from 0 to kSpan bytes apart, the first after a
// clean run long enough that the lossy decoder validates again right
// after it: the second lands at every offset of the windows that follow
// (and right after the first, or inside its reach when the first is cut);
// the range also ends right after the second, where the last window may
// cut its lead.
TEST_P(UtfPaths, DecodeTwoIllFormedSequencesAtEveryDistance) {
  for (const Bytes& base : base_texts()) {
    for (const Bad& bad : ill_formed()) {
      SCOPED_TRACE(bad.name);
      const size_t first = boundary_from(base, 48);
      for (size_t gap = 0; gap <= kSpan; ++gap) {
        const size_t second = boundary_from(base, first + gap);
        Bytes text(base.begin(), base.begin() + static_cast<long>(first));
        text.insert(text.end(), bad.bytes.begin(), bad.bytes.end());
        text.insert(text.end(), base.begin() + static_cast<long>(first),
                    base.begin() + static_cast<long>(second));
        text.insert(text.end(), bad.bytes.begin(), bad.bytes.end());
        const size_t cut = text.size();
        text.insert(text.end(), base.begin() + static_cast<long>(second), base.end());
        check_decode(text.data(), text.size(), gap % 64);
        if (::testing::Test::HasFatalFailure()) return;
        // The range ending right after the second one, or up to 63 bytes on.
        for (size_t more = 0; more < 64; more += 3) {
          check_decode(text.data(), cut + more, 0);
          if (::testing::Test::HasFatalFailure()) return;
        }
      }
    }
  }
}

// One ill-formed sequence at every place around the end of the first
// 4 KiB that the vector decoders validate at a time, and the range cut
// right after it.
TEST_P(UtfPaths, DecodeIllFormedAroundTheChunkEnd) {
  Bytes base;
  while (base.size() < 4096 + 3 * kSpan) {
    for (const Bytes& b : base_texts()) base.insert(base.end(), b.begin(), b.end());
  }
  for (const Bad& bad : ill_formed()) {
    SCOPED_TRACE(bad.name);
    for (size_t at = 4096 - kSpan / 2; at <= 4096 + kSpan / 2; ++at) {
      if ((base[at] & 0xC0) == 0x80) continue;
      Bytes text(base.begin(), base.begin() + static_cast<long>(at));
      text.insert(text.end(), bad.bytes.begin(), bad.bytes.end());
      const size_t cut = text.size();
      text.insert(text.end(), base.begin() + static_cast<long>(at), base.end());
      check_decode(text.data(), text.size(), at % 64);
      if (::testing::Test::HasFatalFailure()) return;
      check_decode(text.data(), cut, 0);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Windows of well-formed text, cut anywhere: a cut in the middle of a
// sequence leaves stray continuation bytes at the start or a truncated
// sequence at the end.
TEST_P(UtfPaths, DecodeEveryWindowOfValidText) {
  for (const Bytes& text : base_texts()) {
    for (size_t start = 0; start < 64; ++start) {
      for (size_t len = 0; len <= 3 * kSpan && start + len <= text.size(); ++len) {
        check_decode(text.data() + start, len, (start * 7) % 64);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// Valid text of every script (runs of each sequence length) damaged at a
// few places, and uniform random bytes.
TEST_P(UtfPaths, DecodeRandomInputs) {
  std::mt19937 rng(18);
  const std::vector<Bytes> bases = base_texts();
  for (int i = 0; i < 3000; ++i) {
    const Bytes& base = bases[static_cast<size_t>(i) % bases.size()];
    Bytes b;
    if (i % 5 == 0) {
      b.resize(rng() % 300);
      for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
    } else {
      const size_t from = rng() % base.size();
      const size_t len = rng() % (base.size() - from + 1);
      b.assign(base.begin() + static_cast<long>(from), base.begin() + static_cast<long>(from + len));
      for (int k = 0; k < 3 && !b.empty() && i % 5 != 1; ++k)
        b[rng() % b.size()] = static_cast<uint8_t>(rng());
    }
    check_decode(b.data(), b.size(), rng() % 64);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// ---- the encoder ----------------------------------------------------------------

Units units_of(const Bytes& utf8) {
  return corvane::testing::reference_decode(utf8.data(), utf8.size()).lossy;
}

struct LoneSurrogate {
  const char* name;
  Units units;
};

// Three vector widths of the widest path, in units.
constexpr size_t kUnitSpan = 48;

void check_windows_around_lone_surrogates(const Units& base) {
  const LoneSurrogate cases[] = {
      {"high before ASCII", {0xD800, 0x41}},
      {"high before high", {0xDBFF, 0xD83D, 0xDE00}},
      {"low alone", {0xDC00}},
      {"low then high", {0xDFFF, 0xD800}},
      {"high before 3-byte", {0xD800, 0x4F60}},
  };
  for (const LoneSurrogate& c : cases) {
    SCOPED_TRACE(c.name);
    size_t at = base.size() / 2;
    while (corvane::testing::is_low_surrogate(base[at])) ++at;
    Units text(base.begin(), base.begin() + static_cast<long>(at));
    text.insert(text.end(), c.units.begin(), c.units.end());
    text.insert(text.end(), base.begin() + static_cast<long>(at), base.end());
    for (size_t before = 0; before <= kUnitSpan; ++before) {
      const size_t start = at - before;
      for (size_t len = 0; len <= before + kUnitSpan && start + len <= text.size(); ++len) {
        check_encode(text.data() + start, len, 2 * (start % 32));
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

TEST_P(UtfPaths, EncodeEveryWindowAroundEachLoneSurrogate) {
  for (const Bytes& base : base_texts()) {
    check_windows_around_lone_surrogates(units_of(base));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Windows of well-formed UTF-16 cut anywhere (a cut between the halves of
// a pair leaves a lone surrogate at either end).
TEST_P(UtfPaths, EncodeEveryWindowOfValidText) {
  for (const Bytes& base : base_texts()) {
    const Units text = units_of(base);
    for (size_t start = 0; start < 32; ++start) {
      for (size_t len = 0; len <= 3 * kUnitSpan && start + len <= text.size(); ++len) {
        check_encode(text.data() + start, len, 2 * ((start * 5) % 32));
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

TEST_P(UtfPaths, EncodeRandomUnits) {
  std::mt19937 rng(1818);
  std::vector<Units> bases;
  for (const Bytes& b : base_texts()) bases.push_back(units_of(b));
  for (int i = 0; i < 3000; ++i) {
    const Units& base = bases[static_cast<size_t>(i) % bases.size()];
    Units u;
    if (i % 4 == 0) {
      // Units drawn from around every boundary of the encoding table.
      static const uint16_t edge[] = {0x0000, 0x007F, 0x0080, 0x07FF, 0x0800, 0xD7FF, 0xD800,
                                      0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFF, 0x0041, 0x4F60};
      u.resize(rng() % 200);
      for (uint16_t& x : u) x = edge[rng() % std::size(edge)];
    } else {
      const size_t from = rng() % base.size();
      const size_t len = rng() % (base.size() - from + 1);
      u.assign(base.begin() + static_cast<long>(from), base.begin() + static_cast<long>(from + len));
      if (i % 4 == 1 && !u.empty()) u[rng() % u.size()] = static_cast<uint16_t>(0xD800 + rng() % 0x800);
    }
    check_encode(u.data(), u.size(), 2 * (rng() % 32));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// ---- the corpus ------------------------------------------------------------------

Bytes read_text(const std::string& name) {
  std::string path = std::string(CORVANE_TEST_DATA) + "/" + name;
#if defined(_WIN32)
  path = "Z:" + path;  // the Unix root, as Wine maps it
#endif
  Bytes text;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.insert(text.end(), chunk, chunk + n);
  std::fclose(f);
  return text;
}

const char* const kCorpus[] = {
    "Arabic-Lipsum.utf8.txt",  "Chinese-Lipsum.utf8.txt",  "Emoji-Lipsum.utf8.txt",  "Hebrew-Lipsum.utf8.txt",
    "Hindi-Lipsum.utf8.txt",   "Japanese-Lipsum.utf8.txt", "Korean-Lipsum.utf8.txt", "Latin-Lipsum.utf8.txt",
    "Russian-Lipsum.utf8.txt", "mars-arabic.utf8.txt",     "mars-chinese.utf8.txt",  "mars-english.utf8.txt",
    "mars-french.utf8.txt",    "mars-hindi.utf8.txt",      "mars-japanese.utf8.txt", "mars-russian.utf8.txt",
};

// The text with about `share` of its bytes replaced by 0x80..0xFF.
Bytes damaged(const Bytes& text, double share, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> coin(0.0, 1.0);
  Bytes out = text;
  for (uint8_t& c : out) {
    if (coin(rng) < share) c = static_cast<uint8_t>(0x80 | (rng() & 0x7F));
  }
  return out;
}

TEST_P(UtfPaths, CorpusTextsBothWays) {
  for (const char* name : kCorpus) {
    SCOPED_TRACE(name);
    const Bytes text = read_text(name);
    ASSERT_GT(text.size(), 1000u) << "missing text";
    // Whole texts at three alignments; the encoding of the decoded units
    // gives the text back.
    for (size_t misalign : {0, 1, 31}) {
      check_decode(text.data(), text.size(), misalign);
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
      const Units units = units_of(text);
      check_encode(units.data(), units.size(), 2 * misalign);
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
      ASSERT_EQ(corvane::testing::reference_encode(units.data(), units.size()).bytes, text);
    }
    // Damaged as the lossy benchmarks damage them.
    for (double share : {0.01, 0.5}) {
      const Bytes bad = damaged(text, share, 7);
      check_decode(bad.data(), bad.size(), 3);
      ASSERT_FALSE(::testing::Test::HasFatalFailure());
    }
  }
}

#if defined(CORVANE_HAVE_ICU)

// ICU's converters on the corpus: strict decoding, encoding, and U+FFFD
// substitution on the damaged texts.
TEST_P(UtfPaths, CorpusTextsAgreeWithIcu) {
  for (const char* name : kCorpus) {
    SCOPED_TRACE(name);
    const Bytes text = read_text(name);
    ASSERT_GT(text.size(), 1000u) << "missing text";
    const auto n = static_cast<int32_t>(text.size());
    std::vector<UChar> icu(text.size() + 1);
    int32_t icu_n = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(icu.data(), static_cast<int32_t>(icu.size()), &icu_n,
                  reinterpret_cast<const char*>(text.data()), n, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    Units ours(text.size());
    ASSERT_EQ(corvane_utf8_decode_into_utf16(text.data(), 0, n, ours.data(), 0), icu_n);
    ASSERT_TRUE(std::equal(ours.begin(), ours.begin() + icu_n, icu.begin()));

    std::vector<char> icu_bytes(3 * static_cast<size_t>(icu_n) + 1);
    int32_t icu_bytes_n = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(icu_bytes.data(), static_cast<int32_t>(icu_bytes.size()), &icu_bytes_n, icu.data(), icu_n,
                &status);
    ASSERT_TRUE(U_SUCCESS(status));
    Bytes encoded(3 * static_cast<size_t>(icu_n));
    ASSERT_EQ(corvane_utf8_encode_from_utf16(ours.data(), 0, icu_n, encoded.data(), 0), icu_bytes_n);
    ASSERT_TRUE(std::equal(encoded.begin(), encoded.begin() + icu_bytes_n,
                           reinterpret_cast<const uint8_t*>(icu_bytes.data())));

    for (double share : {0.01, 0.5}) {
      const Bytes bad = damaged(text, share, 11);
      int32_t subs = 0;
      status = U_ZERO_ERROR;
      u_strFromUTF8WithSub(icu.data(), static_cast<int32_t>(icu.size()), &icu_n,
                           reinterpret_cast<const char*>(bad.data()), n, 0xFFFD, &subs, &status);
      ASSERT_TRUE(U_SUCCESS(status));
      ASSERT_EQ(corvane_utf8_decode_lossy_into_utf16(bad.data(), 0, n, ours.data(), 0), icu_n) << share;
      ASSERT_TRUE(std::equal(ours.begin(), ours.begin() + icu_n, icu.begin())) << share;
    }
  }
}

#endif  // CORVANE_HAVE_ICU

// ---- the choice of path ------------------------------------------------------------

// A path the processor lacks is refused and leaves the current one in place;
// every path up to the best one can be forced.
TEST(UtfDispatch, ForcingAPath) {
  const UtfPath best = corvane::utf_best_path();
#if defined(__x86_64__)
  EXPECT_GE(static_cast<int>(best), static_cast<int>(UtfPath::kSse2));  // part of x86-64
#endif
  for (UtfPath path : {UtfPath::kScalar, UtfPath::kSse2, UtfPath::kAvx2}) {
    ASSERT_TRUE(corvane::utf_use_path(UtfPath::kScalar));
    const bool usable = static_cast<int>(path) <= static_cast<int>(best);
    EXPECT_EQ(corvane::utf_use_path(path), usable);
    EXPECT_EQ(corvane::utf_current_path(), usable ? path : UtfPath::kScalar);
  }
  corvane::utf_use_path(best);
}

}  // namespace
