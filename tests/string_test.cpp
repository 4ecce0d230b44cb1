// Strings and bytes: block shapes, makers, concatenation, slicing, byte
// copies and equality.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "corvane.h"
#include "tests/support/fake_host.h"
#include "tests/support/graph_objects.h"
#include "tests/support/objects.h"
#include "tests/support/panic.h"

using corvane::testing::block_of;
using corvane::testing::count;
using corvane::testing::CountingAllocator;
using corvane::testing::JunkFill;
using corvane::testing::OwnedString;
using corvane::testing::PanicTrap;
using corvane::testing::rc_bits;
using corvane::testing::set_count;
using corvane::testing::was_freed;

namespace {

// The word of a static string is 0xFFFFFFE1, static with kind 1, which counting leaves alone; so
// the tests pass these literals as operands and never release them.
CORVANE_STATIC_STRING(lit_abc, 3, 'a', 'b', 'c');
CORVANE_STATIC_STRING(lit_empty, 0, 0);

// A string header with a few units: enough for operations that read only
// lengths before they panic.
struct alignas(8) Fake {
  // Tests put lengths as large as 0x7FFFFFFF in meta, far beyond the four units, so the code under
  // test must panic before it copies anything.
  corvane_header h;
  uint16_t units[4];
};

// The length comes from the header's meta and not from a terminator, so a wrong length shows in
// the text, while terminators need checks of their own.
std::u16string text_of(const uint16_t* s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s), corvane_header_of(s)->meta);
}

uint16_t* new_string(const std::u16string& text) {
  uint16_t* s = corvane_make_string_raw(static_cast<int32_t>(text.size()));
  std::memcpy(s, text.data(), 2 * text.size());
  return s;
}

uint8_t* new_bytes(const std::vector<uint8_t>& data) {
  uint8_t* b = corvane_make_bytes_raw(static_cast<int32_t>(data.size()));
  std::memcpy(b, data.data(), data.size());
  return b;
}

// Shifts 0 and 1 leave room for one more element after the data, shifts 2 and 3 do not: 5 units
// take 8 + 2 * 6 = 20 bytes, 4 elements at shift 1 take 8 + 8 + 2 = 18, and 4 at shift 3 take 8 +
// 32 = 40. The word 0x21 is count 1 with kind 1; a kind of 6 is cut to 6 & 3 = 2, giving 0x22.
TEST(MallocArray, BlockSizesHeaderAndTerminators) {
  struct Case {
    const char* name;
    std::function<void*()> make;
    size_t block;
    uint32_t rc, meta;
    int terminator_bytes;  // 0: none to check, else width of the zero slot
  } cases[] = {
      {"string_raw(0)", [] { return corvane_make_string_raw(0); }, 10, 0x21, 0, 2},
      {"bytes_raw(0)", [] { return corvane_make_bytes_raw(0); }, 9, 0x21, 0, 1},
      {"string_raw(5)", [] { return corvane_make_string_raw(5); }, 20, 0x21, 5, 2},
      {"bytes_raw(5)", [] { return corvane_make_bytes_raw(5); }, 14, 0x21, 5, 1},
      {"malloc_array(1,2,0)", [] { return corvane_malloc_array(1, 2, 0); }, 8, 0x21, 0, 0},
      {"malloc_array(1,3,4)", [] { return corvane_malloc_array(1, 3, 4); }, 40, 0x21, 4, 0},
      {"malloc_array(1,1,4)", [] { return corvane_malloc_array(1, 1, 4); }, 18, 0x21, 4, 0},
      {"malloc_array(1,0,4)", [] { return corvane_malloc_array(1, 0, 4); }, 13, 0x21, 4, 0},
      {"malloc_array(6,3,1): kind & 3", [] { return corvane_malloc_array(6, 3, 1); }, 16, 0x22, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingAllocator alloc;
    JunkFill junk;
    void* obj = c.make();
    ASSERT_EQ(alloc.allocations(), 1u);
    EXPECT_EQ(alloc.size_of(block_of(obj)), c.block);
    EXPECT_EQ(rc_bits(obj), c.rc);
    EXPECT_EQ(corvane_header_of(obj)->meta, c.meta);
    // For 5 units the bytes at offsets 10 and 11 must be 0. With a width of 0 the loop does not
    // run, which also covers the malloc_array rows whose blocks include a slot that is not
    // checked.
    const char* end = static_cast<const char*>(obj) + c.meta * static_cast<uint32_t>(c.terminator_bytes);
    for (int i = 0; i < c.terminator_bytes; ++i) EXPECT_EQ(end[i], 0) << "terminator byte " << i;
    corvane_free_raw(block_of(obj));
  }
}

TEST(MallocArray, FailedAllocationPanicsInsteadOfWritingThroughNull) {
  CountingAllocator alloc;
  PanicTrap trap;
  // An armed failure applies to one request, so it is set again before the second call. Failed
  // requests are not counted, which is why allocations() ends at 0.
  alloc.fail_allocation(1);
  EXPECT_TRUE(trap.panics([] { corvane_make_string(3, 0); }));
  alloc.fail_allocation(1);
  EXPECT_TRUE(trap.panics([] { corvane_malloc_array(1, 3, 2); }));
  EXPECT_EQ(alloc.allocations(), 0u);
}

// The shift must be 0 to 3 and the length must not be negative. No allocation is counted at the
// end, so the checks have to come before the request for memory.
TEST(MallocArray, NegativeLengthOrBadShiftPanicsWithoutAllocating) {
  struct Case {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"malloc_array len -1", [] { corvane_malloc_array(1, 1, -1); }},
      {"malloc_array shift 4", [] { corvane_malloc_array(1, 4, 1); }},
      {"malloc_array shift -1", [] { corvane_malloc_array(1, -1, 1); }},
      {"make_string_raw(-1)", [] { corvane_make_string_raw(-1); }},
      {"make_string(-5, 0)", [] { corvane_make_string(-5, 0); }},
      {"make_bytes_raw(INT_MIN)", [] { corvane_make_bytes_raw(INT32_MIN); }},
      {"make_bytes(-1, 7)", [] { corvane_make_bytes(-1, 7); }},
  };
  CountingAllocator alloc;
  PanicTrap trap;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(trap.panics(c.call));
  }
  EXPECT_EQ(alloc.allocations(), 0u);
}

