// Int::to_string.inner and its digit counters and writers.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "core.h"
#include "corvane.h"
#include "tests/support/fake_host.h"
#include "tests/support/graph_objects.h"

using corvane::testing::block_of;
using corvane::testing::CountingAllocator;
using corvane::testing::JunkFill;
using corvane::testing::rc_bits;

namespace {

// A readable name for the mangled function under test, with the arguments passed on unchanged.
uint16_t* to_string(int32_t value, int32_t radix) {
  return _Q0MPC13int3Int18to__string_2einner(value, radix);
}

// Takes the length from the header, not from the terminator, so a wrong length shows up as missing
// or extra characters.
std::string ascii_of(const uint16_t* s) {
  std::string out;
  for (uint32_t i = 0; i < corvane_header_of(s)->meta; ++i) {
    // Units outside ASCII become '?' instead of being truncated. A junk unit such as 0x0131 would
    // otherwise be cut to 0x31 and pass for the digit 1.
    out += s[i] < 0x80 ? static_cast<char>(s[i]) : '?';
  }
  return out;
}

// Plain reference: repeated division of the 64-bit magnitude.
std::string digits_of(uint64_t m, int32_t radix) {
  std::string digits;
  // The body runs before the test, so magnitude 0 gives "0" and not an empty string. For 255 in
  // radix 16, 255 % 16 = 15 puts down "f", 255 / 16 = 15 puts another "f" in front, and the next
  // quotient is 0: "ff".
  do {
    digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[m % static_cast<uint64_t>(radix)]);
    m /= static_cast<uint64_t>(radix);
  } while (m != 0);
  return digits;
}

// Works out the sign and the digits apart: -255 in radix 16 becomes "-" plus the digits of 255,
// "-ff".
std::string reference(int32_t value, int32_t radix) {
  const bool negative = value < 0;
  // Widened to 64 bits before the sign changes, because the magnitude of INT32_MIN, 2147483648,
  // does not fit in int32_t.
  const std::string digits = digits_of(
      static_cast<uint64_t>(negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value)), radix);
  return negative ? "-" + digits : digits;
}

// Checks fixed results together with the shape of the string: one allocation, exact size,
// terminator and a count of 1. The allocator and the junk fill are created afresh per case, so the
// counts belong to a single conversion.
TEST(ToString, Table) {
  struct Case {
    int32_t value, radix;
    const char* text;
  } cases[] = {
      {1335323, 10, "1335323"},
      {9227465, 10, "9227465"},
      {INT32_MIN, 10, "-2147483648"},
      {INT32_MIN, 16, "-80000000"},
      {INT32_MIN, 2, "-10000000000000000000000000000000"},
      {INT32_MAX, 10, "2147483647"},
      {INT32_MAX, 16, "7fffffff"},
      {INT32_MAX, 36, "zik0zj"},
      {-255, 16, "-ff"},
      {35, 36, "z"},
      {8, 8, "10"},
      {5, 3, "12"},
      {10000, 10, "10000"},
      {100000, 10, "100000"},
      {123456789, 10, "123456789"},
      {-1, 10, "-1"},
      {9, 10, "9"},
      {10, 10, "10"},
      {99, 10, "99"},
      {-100, 10, "-100"},
      {15, 16, "f"},
      {16, 16, "10"},
      {0x1234567, 16, "1234567"},
      {-0xABC, 16, "-abc"},
      {1023, 32, "vv"},
      {-64, 4, "-1000"},
      {12345, 7, "50664"},
      {1, 2, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << " radix " << c.radix);
    CountingAllocator alloc;
    JunkFill junk;
    uint16_t* s = to_string(c.value, c.radix);
    EXPECT_EQ(ascii_of(s), c.text);
    const size_t len = std::char_traits<char>::length(c.text);
    ASSERT_EQ(alloc.allocations(), 1u);
    // An 8-byte header, then two bytes per unit including the terminator. "-ff" has 3 units, so
    // the block is 8 + 2 * 4 = 16 bytes.
    EXPECT_EQ(alloc.size_of(block_of(s)), 8 + 2 * (len + 1)) << "one exact-length string";
    EXPECT_EQ(s[len], 0);
    EXPECT_EQ(corvane_count_of(s), 1);
    corvane_decref(s);
  }
}

// Zero takes no allocation: every radix returns the same object, so callers get a static they may
// release like any other string.
TEST(ToString, ZeroIsTheSameStaticInEveryRadix) {
  CountingAllocator alloc;
  const uint16_t* first = to_string(0, 2);
  for (int32_t radix = 2; radix <= 36; ++radix) {
    SCOPED_TRACE(radix);
    uint16_t* s = to_string(0, radix);
    EXPECT_EQ(s, first);
    EXPECT_EQ(ascii_of(s), "0");
    // The rc word of a static scalar array, -31 as a signed number. As the object is shared by all
    // rounds, this also shows that the release in the round before left the word alone.
    EXPECT_EQ(rc_bits(s), 0xFFFFFFE1u);
    corvane_decref(s);
  }
  EXPECT_EQ(alloc.allocations(), 0u);
}

