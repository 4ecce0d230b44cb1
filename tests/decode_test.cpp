// UTF-8 decoding: the single-scalar decoder, the strict and lossy decoders
// and the UTF-16 length, checked against tables, against the definitional
// reference decoder shared with the fuzz targets, and
// (where ICU is available) against ICU's U+FFFD substitution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "corvane.h"
#include "tests/support/fake_host.h"
#include "tests/support/utf_reference.h"
#include "utf/scalar/decode.h"
#include "utf/transcode.h"

#if defined(CORVANE_HAVE_ICU)
#include <unicode/ustring.h>
#include <unicode/utypes.h>
#endif

using Bytes = std::vector<uint8_t>;

namespace {

// ---- the definitional reference (tests/support/utf_reference.h) ------------

struct Reference {
  std::u16string lossy;     // one U+FFFD per maximal subpart
  long first_bad = -1;      // byte offset of the first ill-formed sequence
  size_t units_before_bad;  // units decoded before it
};

Reference reference_decode(const Bytes& in) {
  const corvane::testing::Utf8Reference r = corvane::testing::reference_decode(in.data(), in.size());
  return {std::u16string(r.lossy.begin(), r.lossy.end()),
          r.well_formed() ? -1 : static_cast<long>(r.first_bad), r.units_before_bad};
}

// ---- running the decoders on exactly sized buffers ------------------------

struct Decoded {
  int32_t result;
  std::u16string units;  // the units the result says were written
};

// The input lives in a vector of exactly its size and the destination holds
// exactly `capacity` units, so AddressSanitizer sees any access outside.
Decoded run_strict(const Bytes& in, size_t capacity) {
  std::vector<uint16_t> dst(capacity);
  std::vector<uint8_t> src(in);
  int32_t r = corvane_utf8_decode_into_utf16(src.data(), 0, static_cast<int32_t>(src.size()), dst.data(), 0);
  size_t written = r >= 0 ? static_cast<size_t>(r) : capacity;
  return {r, std::u16string(dst.begin(), dst.begin() + static_cast<long>(written))};
}

Decoded run_lossy(const Bytes& in, size_t capacity) {
  std::vector<uint16_t> dst(capacity);
  std::vector<uint8_t> src(in);
  int32_t r =
      corvane_utf8_decode_lossy_into_utf16(src.data(), 0, static_cast<int32_t>(src.size()), dst.data(), 0);
  EXPECT_GE(r, 0);
  size_t written = r >= 0 ? static_cast<size_t>(r) : 0;
  return {r, std::u16string(dst.begin(), dst.begin() + static_cast<long>(written))};
}

std::string hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (uint8_t x : b) {
    std::snprintf(buf, sizeof buf, "%02X ", x);
    s += buf;
  }
  return s;
}

// Every property that must hold for one input.
void check_against_reference(const Bytes& in) {
  SCOPED_TRACE(hex(in));
  const Reference ref = reference_decode(in);
  ASSERT_LE(ref.lossy.size(), in.size());

  const Decoded lossy = run_lossy(in, ref.lossy.size());
  EXPECT_EQ(lossy.result, static_cast<int32_t>(ref.lossy.size()));
  EXPECT_EQ(lossy.units, ref.lossy);

  const Decoded strict = run_strict(in, ref.units_before_bad);
  if (ref.first_bad < 0) {
    EXPECT_EQ(strict.result, static_cast<int32_t>(ref.lossy.size()));
    EXPECT_EQ(strict.units, ref.lossy);
    EXPECT_EQ(corvane_utf16_len_from_utf8(in.data(), 0, static_cast<int32_t>(in.size())),
              static_cast<int64_t>(ref.lossy.size()));
  } else {
    EXPECT_EQ(strict.result, ~static_cast<int32_t>(ref.first_bad));
    EXPECT_EQ(strict.units, ref.lossy.substr(0, ref.units_before_bad));
  }
}