TEST(MallocArray, NegativeLengthEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_PANIC(corvane_make_string_raw(-1));
}

TEST(Makers, FillWithTheLowBitsOfTheValueAndTerminate) {
  CountingAllocator alloc;
  JunkFill junk;
  // The value is cut to the width of the element: 0x12345 gives units of 0x2345, -1 gives 0xFFFF,
  // and further down 0x1FF gives bytes of 0xFF.
  struct Case {
    int32_t len, value;
    char16_t unit;
  } cases[] = {{3, 0x12345, 0x2345}, {5, 0, 0}, {4, 0x4141, 0x4141}, {2, -1, 0xFFFF}, {7, 0x20, 0x20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    uint16_t* t = corvane_make_string(c.len, c.value);
    EXPECT_EQ(text_of(t), std::u16string(static_cast<size_t>(c.len), c.unit));
    EXPECT_EQ(t[c.len], 0);
    corvane_decref(t);
  }
  uint16_t* s = corvane_make_string(3, 0x12345);
  uint8_t* b = corvane_make_bytes(4, 0x1FF);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(b[i], 0xFF);
  EXPECT_EQ(b[4], 0);
  uint16_t* e = corvane_make_string(0, 'x');
  EXPECT_EQ(e[0], 0);
  corvane_decref(s);
  corvane_decref(b);
  corvane_decref(e);
}

TEST(Makers, LengthZeroIsANewObjectEachTime) {
  CountingAllocator alloc;
  uint16_t* a = corvane_make_string_raw(0);
  uint16_t* b = corvane_make_string_raw(0);
  EXPECT_NE(a, b);
  EXPECT_EQ(count(a), 1);
  corvane_decref(a);
  corvane_decref(b);
  EXPECT_EQ(alloc.allocations(), 2u);
}

TEST(AddString, ConcatenatesIntoANewStringAndBorrowsBoth) {
  struct Case {
    const char* name;
    std::u16string a, b;
  } cases[] = {
      {"both empty", u"", u""},
      {"empty left", u"", u"xyz"},
      {"empty right", u"xyz", u""},
      {"mixed units", u"fib(20..29) \u4E4B\u548C = ", u"1335323"},
      {"surrogates kept as units", u"\xD83D", u"\xDE00!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingAllocator alloc;
    JunkFill junk;
    uint16_t* a = new_string(c.a);
    uint16_t* b = new_string(c.b);
    uint16_t* r = corvane_add_string(a, b);
    // The result is a new object even when one side is empty, and both operands keep their counts,
    // so there are three strings to release below.
    EXPECT_NE(r, a);
    EXPECT_NE(r, b);
    EXPECT_EQ(text_of(r), c.a + c.b);
    EXPECT_EQ(r[c.a.size() + c.b.size()], 0);
    EXPECT_EQ(alloc.size_of(block_of(r)), 8 + 2 * (c.a.size() + c.b.size() + 1));
    EXPECT_EQ(count(a), 1);
    EXPECT_EQ(count(b), 1);
    EXPECT_EQ(count(r), 1);
    corvane_decref(a);
    corvane_decref(b);
    corvane_decref(r);
  }
}

TEST(AddString, StaticOperandsStayUntouched) {
  uint16_t* r = corvane_add_string(CORVANE_STRING_PAYLOAD(lit_abc), CORVANE_STRING_PAYLOAD(lit_empty));
  EXPECT_EQ(text_of(r), u"abc");
  EXPECT_EQ(rc_bits(CORVANE_STRING_PAYLOAD(lit_abc)), 0xFFFFFFE1u);
  corvane_decref(r);
}

// Only the headers are read before the length check, so headers alone do.
TEST(AddString, TotalLengthBeyondInt32MaxPanicsBeforeAllocating) {
  // Each pair adds up to 2^31, one more than INT32_MAX. Neither length is out of range by itself,
  // and a sum taken in int32_t would overflow.
  struct Case {
    const char* name;
    uint32_t n, m;
  } cases[] = {
      {"max + 1", 0x7FFFFFFF, 1}, {"2^30 + 2^30", 0x40000000, 0x40000000}, {"1 + max", 1, 0x7FFFFFFF}};
  CountingAllocator alloc;
  PanicTrap trap;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Static, so that the lambda can name them without a capture; both headers are written anew
    // for each case.
    static Fake a, b;
    a.h = {CORVANE_RC_ONE | CORVANE_KIND_SCALAR_ARRAY, c.n};
    b.h = {CORVANE_RC_ONE | CORVANE_KIND_SCALAR_ARRAY, c.m};
    EXPECT_TRUE(trap.panics([] { corvane_add_string(a.units, b.units); }));
  }
  EXPECT_EQ(alloc.allocations(), 0u);
}

TEST(JoinStrings, OneAllocationHoldsEveryPartInOrderAndThePartsAreBorrowed) {
  struct Case {
    const char* name;
    std::vector<std::u16string> parts;
  } cases[] = {
      {"no parts", {}},
      {"one part", {u"abc"}},
      {"number, comma, number", {u"1234567", u",", u"8641969"}},
      {"empty parts among others", {u"", u"x", u"", u"yz", u""}},
      {"only empty parts", {u"", u""}},
      {"wide units", {u"\u4E4B\u548C", u" = ", u"\xD83D\xDE00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint16_t*> parts;
    std::u16string expected;
    for (const std::u16string& t : c.parts) {
      parts.push_back(new_string(t));
      expected += t;
    }
    CountingAllocator alloc;
    JunkFill junk;
    // With no parts, data() may be null, so a count of 0 must give a new empty string without the
    // array being read.
    uint16_t* r = corvane_join_strings(static_cast<int32_t>(parts.size()), parts.data());
    EXPECT_EQ(alloc.allocations(), 1u);
    EXPECT_EQ(text_of(r), expected);
    EXPECT_EQ(r[expected.size()], 0);
    EXPECT_EQ(alloc.size_of(block_of(r)), 8 + 2 * (expected.size() + 1));
    EXPECT_EQ(rc_bits(r), static_cast<uint32_t>(CORVANE_RC_ONE | CORVANE_KIND_SCALAR_ARRAY));
    corvane_decref(r);
    for (uint16_t* part : parts) {
      EXPECT_EQ(count(part), 1);
      corvane_decref(part);
    }
  }
}

// Every operand length from 0 to 40 units, each unit distinct, so a short
// copy that lands one unit off, or writes past its operand, shows.
TEST(JoinStrings, AndAddStringCopyEveryShortLengthExactly) {
  for (uint32_t n = 0; n <= 40; ++n) {
    for (uint32_t m : {0u, 1u, 3u, 7u, 8u, 16u, 17u}) {
      SCOPED_TRACE(std::to_string(n) + " + " + std::to_string(m));
      std::u16string x, y;
      // The units of x run from 0x100 to at most 0x127 and those of y from 0x200 to at most 0x210,
      // so a unit from the wrong part or the wrong place differs from the expected one.
      for (uint32_t i = 0; i < n; ++i) x += static_cast<char16_t>(0x100 + i);
      for (uint32_t i = 0; i < m; ++i) y += static_cast<char16_t>(0x200 + i);
      uint16_t* parts[] = {new_string(x), new_string(y), new_string(x)};
      JunkFill junk;
      uint16_t* joined = corvane_join_strings(3, parts);
      uint16_t* added = corvane_add_string(parts[0], parts[1]);
      EXPECT_EQ(text_of(joined), x + y + x);
      EXPECT_EQ(joined[2 * n + m], 0);
      EXPECT_EQ(text_of(added), x + y);
      EXPECT_EQ(added[n + m], 0);
      for (uint16_t* s : {joined, added, parts[0], parts[1], parts[2]}) corvane_decref(s);
    }
  }
}

TEST(JoinStrings, StaticAndRepeatedPartsStayUntouched) {
  uint16_t* shared = new_string(u"-");
  // The same pointer appears twice among the parts. They are only borrowed, so shared keeps its
  // count of 1 and needs a single decref at the end.
  uint16_t* parts[] = {CORVANE_STRING_PAYLOAD(lit_abc), shared, CORVANE_STRING_PAYLOAD(lit_empty), shared,
                       CORVANE_STRING_PAYLOAD(lit_abc)};
  uint16_t* r = corvane_join_strings(5, parts);
  EXPECT_EQ(text_of(r), u"abc--abc");
  EXPECT_EQ(rc_bits(CORVANE_STRING_PAYLOAD(lit_abc)), 0xFFFFFFE1u);
  EXPECT_EQ(count(shared), 1);
  corvane_decref(r);
  corvane_decref(shared);
}

TEST(JoinStrings, NegativeCountOrTotalBeyondInt32MaxPanicsBeforeAllocating) {
  static Fake big, one;
  // Two parts of 2^30 units total 2^31, one past INT32_MAX; the third part brings the other case
  // to 2^31 + 1. A count of -1 is refused even though the array itself is valid.
  big.h = {CORVANE_RC_ONE | CORVANE_KIND_SCALAR_ARRAY, 0x40000000};
  one.h = {CORVANE_RC_ONE | CORVANE_KIND_SCALAR_ARRAY, 1};
  static uint16_t* two_halves[] = {big.units, big.units};
  static uint16_t* max_plus_one[] = {big.units, big.units, one.units};
  CountingAllocator alloc;
  PanicTrap trap;
  EXPECT_TRUE(trap.panics([] { corvane_join_strings(-1, two_halves); }));
  EXPECT_TRUE(trap.panics([] { corvane_join_strings(2, two_halves); }));
  EXPECT_TRUE(trap.panics([] { corvane_join_strings(3, max_plus_one); }));
  EXPECT_EQ(alloc.allocations(), 0u);
}

// How the left operand is treated, by its count and recording.
TEST(AppendString, GrowsAnOnlyCountInPlaceAndCopiesOtherwise) {
  struct Case {
    const char* name;
    int32_t count;  // of a when passed; the caller's count is one of them
    bool in_root;
    bool grown;  // a's block reused (possibly moved by the allocator)
  } cases[] = {
      {"only count", 1, false, true},
      {"shared", 2, false, false},
      {"only count, recorded as a root", 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingAllocator alloc;
    uint16_t* a = new_string(u"1234567");
    uint16_t* b = new_string(u",89");
    set_count(a, c.count);
    // Only the bit is set here; the object is not put in the root buffer, so the test has to undo
    // this by hand below.
    if (c.in_root) corvane_header_of(a)->rc |= CORVANE_RC_IN_ROOT;
    alloc.reset_counts();
    uint16_t* r = corvane_append_string(a, b);
    EXPECT_EQ(text_of(r), u"1234567,89");
    EXPECT_EQ(r[10], 0);
    EXPECT_EQ(count(r), 1);
    EXPECT_EQ(count(b), 1);
    // Growing in place is one realloc of a's block; the other cases take one new block instead. A
    // second owner would see its text change under it, and a root buffer entry would be left with
    // the old address if the realloc moved the block, so both rule out growing.
    EXPECT_EQ(alloc.allocations(), c.grown ? 0u : 1u);
    EXPECT_EQ(alloc.reallocs(), c.grown ? 1u : 0u);
    // Grown: 1.5 times a's 24-byte block (more than the 30 bytes needed);
    // a new string has the exact size.
    EXPECT_EQ(alloc.size_of(block_of(r)), c.grown ? 36u : 8 + 2 * 11u);
    EXPECT_EQ(alloc.frees(), 0u);  // nothing of a is lost: grown, or kept for its owners
    if (!c.grown) {
      EXPECT_NE(r, a);
      EXPECT_EQ(text_of(a), u"1234567");
      // The call uses up the caller's count of a: 2 goes to 1, and 1 goes to 0. At 0 the recorded
      // object is still not freed, because its in-root bit is set.
      EXPECT_EQ(count(a), c.count - 1);
      if (c.in_root) {
        EXPECT_NE(corvane_header_of(a)->rc & CORVANE_RC_IN_ROOT, 0);
        // A decref at count 0 changes nothing, and a set in-root bit would hold the block back for
        // the collector. Clearing the bit and restoring count 1 lets the decref below free it.
        corvane_header_of(a)->rc &= ~CORVANE_RC_IN_ROOT;
        set_count(a, 1);
      }
      corvane_decref(a);
    }
    corvane_decref(r);
    corvane_decref(b);
  }
}

TEST(AppendString, EmptyRightOperandReturnsTheLeftOneUnchanged) {
  uint16_t* a = new_string(u"abc");
  CountingAllocator alloc;
  // The count passed in comes back with the returned pointer, so a still has exactly one count and
  // one decref ends it.
  EXPECT_EQ(corvane_append_string(a, CORVANE_STRING_PAYLOAD(lit_empty)), a);
  EXPECT_EQ(corvane_append_string(CORVANE_STRING_PAYLOAD(lit_abc), CORVANE_STRING_PAYLOAD(lit_empty)),
            CORVANE_STRING_PAYLOAD(lit_abc));
  EXPECT_EQ(alloc.allocations() + alloc.frees(), 0u);
  EXPECT_EQ(count(a), 1);
  corvane_decref(a);
}

TEST(AppendString, StaticLeftOperandGivesANewString) {
  CountingAllocator alloc;
  // A static string cannot be grown in place, so the left operand is copied into a new block, and
  // the same literal can serve as both operands.
  uint16_t* r = corvane_append_string(CORVANE_STRING_PAYLOAD(lit_abc), CORVANE_STRING_PAYLOAD(lit_abc));
  EXPECT_EQ(text_of(r), u"abcabc");
  EXPECT_EQ(rc_bits(CORVANE_STRING_PAYLOAD(lit_abc)), 0xFFFFFFE1u);
  corvane_decref(r);
  EXPECT_EQ(alloc.live(), 0u);
}

// b == a with a's only count: b's units must be read after the block moved.
TEST(AppendString, StringAppendedToItselfAcrossGrowth) {
  uint16_t* a = new_string(u"ab");
  // Each pass doubles the length, from 2 up to 2 << 12 = 8192 units. Growth by 1.5 is not enough
  // for every doubling: 4096 units fill 8202 bytes and 8192 need 16394, so the size needed has to
  // win when it is the larger.
  for (int i = 0; i < 12; ++i) a = corvane_append_string(a, a);
  EXPECT_EQ(corvane_length_of(a), 2 << 12);
  std::u16string expected;
  for (int i = 0; i < (1 << 12); ++i) expected += u"ab";
  EXPECT_EQ(text_of(a), expected);
  EXPECT_EQ(a[2 << 12], 0);
  corvane_decref(a);
}

// Appends in a loop, as `s = s + piece` compiles: the block grows
// geometrically, so the reallocations stay logarithmic in the final size
// and appends that fit the room left behind by a growth take none.
TEST(AppendString, AppendsInALoopReallocateALogarithmicNumberOfTimes) {
  const std::u16string pieces[] = {
      u"a", u"bc", u"-17", u"2147483647", u"Hello, world! 0123", u"\u00e9t\u00e9"};
  CountingAllocator alloc;
  std::vector<uint16_t*> parts;
  for (const std::u16string& p : pieces) parts.push_back(new_string(p));
  uint16_t* acc = corvane_make_string_raw(0);
  alloc.reset_counts();
  std::u16string expected;
  const int appends = 20000;
  size_t reallocs_at_half = 0;
  for (int i = 0; i < appends; ++i) {
    // Mixes the order so that neighbouring appends differ in length: i = 0, 1, 2, 3 picks pieces
    // 0, 1, 2, 4.
    const size_t k = static_cast<size_t>(i * 7 + i / 3) % parts.size();
    acc = corvane_append_string(acc, parts[k]);
    expected += pieces[k];
    // The string has about half its final length here. Two growths by 1.5 make 2.25, enough to
    // cover the second half, and the check below allows one more.
    if (i == appends / 2) reallocs_at_half = alloc.reallocs();
  }
  EXPECT_EQ(text_of(acc), expected);
  EXPECT_EQ(acc[expected.size()], 0);
  EXPECT_EQ(count(acc), 1);
  EXPECT_EQ(alloc.allocations(), 0u);  // never a new string: acc's only count is the caller's
  EXPECT_EQ(alloc.frees(), 0u);
  // From the 10-byte empty string to a block of b bytes at growth 1.5:
  // log(b / 10) / log(1.5) reallocations, plus one for the last step.
  const double final_bytes = 8.0 + 2.0 * static_cast<double>(expected.size() + 1);
  // The loop ends with 131101 units in 262212 bytes, which puts the bound at about 26
  // reallocations for 20000 appends.
  const double bound = std::log(final_bytes / 10.0) / std::log(1.5) + 1.0;
  EXPECT_LE(static_cast<double>(alloc.reallocs()), bound) << expected.size() << " units";
  EXPECT_GE(alloc.reallocs(), 10u);  // it did grow
  // The second half doubles the length: one or two more growths, not thousands.
  EXPECT_LE(alloc.reallocs() - reallocs_at_half, 3u);
  // The slack is bounded: the block is less than 1.5 times what is needed.
  EXPECT_LT(static_cast<double>(alloc.size_of(block_of(acc))), 1.5 * final_bytes + 16);
  corvane_decref(acc);
  for (uint16_t* p : parts) corvane_decref(p);
  EXPECT_EQ(alloc.live(), 0u);
}

// A growth that fails, at each of the first reallocations of an append
// loop: the panic leaves the string as the appends before made it, and
// everything is freed afterwards.
TEST(AppendString, FailedGrowthInAnAppendLoopLeavesTheStringIntact) {
  for (size_t fail_at = 1; fail_at <= 12; ++fail_at) {
    SCOPED_TRACE(fail_at);
    CountingAllocator alloc;
    static uint16_t* acc;
    static uint16_t* piece;
    static int appended;
    // The statics keep their values between passes, so each pass sets them again. The failure is
    // armed only after both strings exist, so that it counts the reallocations of the loop alone.
    acc = new_string(u"x");
    piece = new_string(u"0123456789");
    appended = 0;
    alloc.fail_allocation(fail_at);
    PanicTrap trap;
    const bool panicked = trap.panics([] {
      // A panic leaves the call before acc is assigned and before appended goes up, so acc is
      // still the last good pointer and appended is the number of appends that finished.
      for (; appended < 1000; ++appended) acc = corvane_append_string(acc, piece);
    });
    std::u16string expected = u"x";
    for (int i = 0; i < appended; ++i) expected += u"0123456789";
    EXPECT_TRUE(panicked);
    EXPECT_EQ(text_of(acc), expected);
    EXPECT_EQ(acc[expected.size()], 0);
    EXPECT_EQ(count(acc), 1);
    EXPECT_EQ(alloc.reallocs(), fail_at - 1);
    corvane_decref(acc);
    corvane_decref(piece);
    EXPECT_EQ(alloc.live(), 0u);
  }
}

TEST(AppendString, TotalLengthBeyondInt32MaxOrFailedGrowthPanics) {
  static Fake a, b;
  // Count 1 without the in-root bit makes a fit for growing in place, so the length check has to
  // come before that path as well; meta staying 0x7FFFFFFF shows that no new length was stored.
  a.h = {CORVANE_RC_ONE | CORVANE_KIND_SCALAR_ARRAY, 0x7FFFFFFF};
  b.h = {CORVANE_RC_ONE | CORVANE_KIND_SCALAR_ARRAY, 1};
  CountingAllocator alloc;
  PanicTrap trap;
  EXPECT_TRUE(trap.panics([] { corvane_append_string(a.units, b.units); }));
  EXPECT_EQ(a.h.meta, 0x7FFFFFFFu);
  EXPECT_EQ(alloc.allocations(), 0u);

  static uint16_t* grown = new_string(u"x");
  // The armed failure applies to reallocations too, and growing this string is the first request
  // after it.
  alloc.fail_allocation(1);
  EXPECT_TRUE(trap.panics([] { corvane_append_string(grown, CORVANE_STRING_PAYLOAD(lit_abc)); }));
  EXPECT_EQ(text_of(grown), u"x");  // a failed growth leaves the block as it was
  corvane_decref(grown);
}

TEST(Substring, CopiesTheRangeOrReturnsTheArgumentForTheWholeRange) {
  struct Case {
    const char* name;
    std::u16string text;
    int32_t start, end;
    // The range 0 to 0 of an empty string is its whole range, while 0 to 0 or 5 to 5 of hello
    // makes a new empty string.
    bool same_object;
    std::u16string expected;
  } cases[] = {
      {"middle", u"hello", 1, 4, false, u"ell"},    {"prefix", u"hello", 0, 2, false, u"he"},
      {"suffix", u"hello", 3, 5, false, u"lo"},     {"empty of non-empty", u"hello", 0, 0, false, u""},
      {"empty at end", u"hello", 5, 5, false, u""}, {"whole", u"hello", 0, 5, true, u"hello"},
      {"whole empty", u"", 0, 0, true, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingAllocator alloc;
    JunkFill junk;
    uint16_t* s = new_string(c.text);
    uint16_t* r = corvane_unsafe_string_substring(s, c.start, c.end);
    EXPECT_EQ(r == s, c.same_object);
    EXPECT_EQ(text_of(r), c.expected);
    EXPECT_EQ(r[c.expected.size()], 0);
    // For the whole range the argument itself comes back with one more count, 2 in all; for other
    // ranges s keeps its 1 and r has its own. Either way r and s take one decref each.
    EXPECT_EQ(count(s), c.same_object ? 2 : 1);
    EXPECT_EQ(alloc.allocations(), c.same_object ? 1u : 2u);
    corvane_decref(r);
    corvane_decref(s);
  }
}

TEST(Substring, WholeRangeOfALiteralReturnsTheLiteralUncounted) {
  CountingAllocator alloc;
  uint16_t* lit = CORVANE_STRING_PAYLOAD(lit_abc);
  EXPECT_EQ(corvane_unsafe_string_substring(lit, 0, 3), lit);
  EXPECT_EQ(rc_bits(lit), 0xFFFFFFE1u);
  EXPECT_EQ(alloc.allocations(), 0u);
}

TEST(Substring, BadRangesPanicBeforeAnythingChanges) {
  // The text has 5 units: 6, 6 is empty but starts past the end, whereas 5, 5 is allowed.
  // INT32_MIN, 0 would overflow if end - start were computed in int32_t before the checks.
  struct Case {
    int32_t start, end;
  } cases[] = {{2, 1}, {-1, 0}, {0, 6}, {6, 6}, {INT32_MIN, 0}, {0, INT32_MAX}};
  OwnedString s(u"hello");
  CountingAllocator alloc;
  PanicTrap trap;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << ", " << c.end);
    static Case current;
    static uint16_t* target;
    current = c;
    target = s.get();
    EXPECT_TRUE(trap.panics([] { corvane_unsafe_string_substring(target, current.start, current.end); }));
    EXPECT_EQ(count(s.get()), 1);
  }
  EXPECT_EQ(alloc.allocations(), 0u);
}

TEST(BytesSubString, BytesBecomeUnitsInMemoryOrderAndTheBytesAreReleased) {
  // Bytes pair up low byte first: 0x34, 0x12 is 0x1234. An odd count rounds up, so 3 bytes make 2
  // units and the absent high byte is 0. At offset 1 the source address is odd, so it cannot be
  // read as aligned 16-bit units. Offset 1 with length 0 in a 1-byte object is a valid empty
  // range.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t offset, len;
    std::u16string expected;
  } cases[] = {
      {"A B", {0x41, 0x00, 0x42, 0x00}, 0, 4, u"AB"},
      {"odd count: high half of the last unit is 0", {0x41, 0x00, 0x42}, 0, 3, u"AB"},
      {"offset", {0xFF, 0x34, 0x12, 0xCD, 0xAB}, 1, 4, u"\x1234\xABCD"},
      {"empty", {0x01}, 1, 0, u""},
      {"one byte", {0x7A}, 0, 1, u"z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingAllocator alloc;
    JunkFill junk;
    uint8_t* b = new_bytes(c.bytes);
    uint16_t* s = corvane_unsafe_bytes_sub_string(b, c.offset, c.len);
    EXPECT_EQ(text_of(s), c.expected);
    EXPECT_EQ(s[c.expected.size()], 0);
    EXPECT_TRUE(was_freed(alloc, b)) << "count-1 bytes object is freed";
    corvane_decref(s);
  }
}

TEST(BytesSubString, SharedBytesLoseOneCount) {
  CountingAllocator alloc;
  uint8_t* b = new_bytes({0x41, 0x00});
  corvane_incref(b);
  uint16_t* s = corvane_unsafe_bytes_sub_string(b, 0, 2);
  EXPECT_EQ(count(b), 1);
  corvane_decref(s);
  corvane_decref(b);
}

TEST(BytesSubString, RangeOutsideTheBytesPanicsBeforeAnythingChanges) {
  // There are 4 bytes: 3 + 2 = 5 goes past them, and INT32_MAX + 1 does not fit in int32_t, so a
  // plain comparison of offset + len with the length would not do.
  struct Case {
    int32_t offset, len;
  } cases[] = {{0, -1}, {-1, 2}, {3, 2}, {0, 5}, {INT32_MAX, 1}};
  CountingAllocator alloc;
  static uint8_t* b;
  b = new_bytes({1, 2, 3, 4});
  alloc.reset_counts();
  PanicTrap trap;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.offset << ", " << c.len);
    static Case current;
    current = c;
    EXPECT_TRUE(trap.panics([] { corvane_unsafe_bytes_sub_string(b, current.offset, current.len); }));
    // The call takes its count only once the range is accepted, so after a panic b still belongs
    // to the test.
    EXPECT_EQ(count(b), 1);
  }
  EXPECT_EQ(alloc.allocations(), 0u);
  EXPECT_EQ(alloc.frees(), 0u);
  corvane_decref(b);
}

TEST(BytesBlit, OverlappingCopyInOneObjectMovesLikeMemmoveAndReleasesTwice) {
  // Forward: abcd moves up by one and gives aabcdf, where copying upward byte by byte would give
  // aaaaaf. Backward: cdef moves down by two and gives cdefef, where copying downward from the end
  // would give efefef.
  struct Case {
    const char* name;
    int32_t dst_offset, src_offset, len;
    const char* expected;
  } cases[] = {
      {"forward overlap", 1, 0, 4, "aabcdf"},
      {"backward overlap", 0, 2, 4, "cdefef"},
      {"nothing", 3, 3, 0, "abcdef"},
      {"whole onto itself", 0, 0, 6, "abcdef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingAllocator alloc;
    const char* init = "abcdef";
    uint8_t* b = new_bytes(std::vector<uint8_t>(init, init + 6));
    set_count(b, 3);  // the caller hands over two references and keeps one
    corvane_unsafe_bytes_blit(b, c.dst_offset, b, c.src_offset, c.len);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 6), c.expected);
    EXPECT_EQ(count(b), 1);
    EXPECT_EQ(b[6], 0);
    corvane_decref(b);
  }
}