// Every radix against the reference, on boundary values and fixed-seed
// random ones.
TEST(ToString, AgreesWithAPlainReference) {
  // A fixed seed makes a failing value come back on the next run; it is printed so that the log
  // names it.
  const uint32_t seed = 20240611;
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  std::vector<int32_t> values = {
      1,  -1,  2,   7,   9,    10,    11,    15,        16,         17,        35,        36,           37,
      99, 100, 255, 256, 9999, 10000, 99999, 999999999, 1000000000, INT32_MAX, INT32_MIN, INT32_MIN + 1};
  for (int i = 0; i < 300; ++i) {
    // Picks a bit length from 1 to 32 and shifts the random word down to it. Unshifted words would
    // nearly all have close to the maximum number of digits, and short results would hardly be
    // tried.
    const int bits = static_cast<int>(rng() % 32) + 1;
    values.push_back(static_cast<int32_t>(rng() >> (32 - bits)) * (i % 2 ? -1 : 1));
  }
  for (int32_t radix = 2; radix <= 36; ++radix) {
    for (int32_t v : values) {
      // The shift can leave 0, which is the shared static and has its own test above.
      if (v == 0) continue;
      uint16_t* s = to_string(v, radix);
      ASSERT_EQ(ascii_of(s), reference(v, radix)) << v << " radix " << radix;
      corvane_decref(s);
    }
  }
}

// Each radix at every power boundary (radix^k - 1, radix^k, radix^k + 1,
// both signs), on fresh blocks filled with junk: a unit the writers leave
// unwritten, or a store past either end of the digits, shows up.
TEST(ToString, EveryRadixAtEveryPowerBoundaryOnJunkFilledBlocks) {
  for (int32_t radix = 2; radix <= 36; ++radix) {
    std::vector<int64_t> values = {1, INT32_MAX, INT32_MIN, INT32_MIN + 1};
    // The power is kept in 64 bits so that the last multiplication can pass INT32_MAX and end the
    // loop. Radix 10 runs from 10 to 1000000000, and the next power, 10000000000, stops it.
    for (int64_t p = radix; p <= INT32_MAX; p *= radix) {
      // The digit count changes between p - 1 and p: in radix 10, 99 needs two digits and 100
      // needs three. A count that is off by one fails on one side of that step.
      for (int64_t v : {p - 1, p, p + 1}) {
        if (v <= INT32_MAX) values.insert(values.end(), {v, -v});
      }
    }
    for (int64_t v : values) {
      const auto value = static_cast<int32_t>(v);
      SCOPED_TRACE(::testing::Message() << value << " radix " << radix);
      CountingAllocator alloc;
      JunkFill junk;
      uint16_t* s = to_string(value, radix);
      const std::string want = reference(value, radix);
      ASSERT_EQ(ascii_of(s), want);
      // An exact size matters as much as the text: a count one too high would leave an unused
      // unit, one too low would push the terminator out of the block.
      ASSERT_EQ(alloc.size_of(block_of(s)), 8 + 2 * (want.size() + 1));
      ASSERT_EQ(s[want.size()], 0);
      corvane_decref(s);
    }
  }
}

TEST(Counters, DigitCountsAtTheirBoundaries) {
  struct Case {
    uint32_t m;
    int32_t dec, hex;
  } cases[] = {
      {0, 1, 1},
      {9, 1, 1},
      {10, 2, 1},
      {15, 2, 1},
      {16, 2, 2},
      {99, 2, 2},
      {100, 3, 2},
      {999, 3, 3},
      {1000, 4, 3},
      {9999, 4, 4},
      {10000, 5, 4},
      {99999, 5, 5},
      {100000, 6, 5},
      {999999, 6, 5},
      {1000000, 7, 5},
      {9999999, 7, 6},
      {10000000, 8, 6},
      {99999999, 8, 7},
      {100000000, 9, 7},
      {999999999, 9, 8},
      {1000000000, 10, 8},
      {2147483648u, 10, 8},
      {4294967295u, 10, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m);
    // The decimal counter is not asked about 0 here, while the hexadecimal and general counters
    // are, and both answer one digit.
    if (c.m != 0) {
      EXPECT_EQ(_Q0FPB12dec__count32(c.m), c.dec);
    }
    EXPECT_EQ(_Q0FPB12hex__count32(c.m), c.hex);
    EXPECT_EQ(_Q0FPB14radix__count32(c.m, 10), c.dec);
    EXPECT_EQ(_Q0FPB14radix__count32(c.m, 16), c.hex);
  }
  EXPECT_EQ(_Q0FPB14radix__count32(0, 7), 1);
  // The longest result of all: 4294967295 is 32 one bits, so radix 2 needs 32 digits.
  EXPECT_EQ(_Q0FPB14radix__count32(4294967295u, 2), 32);
  EXPECT_EQ(_Q0FPB14radix__count32(35, 36), 1);
  EXPECT_EQ(_Q0FPB14radix__count32(36, 36), 2);
}