Bytes bytes(std::initializer_list<int> list) {
  Bytes b;
  for (int x : list) b.push_back(static_cast<uint8_t>(x));
  return b;
}

// ---- tables -----------------------------------------------------------------

struct ScalarCase {
  const char* name;
  Bytes in;  // all of it is available
  int32_t len;
  uint32_t scalar;
};

TEST(DecodeScalarOne, AcceptsExactlyTheWellFormedForms) {
  const ScalarCase cases[] = {
      {"ascii", bytes({0x41}), 1, 0x41},
      {"nul", bytes({0x00}), 1, 0},
      {"two-byte lowest", bytes({0xC2, 0x80}), 2, 0x80},
      {"two-byte highest", bytes({0xDF, 0xBF}), 2, 0x7FF},
      {"three-byte lowest", bytes({0xE0, 0xA0, 0x80}), 3, 0x800},
      {"ni", bytes({0xE4, 0xBD, 0xA0}), 3, 0x4F60},
      {"below surrogates", bytes({0xED, 0x9F, 0xBF}), 3, 0xD7FF},
      {"above surrogates", bytes({0xEE, 0x80, 0x80}), 3, 0xE000},
      {"three-byte highest", bytes({0xEF, 0xBF, 0xBF}), 3, 0xFFFF},
      {"four-byte lowest", bytes({0xF0, 0x90, 0x80, 0x80}), 4, 0x10000},
      {"grinning face", bytes({0xF0, 0x9F, 0x98, 0x80}), 4, 0x1F600},
      {"highest scalar", bytes({0xF4, 0x8F, 0xBF, 0xBF}), 4, 0x10FFFF},
      {"stray continuation", bytes({0x80}), -1, 0},
      {"overlong lead C0", bytes({0xC0, 0x80}), -1, 0},
      {"overlong lead C1", bytes({0xC1, 0xBF}), -1, 0},
      {"overlong three-byte", bytes({0xE0, 0x9F, 0xBF}), -1, 0},
      {"surrogate", bytes({0xED, 0xA0, 0x80}), -1, 0},
      {"overlong four-byte", bytes({0xF0, 0x8F, 0xBF, 0xBF}), -1, 0},
      {"above U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), -1, 0},
      {"lead F5", bytes({0xF5, 0x80, 0x80, 0x80}), -1, 0},
      {"lead FF", bytes({0xFF}), -1, 0},
      {"two-byte cut short", bytes({0xC3}), -1, 0},
      {"three-byte cut short", bytes({0xE4, 0xBD}), -1, 0},
      {"four-byte cut short", bytes({0xF0, 0x9F, 0x98}), -1, 0},
      {"bad third byte", bytes({0xE4, 0xBD, 0x41}), -1, 0},
      {"bad fourth byte", bytes({0xF0, 0x9F, 0x98, 0xC0}), -1, 0},
  };
  for (const ScalarCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes exact(c.in);  // exactly sized: a read past the end is an ASan error
    uint32_t scalar = 0xDEADBEEF;
    int32_t n = corvane::utf8_decode_scalar_one(exact.data(), static_cast<int32_t>(exact.size()), &scalar);
    EXPECT_EQ(n, c.len);
    EXPECT_EQ(scalar, c.len > 0 ? c.scalar : 0xDEADBEEF);  // nothing stored on failure
  }
}

// Every lead and second byte, with the third and fourth bytes drawn from the
// values around the continuation range, against the reference.
TEST(DecodeScalarOne, AgreesWithTheReferenceOnAllLeadsAndSecondBytes) {
  const uint8_t tails[] = {0x7F, 0x80, 0xBF, 0xC0};
  for (int b0 = 0; b0 < 256; ++b0) {
    for (int b1 = 0; b1 < 256; ++b1) {
      for (uint8_t b2 : tails) {
        for (uint8_t b3 : tails) {
          const uint8_t seq[4] = {static_cast<uint8_t>(b0), static_cast<uint8_t>(b1), b2, b3};
          const Reference ref = reference_decode(Bytes(seq, seq + 4));
          uint32_t scalar = 0;
          int32_t n = corvane::utf8_decode_scalar_one(seq, 4, &scalar);
          if (ref.first_bad == 0) {
            ASSERT_EQ(n, -1) << b0 << " " << b1 << " " << int{b2} << " " << int{b3};
          } else {
            ASSERT_GT(n, 0) << b0 << " " << b1 << " " << int{b2} << " " << int{b3};
            // The first n bytes alone decode to the reference's first scalar.
            const std::u16string first = reference_decode(Bytes(seq, seq + n)).lossy;
            char16_t units[2];
            size_t count = 1;
            if (scalar > 0xFFFF) {
              units[0] = static_cast<char16_t>(0xD800 + ((scalar - 0x10000) >> 10));
              units[1] = static_cast<char16_t>(0xDC00 + ((scalar - 0x10000) & 0x3FF));
              count = 2;
            } else {
              units[0] = static_cast<char16_t>(scalar);
            }
            ASSERT_EQ(std::u16string(units, count), first) << b0 << " " << b1;
          }
        }
      }
    }
  }
}

struct DecodeCase {
  const char* name;
  Bytes in;
  int32_t strict;               // result of the strict decoder
  std::u16string strict_units;  // units it wrote (before the error, if any)
  std::u16string lossy;
};

TEST(Decode, Table) {
  const std::u16string R = u"\uFFFD";
  const DecodeCase cases[] = {
      {"ni", bytes({0xE4, 0xBD, 0xA0}), 1, u"\u4F60", u"\u4F60"},
      {"pair", bytes({0xF0, 0x9F, 0x98, 0x80}), 2, u"\U0001F600", u"\U0001F600"},
      {"cut two-byte after A", bytes({0x41, 0xC3}), -2, u"A", u"A" + R},
      {"overlong NUL", bytes({0xC0, 0x80}), -1, u"", R + R},
      {"encoded surrogate", bytes({0xED, 0xA0, 0x80}), -1, u"", R + R + R},
      {"above U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), -1, u"", R + R + R + R},
      {"E0 then 80", bytes({0xE0, 0x80}), -1, u"", R + R},
      {"E0 A0 cut", bytes({0xE0, 0xA0}), -1, u"", R},
      {"F0 90 80 then A", bytes({0xF0, 0x90, 0x80, 0x41}), -1, u"", R + u"A"},
      {"FF FE", bytes({0xFF, 0xFE}), -1, u"", R + R},
      // The substitution examples of the Unicode Standard, chapter 3.
      {"maximal subparts",
       bytes({0x61, 0xF1, 0x80, 0x80, 0xE1, 0x80, 0xC2, 0x62, 0x80, 0x63, 0x80, 0xBF, 0x64}), -2, u"a",
       u"a" + R + R + R + u"b" + R + u"c" + R + R + u"d"},
      {"non-shortest forms", bytes({0xC0, 0xAF, 0xE0, 0x80, 0xBF, 0xF0, 0x81, 0x82, 0x41}), -1, u"",
       R + R + R + R + R + R + R + R + u"A"},
      {"surrogate forms", bytes({0xED, 0xA0, 0x80, 0xED, 0xBF, 0xBF, 0xED, 0xAF, 0x41}), -1, u"",
       R + R + R + R + R + R + R + R + u"A"},
      {"other ill-formed", bytes({0xF4, 0x91, 0x92, 0x93, 0xFF, 0x41, 0x80, 0xBF, 0x42}), -1, u"",
       R + R + R + R + R + u"A" + R + R + u"B"},
      {"truncated sequences", bytes({0xE1, 0x80, 0xE2, 0xF0, 0x91, 0x92, 0xF1, 0xBF, 0x41}), -1, u"",
       R + R + R + R + u"A"},
      // The same failures after an 8-byte ASCII word, to cross the fast path.
      {"after a word", bytes({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0xE1, 0x80, 0x41}), -10,
       u"abcdefghi", u"abcdefghi" + R + u"A"},
      {"four-byte cut at the end of a long run",
       bytes({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0xC3, 0xA9, 0xF0, 0x9F, 0x98}), -11, u"abcdefgh\u00E9",
       u"abcdefgh\u00E9" + R},
      {"mixed run",
       bytes({0xC3, 0xA9, 'x', 0xE4, 0xBD, 0xA0, 0xF0, 0x9F, 0x98, 0x80, 'y', 0xEF, 0xBF, 0xBF, 0xDF, 0xBF,
              'z'}),
       9, u"\u00E9x\u4F60\U0001F600y\uFFFF\u07FFz", u"\u00E9x\u4F60\U0001F600y\uFFFF\u07FFz"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded strict = run_strict(c.in, c.strict_units.size());
    EXPECT_EQ(strict.result, c.strict);
    EXPECT_EQ(strict.units, c.strict_units);
    const Decoded lossy = run_lossy(c.in, c.lossy.size());
    EXPECT_EQ(lossy.units, c.lossy);
    check_against_reference(c.in);
  }
}

TEST(Decode, EmptyAndNegativeLengthsGiveZero) {
  uint8_t src[1] = {0xFF};
  uint16_t dst[1] = {0x1234};
  EXPECT_EQ(corvane_utf8_decode_into_utf16(src, 0, 0, dst, 0), 0);
  EXPECT_EQ(corvane_utf8_decode_lossy_into_utf16(src, 0, 0, dst, 0), 0);
  EXPECT_EQ(corvane_utf16_len_from_utf8(src, 0, 0), 0);
  EXPECT_EQ(corvane_utf8_decode_into_utf16(src, 0, -1, dst, 0), 0);
  EXPECT_EQ(corvane_utf8_decode_lossy_into_utf16(src, 0, -5, dst, 0), 0);
  EXPECT_EQ(dst[0], 0x1234);
}

// Start offsets on both sides; nothing outside the ranges is read or written.
TEST(Decode, HonoursStartOffsetsAndTouchesNothingOutside) {
  const Bytes text = bytes({0xFF, 0xFF, 'a',  'b',  'c',  'd',  'e',  'f',  'g',  'h', 'i',
                            0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 0xE4, 0xBD, 0xA0, 0xE4});
  const std::u16string expect = u"abcdefghi\u00E9\U0001F600\u4F60";
  std::vector<uint16_t> dst(expect.size() + 6, 0xAAAA);
  // Range [2, 20): the surrounding 0xFF and the cut E4 lie outside it.
  int32_t n = corvane_utf8_decode_into_utf16(text.data(), 2, 18, dst.data(), 3);
  ASSERT_EQ(n, static_cast<int32_t>(expect.size()));
  EXPECT_EQ(std::u16string(dst.begin() + 3, dst.begin() + 3 + n), expect);
  for (size_t i : {size_t{0}, size_t{1}, size_t{2}, dst.size() - 3, dst.size() - 2, dst.size() - 1}) {
    EXPECT_EQ(dst[i], 0xAAAA) << i;
  }
  std::fill(dst.begin(), dst.end(), 0xAAAA);
  n = corvane_utf8_decode_lossy_into_utf16(text.data(), 2, 18, dst.data(), 3);
  ASSERT_EQ(n, static_cast<int32_t>(expect.size()));
  EXPECT_EQ(std::u16string(dst.begin() + 3, dst.begin() + 3 + n), expect);
  EXPECT_EQ(dst[2], 0xAAAA);
  EXPECT_EQ(dst[static_cast<size_t>(3 + n)], 0xAAAA);
  EXPECT_EQ(corvane_utf16_len_from_utf8(text.data(), 2, 18), static_cast<int64_t>(expect.size()));
}

TEST(Utf16Length, GreetingIs44Units) {
  const std::string greeting = "Hello from Corvane — 这份 exe 是在 Linux 上交叉编译的！";
  ASSERT_EQ(greeting.size(), 68u);
  EXPECT_EQ(corvane_utf16_len_from_utf8(reinterpret_cast<const uint8_t*>(greeting.data()), 0, 68), 44);
}

// The length function counts per byte without validating: 1 below 0x80,
// 0 for continuation bytes, 1 for C0..EF, 2 for F0..FF, whatever the order
// and at every alignment of the word-at-a-time loop.
TEST(Utf16Length, CountsEveryByteValueAtEveryAlignment) {
  for (int shift = 0; shift < 8; ++shift) {
    Bytes all(static_cast<size_t>(shift), 'x');
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<uint8_t>(b));
    // 128 ASCII + 48 (C0..EF) + 2 * 16 (F0..FF), plus the x's.
    EXPECT_EQ(corvane_utf16_len_from_utf8(all.data(), 0, static_cast<int32_t>(all.size())),
              128 + 48 + 32 + shift)
        << shift;
  }
}

TEST(Decode, AllocatesNothing) {
  corvane::testing::CountingAllocator alloc;
  const Bytes in = bytes({'a', 0xC3, 0xA9, 0xFF, 0xF0, 0x9F, 0x98, 0x80});
  uint16_t dst[8];
  corvane_utf8_decode_into_utf16(in.data(), 0, 8, dst, 0);
  corvane_utf8_decode_lossy_into_utf16(in.data(), 0, 8, dst, 0);
  corvane_utf16_len_from_utf8(in.data(), 0, 8);
  EXPECT_EQ(alloc.allocations(), 0u);
}

// ---- random and adversarial inputs ----------------------------------------

void append_scalar(Bytes& out, uint32_t v) {
  if (v < 0x80) {
    out.push_back(static_cast<uint8_t>(v));
  } else if (v < 0x800) {
    out.push_back(static_cast<uint8_t>(0xC0 | (v >> 6)));
    out.push_back(static_cast<uint8_t>(0x80 | (v & 0x3F)));
  } else if (v < 0x10000) {
    out.push_back(static_cast<uint8_t>(0xE0 | (v >> 12)));
    out.push_back(static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (v & 0x3F)));
  } else {
    out.push_back(static_cast<uint8_t>(0xF0 | (v >> 18)));
    out.push_back(static_cast<uint8_t>(0x80 | ((v >> 12) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (v & 0x3F)));
  }
}

// Inputs of four flavours: uniform bytes; bytes from the boundary values of
// the well-formed table; valid text (ASCII runs long enough to fill whole
// words, and scalars of every length) damaged at a few places; and valid
// text cut at a random point.
class InputMaker {
 public:
  explicit InputMaker(uint32_t seed) : rng_(seed) {}

  Bytes next(int flavour) {
    Bytes b;
    switch (flavour) {
      case 0: {
        const size_t n = pick(40);
        for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(rng_()));
        break;
      }
      case 1: {
        static const uint8_t edge[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                       0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                       0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFF};
        const size_t n = pick(40);
        for (size_t i = 0; i < n; ++i) b.push_back(edge[pick(sizeof edge)]);
        break;
      }
      default: {
        b = valid_text(pick(flavour == 2 ? 300 : 60));
        if (flavour == 2) {
          const size_t damage = 1 + pick(3);
          for (size_t i = 0; i < damage && !b.empty(); ++i) {
            const size_t at = pick(b.size());
            switch (pick(3)) {
              case 0:
                b[at] = static_cast<uint8_t>(rng_());
                break;
              case 1:
                b.erase(b.begin() + static_cast<long>(at));
                break;
              default:
                b.insert(b.begin() + static_cast<long>(at), static_cast<uint8_t>(0x80 | pick(64)));
            }
          }
        } else if (!b.empty()) {
          b.resize(pick(b.size() + 1));
        }
      }
    }
    return b;
  }

  Bytes valid_text(size_t scalars) {
    Bytes b;
    for (size_t i = 0; i < scalars; ++i) {
      switch (pick(6)) {
        case 0:
        case 1: {
          const size_t run = pick(20);
          for (size_t k = 0; k < run; ++k) b.push_back(static_cast<uint8_t>(0x20 + pick(0x5F)));
          break;
        }
        case 2:
          append_scalar(b, 0x80 + static_cast<uint32_t>(pick(0x780)));
          break;
        case 3: {
          uint32_t v = 0x800 + static_cast<uint32_t>(pick(0xF800));
          if (v >= 0xD800 && v <= 0xDFFF) v -= 0x800;
          append_scalar(b, v);
          break;
        }
        case 4:
          append_scalar(b, 0x10000 + static_cast<uint32_t>(pick(0x100000)));
          break;
        default: {
          static const uint32_t edge[] = {0x7F,   0x80,   0x7FF,  0x800,   0xD7FF,
                                          0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x10FFFF};
          append_scalar(b, edge[pick(std::size(edge))]);
        }
      }
    }
    return b;
  }

  size_t pick(size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng_() % n); }

 private:
  std::mt19937 rng_;
};