TEST(BytesBlit, ConsumesDestinationAndSource) {
  CountingAllocator alloc;
  uint8_t* dst = new_bytes({0, 0, 0, 0});
  uint8_t* src = new_bytes({9, 8, 7});
  // The extra count lets dst be inspected after the call has taken one; src has only the count
  // that is handed over, so it is freed.
  corvane_incref(dst);
  corvane_unsafe_bytes_blit(dst, 1, src, 0, 3);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{0, 9, 8, 7}));
  EXPECT_EQ(count(dst), 1);
  EXPECT_TRUE(was_freed(alloc, src));
  corvane_decref(dst);
}

TEST(BytesBlit, RangeOutsideEitherObjectPanicsBeforeAnythingChanges) {
  // dst has 4 bytes and src has 3, and each range is checked against its own object: 3 + 2 = 5 is
  // too far in dst, 2 + 2 = 4 too far in src.
  struct Case {
    int32_t dst_offset, src_offset, len;
  } cases[] = {{0, 0, -1}, {-1, 0, 1}, {0, -1, 1}, {3, 0, 2}, {0, 2, 2}, {INT32_MAX, 0, 1}};
  CountingAllocator alloc;
  static uint8_t *dst, *src;
  dst = new_bytes({1, 2, 3, 4});
  src = new_bytes({5, 6, 7});
  PanicTrap trap;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dst_offset << ", " << c.src_offset << ", " << c.len);
    static Case current;
    current = c;
    EXPECT_TRUE(trap.panics(
        [] { corvane_unsafe_bytes_blit(dst, current.dst_offset, src, current.src_offset, current.len); }));
    EXPECT_EQ(count(dst), 1);
    EXPECT_EQ(count(src), 1);
    EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{1, 2, 3, 4}));
  }
  EXPECT_EQ(alloc.frees(), 0u);
  corvane_decref(dst);
  corvane_decref(src);
}