// The count is the number of divisions by the radix that bring the
// magnitude to 0: checked against that definition at every power of every
// radix, one below and one above it, and at the largest magnitude.
TEST(Counters, RadixCountIsTheNumberOfDivisionsAtEveryPowerBoundary) {
  // Dividing before testing counts 0 as one digit, as the counter must. For 36 in radix 36 the
  // quotients are 1 and 0, which gives 2.
  auto divisions = [](uint32_t m, uint32_t radix) {
    int32_t n = 0;
    do {
      m /= radix;
      ++n;
    } while (m != 0);
    return n;
  };
  for (uint32_t radix = 2; radix <= 36; ++radix) {
    std::vector<uint32_t> magnitudes = {0, 1, 4294967295u, 4294967294u, 2147483648u};
    // In 32 bits the power 2147483648 doubled would wrap to 0 and the loop would not end; in 64
    // bits it becomes 4294967296 and passes the bound.
    for (uint64_t p = radix; p <= 0xFFFFFFFFu; p *= radix) {
      magnitudes.push_back(static_cast<uint32_t>(p - 1));
      magnitudes.push_back(static_cast<uint32_t>(p));
      if (p < 0xFFFFFFFFu) magnitudes.push_back(static_cast<uint32_t>(p + 1));
    }
    for (uint32_t m : magnitudes) {
      ASSERT_EQ(_Q0FPB14radix__count32(m, radix), divisions(m, radix)) << m << " radix " << radix;
    }
  }
}

// The writers touch exactly [start, total): the units around stay as they were.
TEST(Writers, FillExactlyTheirRange) {
  uint16_t buf[16];
  std::fill(std::begin(buf), std::end(buf), 0x2A);
  // The arguments after the value are the first digit's index and the end index. Seven digits from
  // index 2 to 9 leave two stars in front and the rest of the buffer untouched.
  _Q0FPB20int__to__string__dec(buf, 1234567, 2, 9);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buf), 11), u"**1234567**");
  std::fill(std::begin(buf), std::end(buf), 0x2A);
  _Q0FPB20int__to__string__hex(buf, 0xABCDE, 1, 6);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buf), 8), u"*abcde**");
  std::fill(std::begin(buf), std::end(buf), 0x2A);
  _Q0FPB24int__to__string__generic(buf, 5, 1, 4, 2);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buf), 6), u"*101**");
  std::fill(std::begin(buf), std::end(buf), 0x2A);
  // 100 is 2 * 49 + 0 * 7 + 2, so radix 7 gives "202", with a zero in the middle that must be
  // written and not skipped.
  _Q0FPB24int__to__string__generic(buf, 100, 0, 3, 7);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buf), 4), u"202*");
}

// The table writers (pairs, nibble words) at every length they handle: each
// bit length in radix 2 and each nibble count in radix 16, at digit start 0
// and 1, write the digits and nothing on either side.
TEST(Writers, TableWritersStayInTheirRangeAtEveryLength) {
  for (uint32_t bits = 1; bits <= 32; ++bits) {
    // The top bit is forced so the value has exactly the wanted length, and the masked pattern
    // mixes the bits below. For 4 bits this is 8 | 2 = 10: "1010" in radix 2, and the single digit
    // "a" in radix 16.
    const uint32_t m =
        bits == 32 ? 0xB5A5C3E1u : (1u << (bits - 1)) | (0x5A5A5A5Au & ((1u << (bits - 1)) - 1));
    for (uint32_t radix : {2u, 16u}) {
      const int32_t count = radix == 2 ? _Q0FPB14radix__count32(m, 2) : _Q0FPB12hex__count32(m);
      for (int32_t start = 0; start <= 1; ++start) {
        SCOPED_TRACE(::testing::Message() << m << " radix " << radix << " start " << start);
        uint16_t buf[40];
        std::fill(std::begin(buf), std::end(buf), 0x2A);
        if (radix == 2) {
          // Starting one unit into the buffer leaves a guard in front even when start is 0: a
          // store at index -1 lands in buf[0] and is seen.
          _Q0FPB24int__to__string__generic(buf + 1, m, start, start + count, radix);
        } else {
          _Q0FPB20int__to__string__hex(buf + 1, m, start, start + count);
        }
        std::string got;
        for (uint16_t u : buf) got += static_cast<char>(u);
        const std::string want =
            std::string(1 + static_cast<size_t>(start), '*') + digits_of(m, static_cast<int32_t>(radix));
        // Compares the whole buffer, not only the digits. The longest case takes 1 + 1 + 32 = 34
        // units, so at least 6 stars remain behind the digits.
        EXPECT_EQ(got, want + std::string(40 - want.size(), '*'));
      }
    }
  }
}

// Covers radixes just outside both ends, zero and negative ones. The cases with value 0 show that
// the radix is checked even where a valid radix would return the shared "0".
TEST(ToStringDeath, InvalidRadixPrintsTheMessageAndEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int32_t value, radix;
  } cases[] = {{5, 1}, {5, 37}, {0, 1}, {0, 37}, {-7, 0}, {1, -10}, {1, INT32_MIN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << " radix " << c.radix);
    EXPECT_DEATH(to_string(c.value, c.radix), "radix must be between 2 and 36");
  }
}

}  // namespace