TEST(Decode, RandomAndAdversarialInputsMatchTheReference) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    std::printf("decode_test reference seed %u\n", seed);
    InputMaker maker(seed);
    for (int i = 0; i < 5000; ++i) {
      check_against_reference(maker.next(i % 4));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The lossy length counts exactly the units the lossy decoder writes, on
// the same random and damaged inputs.
TEST(Utf16LengthLossy, CountsWhatTheLossyDecoderWrites) {
  InputMaker maker(11);
  for (int i = 0; i < 20000; ++i) {
    const Bytes b = maker.next(i % 4);
    std::vector<uint16_t> out(b.size() + 1);
    const auto len = static_cast<int32_t>(b.size());
    const int32_t written = corvane_utf8_decode_lossy_into_utf16(b.data(), 0, len, out.data(), 0);
    ASSERT_EQ(corvane::utf::utf16_length_lossy(b.data(), len), written) << "input " << i;
  }
}

// Long valid texts decode identically with both decoders, the result is the
// length function's value, and the lossy decoder leaves no trace of damage
// beyond one substitution per maximal subpart.
TEST(Decode, LongValidTextsRoundTrip) {
  InputMaker maker(77);
  std::printf("decode_test long-text seed 77\n");
  for (int i = 0; i < 20; ++i) {
    const Bytes text = maker.valid_text(2000 + maker.pick(2000));
    check_against_reference(text);
  }
}

// The encoder on exactly sized destinations (its length function's count,
// which is exact for well-formed UTF-16): word stores never reach past it,
// and decoding gives the units back. Damaged texts fail at the first bad
// surrogate with the bytes before it written.
TEST(Encode, RoundTripsThroughTheDecoderOnExactBuffers) {
  std::printf("decode_test encode seed 5\n");
  InputMaker maker(5);
  for (int i = 0; i < 3000; ++i) {
    const Bytes utf8 = maker.valid_text(maker.pick(i % 10 == 0 ? 400 : 30));
    const Reference ref = reference_decode(utf8);
    std::u16string units = ref.lossy;
    long bad = -1;
    if (i % 3 == 2 && !units.empty()) {
      // A lone surrogate somewhere: high before a non-low, or a stray low.
      const size_t at = maker.pick(units.size());
      units[at] = (i & 4) != 0 ? u'\xDC00' : u'\xD800';
      if (at + 1 < units.size() && units[at] == u'\xD800' && units[at + 1] >= 0xDC00 &&
          units[at + 1] <= 0xDFFF) {
        units[at + 1] = u'x';
      }
      // The first surrogate that is not part of a pair.
      for (size_t k = 0; k < units.size(); ++k) {
        const char16_t u = units[k];
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
            units[k + 1] <= 0xDFFF) {
          ++k;
          continue;
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
          bad = static_cast<long>(k);
          break;
        }
      }
    }
    SCOPED_TRACE(i);
    const std::vector<uint16_t> src(units.begin(), units.end());
    const auto n = static_cast<int32_t>(src.size());
    const int64_t size = corvane_utf8_len_from_utf16(src.data(), 0, n);
    std::vector<uint8_t> dst(static_cast<size_t>(size));
    const int32_t r = corvane_utf8_encode_from_utf16(src.data(), 0, n, dst.data(), 0);
    if (bad < 0) {
      ASSERT_EQ(r, size);
      if (units == ref.lossy) {
        ASSERT_EQ(Bytes(dst.begin(), dst.end()), utf8);
      }
      // The damage may have made a pair: either way decoding gives it back.
      std::vector<uint16_t> back(src.size());
      ASSERT_EQ(corvane_utf8_decode_into_utf16(dst.data(), 0, r, back.data(), 0), n);
      ASSERT_EQ(back, src);
    } else {
      ASSERT_EQ(r, ~static_cast<int32_t>(bad));
      // What precedes the bad unit is written, and is exactly its encoding.
      const std::vector<uint16_t> prefix(src.begin(), src.begin() + bad);
      const int64_t prefix_size = corvane_utf8_len_from_utf16(prefix.data(), 0, static_cast<int32_t>(bad));
      std::vector<uint8_t> expect(static_cast<size_t>(prefix_size));
      ASSERT_EQ(corvane_utf8_encode_from_utf16(prefix.data(), 0, static_cast<int32_t>(bad), expect.data(), 0),
                prefix_size);
      ASSERT_TRUE(std::equal(expect.begin(), expect.end(), dst.begin()));
    }
  }
}