TEST(ValArrayEqualSized, ComparesLengthsThenBytes) {
  // Stands for a panic in the expected column. got starts with this value and keeps it when the
  // call does not return, so the same comparison covers both outcomes.
  constexpr int32_t kPanics = -1;
  const double zero = 0.0, minus_zero = -0.0;
  double nan;
  const uint64_t nan_bits = 0x7FF8000000000123u;
  // The comparison is on bits, not on values: a NaN is unequal to itself as a double, yet the same
  // bits must compare equal, while 0.0 and -0.0 are equal as doubles but differ in the sign bit.
  std::memcpy(&nan, &nan_bits, 8);
  struct Case {
    const char* name;
    std::vector<double> a, b;
    // The length times this size gives the bytes compared: two doubles with size 4 give 8 bytes,
    // the first double alone, so 2.5 and 9.5 are not reached.
    int32_t elem_size;
    int32_t expected;
  } cases[] = {
      {"empty, size 8", {}, {}, 8, 1},
      {"empty, size 0", {}, {}, 0, 1},
      {"empty, size 1000", {}, {}, 1000, 1},
      {"equal", {1.5, 2.5}, {1.5, 2.5}, 8, 1},
      {"last byte differs", {1.5, 2.5}, {1.5, 2.5000000000000004}, 8, 0},
      {"0.0 vs -0.0 differ", {zero}, {minus_zero}, 8, 0},
      {"same NaN bits equal", {nan}, {nan}, 8, 1},
      {"lengths differ", {1.5}, {1.5, 2.5}, 8, 0},
      {"prefix only compared", {1.5, 2.5}, {1.5, 9.5}, 4, 1},
      // A negative size matters only where payload bytes would be compared.
      {"empty, negative size", {}, {}, -8, 1},
      {"lengths differ, negative size", {1.5}, {1.5, 2.5}, INT32_MIN, 0},
      {"equal lengths, negative size", {1.5}, {1.5}, -1, kPanics},
  };
  PanicTrap trap;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto make = [](const std::vector<double>& v) {
      double* a = corvane_make_double_array_raw(static_cast<int32_t>(v.size()));
      if (!v.empty()) std::memcpy(a, v.data(), 8 * v.size());
      return a;
    };
    double* a = make(c.a);
    double* b = make(c.b);
    int32_t got = kPanics;
    EXPECT_EQ(trap.panics([&] { got = corvane_val_array_equal_sized(a, b, c.elem_size); }),
              c.expected == kPanics);
    EXPECT_EQ(got, c.expected);
    corvane_decref(a);
    corvane_decref(b);
  }
}

TEST(ValArrayEqualSized, TerminatorsAreNotCompared) {
  OwnedString a(u"ab"), b(u"ab");
  // Two elements of 2 bytes are compared, units 0 and 1; the slot at index 2 lies outside and may
  // hold anything.
  b.get()[2] = 0x7777;
  EXPECT_EQ(corvane_val_array_equal_sized(a.get(), b.get(), 2), 1);
}

// Header-only objects: a payload read would be outside the block (ASan).
TEST(ValArrayEqualSized, DifferentLengthsAreDecidedFromTheHeadersAlone) {
  CountingAllocator alloc;
  // The 8 bytes are the header and nothing else, so a + 1 points just past the block. Lengths 3
  // and 4 differ, and that must settle the answer before elem_size matters, even a negative one.
  auto* a = static_cast<corvane_header*>(corvane::host::malloc(8));
  auto* b = static_cast<corvane_header*>(corvane::host::malloc(8));
  *a = {CORVANE_RC_ONE | CORVANE_KIND_SCALAR_ARRAY, 3};
  *b = {CORVANE_RC_ONE | CORVANE_KIND_SCALAR_ARRAY, 4};
  for (int32_t elem_size : {4, -4, INT32_MIN})
    EXPECT_EQ(corvane_val_array_equal_sized(a + 1, b + 1, elem_size), 0);
  corvane::host::free(a);
  corvane::host::free(b);
}

}  // namespace