#if defined(CORVANE_HAVE_ICU)

std::u16string icu_lossy(const Bytes& in) {
  std::vector<UChar> dst(in.size() + 1);
  int32_t length = 0;
  int32_t subs = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(dst.data(), static_cast<int32_t>(dst.size()), &length,
                       reinterpret_cast<const char*>(in.data()), static_cast<int32_t>(in.size()), 0xFFFD,
                       &subs, &status);
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  return std::u16string(dst.begin(), dst.begin() + length);
}

TEST(DecodeIcu, LossyMatchesIcuSubstitution) {
  for (uint32_t seed = 101; seed <= 102; ++seed) {
    std::printf("decode_test ICU seed %u\n", seed);
    InputMaker maker(seed);
    for (int i = 0; i < 10000; ++i) {
      const Bytes in = maker.next(i % 4);
      SCOPED_TRACE(hex(in));
      const std::u16string icu = icu_lossy(in);
      const Decoded ours = run_lossy(in, icu.size());
      ASSERT_EQ(ours.units, icu);
      // Where ICU substituted nothing the strict decoder must succeed with
      // the same units; otherwise it must fail where the reference does.
      const Reference ref = reference_decode(in);
      ASSERT_EQ(ref.lossy, icu);
      const Decoded strict = run_strict(in, ref.units_before_bad);
      if (ref.first_bad < 0) {
        ASSERT_EQ(strict.units, icu);
      } else {
        ASSERT_EQ(strict.result, ~static_cast<int32_t>(ref.first_bad));
      }
    }
  }
}

TEST(DecodeIcu, EveryTwoAndThreeByteCombinationMatchesIcu) {
  for (int b0 = 0x80; b0 < 0x100; ++b0) {
    for (int b1 = 0; b1 < 0x100; ++b1) {
      for (int b2 : {0x41, 0x80, 0x9F, 0xA0, 0xBF, 0xC0}) {
        const Bytes in = {static_cast<uint8_t>(b0), static_cast<uint8_t>(b1), static_cast<uint8_t>(b2)};
        ASSERT_EQ(run_lossy(in, in.size()).units, icu_lossy(in)) << hex(in);
        const Bytes two(in.begin(), in.begin() + 2);
        ASSERT_EQ(run_lossy(two, 2).units, icu_lossy(two)) << hex(two);
      }
    }
  }
}

#endif  // CORVANE_HAVE_ICU

}  // namespace
