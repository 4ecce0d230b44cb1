// Arrays of every family, the empty statics, bulk copies with their
// reference counting, and external objects.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "corvane.h"
#include "runtime/object.h"
#include "tests/support/fake_host.h"
#include "tests/support/graph_objects.h"
#include "tests/support/panic.h"

using corvane::testing::block_of;
using corvane::testing::count;
using corvane::testing::CountingAllocator;
using corvane::testing::JunkFill;
using corvane::testing::make_plain_object;
using corvane::testing::PanicTrap;
using corvane::testing::rc_bits;
using corvane::testing::set_count;
using corvane::testing::was_freed;

namespace {

// A ref array holding n fresh plain objects of count 1.
void** new_ref_array(int32_t n) {
  // The raw maker gives an array of count 1 whose slots are filled here one by one. Each slot then
  // holds the object's only count, so releasing the array releases its elements too.
  void** a = corvane_make_ref_array_raw(n);
  for (int32_t i = 0; i < n; ++i) a[i] = make_plain_object();
  return a;
}

// The slot pointers are copied without raising any count. A snapshot taken before a call can be
// compared with the slots afterwards, and the pointers of objects that have died in between are
// still usable as keys for was_freed.
std::vector<void*> elements(void** a) { return std::vector<void*>(a, a + corvane_header_of(a)->meta); }

std::vector<uint8_t> bytes_of(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}

// Builds the expected payload of a filled array by cycling through the unit: a 4-byte unit
// repeated 37 times gives 148 bytes, and byte i is unit[i % 4].
std::vector<uint8_t> repeat(const std::vector<uint8_t>& unit, size_t times) {
  std::vector<uint8_t> out(unit.size() * times);
  for (size_t i = 0; i < out.size(); ++i) out[i] = unit[i % unit.size()];
  return out;
}

// Payloads are compared as bytes and not as numbers, since -0.0 == 0.0 would hide a lost sign bit.
// Callers name T explicitly where a literal has to have the width of the element.
template <typename T>
std::vector<uint8_t> bytes_of_value(T v) {
  return bytes_of(&v, sizeof v);
}

// Length 0 is answered with a shared static object per family, by the raw makers as well as the
// filling ones. The table runs through both forms and compares the address, the rc word and the
// length, and the allocator must have seen no request after all rows.
TEST(EmptyStatics, EveryEmptyRequestReturnsTheFamilyStaticAndAllocatesNothing) {
  // Static storage lets the captureless lambdas below name the array.
  static const uint8_t init[16] = {};
  struct Case {
    const char* name;
    std::function<void*()> make;
    void* expected;
    // A static has count -1 above the kind bits: -1 * 32 = 0xFFFFFFE0, and the kind is added to
    // it, giving ...E1 for scalar arrays, ...E2 for reference arrays and ...E3 for arrays of value
    // types with references.
    uint32_t rc;
  } cases[] = {
      {"int32 raw", [] { return corvane_make_int32_array_raw(0); }, corvane_empty_int32_array, 0xFFFFFFE1},
      {"int32", [] { return corvane_make_int32_array(0, 7); }, corvane_empty_int32_array, 0xFFFFFFE1},
      {"float raw", [] { return corvane_make_float_array_raw(0); }, corvane_empty_float_array, 0xFFFFFFE1},
      {"float", [] { return corvane_make_float_array(0, 1.f); }, corvane_empty_float_array, 0xFFFFFFE1},
      {"int64 raw", [] { return corvane_make_int64_array_raw(0); }, corvane_empty_int64_array, 0xFFFFFFE1},
      {"int64", [] { return corvane_make_int64_array(0, 1); }, corvane_empty_int64_array, 0xFFFFFFE1},
      {"double raw", [] { return corvane_make_double_array_raw(0); }, corvane_empty_double_array, 0xFFFFFFE1},
      {"double", [] { return corvane_make_double_array(0, 1.0); }, corvane_empty_double_array, 0xFFFFFFE1},
      {"extern_ref raw", [] { return corvane_make_extern_ref_array_raw(0); }, corvane_empty_extern_ref_array,
       0xFFFFFFE1},
      {"extern_ref", [] { return corvane_make_extern_ref_array(0, nullptr); }, corvane_empty_extern_ref_array,
       0xFFFFFFE1},
      {"ref raw", [] { return corvane_make_ref_array_raw(0); }, corvane_empty_ref_array, 0xFFFFFFE2},
      {"ref", [] { return corvane_make_ref_array(0, nullptr); }, corvane_empty_ref_array, 0xFFFFFFE2},
      {"scalar_valtype raw", [] { return corvane_make_scalar_valtype_array_raw(0, 12); },
       corvane_empty_scalar_valtype_array, 0xFFFFFFE1},
      {"scalar_valtype", [] { return corvane_make_scalar_valtype_array(0, 12, init); },
       corvane_empty_scalar_valtype_array, 0xFFFFFFE1},
      {"v128 raw", [] { return corvane_make_v128_array_raw(0); }, corvane_empty_v128_array, 0xFFFFFFE1},
      {"v128", [] { return corvane_make_v128_array(0, 1, 2); }, corvane_empty_v128_array, 0xFFFFFFE1},
      {"ref_valtype raw", [] { return corvane_make_ref_valtype_array_raw(0, 8, 0x40000000); },
       corvane_empty_ref_valtype_array, 0xFFFFFFE3},
      {"ref_valtype", [] { return corvane_make_ref_valtype_array(0, 8, 0x40000000, init); },
       corvane_empty_ref_valtype_array, 0xFFFFFFE3},
  };
  CountingAllocator alloc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* a = c.make();
    EXPECT_EQ(a, c.expected);
    EXPECT_EQ(rc_bits(a), c.rc);
    EXPECT_EQ(corvane_header_of(a)->meta, 0u);
  }
  // Checked once after the loop, so a single allocation in any row fails the test.
  EXPECT_EQ(alloc.allocations(), 0u);
}

// A count of -1 makes the rc word negative, below the 32 at which counting starts, so retain and
// release must leave the word as it is. The test also checks that the eleven families do not share
// a header.
TEST(EmptyStatics, ElevenDistinctAlignedHeadersThatCountingLeavesAlone) {
  void* const statics[] = {
      corvane_empty_extern_ref_array, corvane_empty_ref_array,           corvane_empty_double_array,
      corvane_empty_float_array,      corvane_empty_int64_array,         corvane_empty_int32_array,
      corvane_empty_int16_array,      corvane_empty_int8_array,          corvane_empty_ref_valtype_array,
      corvane_empty_v128_array,       corvane_empty_scalar_valtype_array};
  for (size_t i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    void* s = statics[i];
    // The start of the block is tested and not the payload, because a kind 3 object has an 8-byte
    // layout prefix in front of its header.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block_of(s)) % 8, 0u);
    EXPECT_EQ(corvane_count_of(s), -1);
    EXPECT_EQ(corvane_header_of(s)->meta, 0u);
    const uint32_t before = rc_bits(s);
    // One retain and two releases do not cancel out. If the static were counted, the word would
    // end up 32 lower and the comparison below would show it.
    corvane_incref(s);
    corvane_decref(s);
    corvane_decref(s);
    EXPECT_EQ(rc_bits(s), before);
    // Comparing with the earlier entries only meets each of the 55 pairs once.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(statics[j], s);
  }
  // The int16 and int8 statics have no row in the table of the previous test, so their rc words
  // are checked here.
  EXPECT_EQ(rc_bits(corvane_empty_int16_array), 0xFFFFFFE1u);
  EXPECT_EQ(rc_bits(corvane_empty_int8_array), 0xFFFFFFE1u);
}

// Pins the memory layout of the makers. The block is 8 + len * element size, with no terminator
// slot: 37 int32 elements take 8 + 148 = 156 bytes. Kind 3 has 8 more for the prefix, so 3
// elements of 12 bytes take 16 + 36 = 52. A fresh object has count 1, so its rc word is 32 plus
// the kind.
TEST(Makers, BlocksHeadersAndElements) {
  static const uint8_t six[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
  static const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  static int local;
  const double minus_zero = -0.0;
  struct Case {
    const char* name;
    std::function<void*()> make;
    size_t block;
    uint32_t rc, meta;
    // Left empty for the raw makers, whose element contents are not compared.
    std::vector<uint8_t> payload;
  } cases[] = {
      {"int32", [] { return corvane_make_int32_array(3, -7); }, 20, 0x21, 3,
       repeat(bytes_of_value<int32_t>(-7), 3)},
      {"int32 x37 (vector fill)", [] { return corvane_make_int32_array(37, 0x01020304); }, 156, 0x21, 37,
       repeat(bytes_of_value<int32_t>(0x01020304), 37)},
      {"int64 x19 (vector fill)", [] { return corvane_make_int64_array(19, -2); }, 160, 0x21, 19,
       repeat(bytes_of_value<int64_t>(-2), 19)},
      {"float", [] { return corvane_make_float_array(2, 1.5f); }, 16, 0x21, 2,
       repeat(bytes_of_value(1.5f), 2)},
      {"int64", [] { return corvane_make_int64_array(2, int64_t{1} << 40); }, 24, 0x21, 2,
       repeat(bytes_of_value(int64_t{1} << 40), 2)},
      {"double -0.0", [] { return corvane_make_double_array(3, -0.0); }, 32, 0x21, 3,
       repeat(bytes_of_value(minus_zero), 3)},
      {"extern_ref", [] { return corvane_make_extern_ref_array(2, &local); }, 24, 0x21, 2,
       repeat(bytes_of_value<void*>(&local), 2)},
      {"ref null", [] { return corvane_make_ref_array(2, nullptr); }, 24, 0x22, 2,
       std::vector<uint8_t>(16, 0)},
      {"scalar_valtype 3 x 6", [] { return corvane_make_scalar_valtype_array(3, 6, six); }, 26, 0x21, 3,
       repeat(bytes_of(six, 6), 3)},
      {"scalar_valtype 5 x 1", [] { return corvane_make_scalar_valtype_array(5, 1, six); }, 13, 0x21, 5,
       repeat({'a'}, 5)},
      {"v128", [] { return corvane_make_v128_array(3, 0x0706050403020100u, 0x0F0E0D0C0B0A0908u); }, 56, 0x21,
       3, repeat({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 3)},
      {"ref_valtype 2 x 8", [] { return corvane_make_ref_valtype_array(2, 8, 0x40000100, eight); }, 32, 0x23,
       2, repeat(bytes_of(eight, 8), 2)},
      {"int32 raw", [] { return corvane_make_int32_array_raw(3); }, 20, 0x21, 3, {}},
      {"ref raw", [] { return corvane_make_ref_array_raw(2); }, 24, 0x22, 2, {}},
      {"scalar_valtype raw", [] { return corvane_make_scalar_valtype_array_raw(2, 5); }, 18, 0x21, 2, {}},
      {"v128 raw", [] { return corvane_make_v128_array_raw(1); }, 24, 0x21, 1, {}},
      {"ref_valtype raw",
       [] { return corvane_make_ref_valtype_array_raw(3, 12, 0x40000200); },
       52,
       0x23,
       3,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingAllocator alloc;
    JunkFill junk;
    void* a = c.make();
    // An assertion that ends the test, since the size lookup below needs the one block this row is
    // expected to allocate.
    ASSERT_EQ(alloc.allocations(), 1u);
    // 0x23 is count 1 with kind 3. The block of such an array starts 16 bytes before the payload,
    // that of the other kinds 8 bytes before it.
    const bool kind3 = c.rc == 0x23;
    EXPECT_EQ(alloc.size_of(static_cast<char*>(a) - (kind3 ? 16 : 8)), c.block);
    EXPECT_EQ(rc_bits(a), c.rc);
    EXPECT_EQ(corvane_header_of(a)->meta, c.meta);
    if (!c.payload.empty()) {
      EXPECT_EQ(bytes_of(a, c.payload.size()), c.payload);
    }
    if (kind3) {
      EXPECT_EQ(corvane_valtype_prefix_of(a)->zero, 0u);
      // Only inequality is tested here; the exact layout word is compared in the next test.
      EXPECT_NE(corvane_valtype_prefix_of(a)->elem_layout, 0xA5A5A5A5u);
    }
    // Gives back the block without looking at the elements. The raw arrays have unset slots and
    // the layout words in the table are made up, so a release that walks the elements would follow
    // meaningless data.
    corvane_deferred_free(a);
  }
}

// The word has top bits 11, unlike the 01 of the other layout words in these tests, which shows
// that the maker stores what it is given without masking or checking it. The array is freed raw,
// so nothing has to interpret the word.
TEST(Makers, RefValtypeKeepsTheLayoutWordUnchanged) {
  static const uint8_t init[8] = {};
  void* a = corvane_make_ref_valtype_array(1, 8, 0xC1234567u, init);
  EXPECT_EQ(corvane_valtype_prefix_of(a)->elem_layout, 0xC1234567u);
  corvane_deferred_free(a);
}

// Arguments must be checked before the allocator is called. The two size overflows arise at
// different steps: 4 * (2^63 - 1) already exceeds 64 bits as a product, while 2 * (2^63 - 1) =
// 2^64 - 2 still fits and wraps to 14 only when the 16 bytes of prefix and header are added. For
// external objects a size of 2^30 would reach bit 30 of the meta word and turn its 0x80000000 into
// 0xC0000000.
TEST(Makers, BadLengthsAndSizesPanicWithoutAllocating) {
  static const uint8_t init[16] = {};
  struct Case {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"int32(-1, 0)", [] { corvane_make_int32_array(-1, 0); }},
      {"int32 raw(INT_MIN)", [] { corvane_make_int32_array_raw(INT32_MIN); }},
      {"float raw(-1)", [] { corvane_make_float_array_raw(-1); }},
      {"int64(-1)", [] { corvane_make_int64_array(-1, 0); }},
      {"double raw(-1)", [] { corvane_make_double_array_raw(-1); }},
      {"extern_ref(-1)", [] { corvane_make_extern_ref_array(-1, nullptr); }},
      {"ref raw(-1)", [] { corvane_make_ref_array_raw(-1); }},
      {"ref(-1, null)", [] { corvane_make_ref_array(-1, nullptr); }},
      {"scalar_valtype raw(-1)", [] { corvane_make_scalar_valtype_array_raw(-1, 4); }},
      {"scalar_valtype(-1)", [] { corvane_make_scalar_valtype_array(-1, 4, init); }},
      {"v128 raw(-1)", [] { corvane_make_v128_array_raw(-1); }},
      {"v128(-1)", [] { corvane_make_v128_array(-1, 0, 0); }},
      {"ref_valtype raw(-1)", [] { corvane_make_ref_valtype_array_raw(-1, 8, 0); }},
      {"ref_valtype(-1)", [] { corvane_make_ref_valtype_array(-1, 8, 0, init); }},
      {"scalar_valtype size overflows 64 bits",
       [] { corvane_make_scalar_valtype_array_raw(4, UINT64_MAX / 2); }},
      {"ref_valtype size overflows 64 bits",
       [] { corvane_make_ref_valtype_array_raw(2, UINT64_MAX / 2, 0); }},
      {"external object of 2^30 bytes", [] { corvane_make_external_object(nullptr, 1u << 30); }},
      {"external object of 2^32 - 1 bytes", [] { corvane_make_external_object(nullptr, UINT32_MAX); }},
  };
  CountingAllocator alloc;
  // The trap reports a panic as a return value, so all rows run in one process and the allocation
  // count can be read afterwards. The next test covers the real end of the process.
  PanicTrap trap;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(trap.panics(c.call));
  }
  EXPECT_EQ(alloc.allocations(), 0u);
}

TEST(Makers, NegativeLengthEndsTheProcess) {
  // In this style the death test runs its statement in a freshly started copy of the test program
  // instead of a bare fork, which keeps it reliable when threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_PANIC(corvane_make_int32_array(-1, 0));
  EXPECT_PANIC(corvane_make_v128_array_raw(-1));
}

// ---- external objects --------------------------------------------------------

std::vector<void*> finalized;
// The runtime stores a plain function pointer, which can carry no state, so the calls are
// collected in a variable at namespace scope. The payload address is recorded but not read.
void record_finalizer(void* payload) { finalized.push_back(payload); }

// The finalizer pointer is stored behind the payload, so the block is 8 (header) + size + 8
// (pointer): 5 payload bytes give 21. The meta word is 0x80000000 with the size in its low bits,
// so 1000 gives 0x800003E8. The rc word 0x20 is count 1 with kind 0.
TEST(ExternalObject, BlockMetaWordFinalizerSlotAndOneFinalizerCall) {
  struct Case {
    uint32_t size;
    size_t block;
    uint32_t meta;
  } cases[] = {{8, 24, 0x80000008u}, {5, 21, 0x80000005u}, {0, 16, 0x80000000u}, {1000, 1016, 0x800003E8u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    CountingAllocator alloc;
    // The list is shared by all rows; without clearing it, a row would also see the calls of the
    // rows before it.
    finalized.clear();
    void* obj = corvane_make_external_object(record_finalizer, c.size);
    EXPECT_EQ(alloc.size_of(block_of(obj)), c.block);
    EXPECT_EQ(rc_bits(obj), 0x20u);
    EXPECT_EQ(corvane_header_of(obj)->meta, c.meta);
    corvane_finalizer stored;
    // The slot directly follows the payload without padding, so for size 5 it is not aligned for a
    // pointer and has to be copied out bytewise.
    std::memcpy(&stored, static_cast<char*>(obj) + c.size, sizeof stored);
    EXPECT_EQ(stored, &record_finalizer);
    corvane_decref(obj);
    // Comparing the whole list checks both that the finalizer ran exactly once and that it
    // received the payload address.
    EXPECT_EQ(finalized, std::vector<void*>{obj});
  }
}

// ---- ref arrays: the spread of one handed-over reference ---------------------

TEST(MakeRefArray, OneHandedOverReferenceIsSpreadOverAllElements) {
  // The caller hands over one reference and the array needs len of them, so the count changes by
  // len - 1: length 3 takes a count of 1 to 3, length 1 leaves it alone, and length 0 gives the
  // reference back, which frees an object of count 1.
  struct Case {
    const char* name;
    int32_t len;
    int32_t count_before;  // 0: null value, -1: static value
    int32_t count_after;   // of the value; 0 means freed
  } cases[] = {
      {"len 0 frees a count-1 value", 0, 1, 0},
      {"len 0 lowers a shared value", 0, 3, 2},
      {"len 1 stores the reference", 1, 1, 1},
      {"len 3 adds two counts", 3, 1, 3},
      {"up to the largest count", 2, CORVANE_MAX_COUNT - 1, CORVANE_MAX_COUNT},
      {"static value untouched", 3, -1, -1},
      {"null", 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingAllocator alloc;
    // Two adjacent headers stand in for a static object: the first is its header, and the address
    // of the second, 8 bytes on, serves as the payload address.
    alignas(8) static corvane_header static_obj[2];
    void* v = nullptr;
    if (c.count_before > 0) {
      v = make_plain_object();
      // The count is written directly, since reaching the limit by single retains would take tens
      // of millions of calls.
      set_count(v, c.count_before);
    } else if (c.count_before < 0) {
      static_obj[0] = {CORVANE_STATIC_RC(CORVANE_KIND_REGULAR), 0};
      v = static_obj + 1;
    }
    // From here on the test no longer owns a reference to v. With length 0 the object may already
    // be gone, so v is then only compared and looked up unless the row expects a survivor.
    void** a = corvane_make_ref_array(c.len, v);
    EXPECT_EQ(corvane_header_of(a)->meta, static_cast<uint32_t>(c.len));
    for (void* e : elements(a)) EXPECT_EQ(e, v);
    if (c.len == 0) {
      EXPECT_EQ(a, corvane_empty_ref_array);
    }
    if (c.count_before < 0) {
      EXPECT_EQ(rc_bits(v), 0xFFFFFFE0u);
    }
    if (c.count_before > 0 && c.count_after == 0) {
      EXPECT_TRUE(was_freed(alloc, v));
    }
    if (c.count_after != 0) {
      EXPECT_EQ(count(v), c.count_after);
    }
    // The array's block is freed without releasing its elements, so v keeps the count just checked
    // and needs its own free on the next line. That one ignores the count, which is what allows an
    // object at the largest count to be given back at once. For length 0 the array is the shared
    // static and must not be freed.
    if (c.len > 0) corvane_deferred_free(a);
    if (v != nullptr && c.count_before > 0 && c.count_after != 0) corvane_free_raw(block_of(v));
  }
}

TEST(MakeRefArray, BulkRetainBeyondTheLargestCountPanicsBeforeAllocating) {
  CountingAllocator alloc;
  // Static, as is len below, because the trap is given a lambda without captures.
  static void* v;
  v = make_plain_object();
  // Leaves the allocation of v itself out of the final check.
  alloc.reset_counts();
  PanicTrap trap;
  struct Case {
    // The array would add len - 1 counts, and each row passes the limit. The last one also guards
    // the arithmetic: (2^31 - 2) * 32 cut to 32 bits is -64, which would turn count 1 into -1 and
    // make the object look static instead of overflowing.
    int32_t count, len;
  } cases[] = {{CORVANE_MAX_COUNT, 2}, {CORVANE_MAX_COUNT - 1, 3}, {1, INT32_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.count << " + " << c.len - 1);
    static int32_t len;
    len = c.len;
    set_count(v, c.count);
    EXPECT_TRUE(trap.panics([] { corvane_make_ref_array(len, v); }));
    // The refused retain must not leave a partly raised count behind.
    EXPECT_EQ(count(v), c.count);
  }
  EXPECT_EQ(alloc.allocations(), 0u);
  corvane_free_raw(block_of(v));
}

TEST(MakeRefArray, FreedArrayReleasesEveryElement) {
  CountingAllocator alloc;
  void* v = make_plain_object();
  void** a = corvane_make_ref_array(4, v);
  // The handed-over reference and three added ones, all belonging to the array; the test itself
  // holds none, so releasing the array gives up the last owner of v.
  EXPECT_EQ(count(v), 4);
  corvane_decref(a);
}

// ---- ref array blit --------------------------------------------------------

class RefBlit : public ::testing::Test {
 protected:
  // The fixture is built anew for each test, so live() == 0 at the end of a test means that the
  // objects made in it are gone again.
  CountingAllocator alloc;
};

// A blit consumes one reference to each array argument, even when both are the same array. The
// ranges overlap here: slots 1 and 2 receive e0 and e1, so e1 is both copied and overwritten.
// Releasing the old contents first would free e1 before it is stored again.
TEST_F(RefBlit, SelfBlitRetainsBeforeReleasing) {
  void** a = new_ref_array(3);
  const std::vector<void*> e = elements(a);
  set_count(a, 3);  // two references handed over, one kept
  EXPECT_EQ(corvane_unsafe_ref_array_blit(a, 1, a, 0, 2), 0);
  EXPECT_EQ(elements(a), (std::vector<void*>{e[0], e[0], e[1]}));
  EXPECT_EQ(count(a), 1);
  // e0 gained a slot and goes from 1 to 2, e1 gained one and lost one, and e2 lost its only one.
  EXPECT_EQ(count(e[0]), 2);
  EXPECT_EQ(count(e[1]), 1);
  EXPECT_TRUE(was_freed(alloc, e[2]));
  corvane_decref(a);
  EXPECT_EQ(alloc.live(), 0u);
}

// Each slot is overwritten with the object it already holds. Retaining first takes the count from
// 1 to 2 and back to 1; the reverse order would pass through 0 and destroy the element.
TEST_F(RefBlit, ElementOverwrittenByItselfSurvives) {
  void** a = new_ref_array(2);
  void* x = a[0];
  set_count(a, 3);
  corvane_unsafe_ref_array_blit(a, 0, a, 0, 2);
  EXPECT_FALSE(was_freed(alloc, x));
  EXPECT_EQ(count(x), 1);
  EXPECT_EQ(count(a), 1);
  corvane_decref(a);
  EXPECT_EQ(alloc.live(), 0u);
}

// src = [s0, s1, s2, s3] with count 1 dies here: s1 and s2 move into dst
// without count changes, s0 and s3 lose the source's count, and the source's
// block is freed directly (its elements are not visited again).
TEST_F(RefBlit, DyingSourceMovesTheCopiedReferences) {
  void** src = new_ref_array(4);
  const std::vector<void*> s = elements(src);
  set_count(s[0], 2);  // kept alive by the test
  void** dst = new_ref_array(3);
  const std::vector<void*> d = elements(dst);
  // The blit consumes a reference to dst, so an extra one is taken to keep the array for the
  // checks.
  corvane_incref(dst);
  // Keeps d[1] alive after it is overwritten, so its drop from 2 to 1 can be seen, whereas d[2],
  // with a single count, must be freed.
  corvane_incref(d[1]);
  // Setup is excluded, so the counts below are those of the blit alone.
  alloc.reset_counts();

  corvane_unsafe_ref_array_blit(dst, 1, src, 1, 2);

  EXPECT_EQ(elements(dst), (std::vector<void*>{d[0], s[1], s[2]}));
  EXPECT_EQ(count(s[0]), 1);
  EXPECT_EQ(count(s[1]), 1);
  EXPECT_EQ(count(s[2]), 1);
  EXPECT_EQ(count(d[1]), 1);
  EXPECT_EQ(count(dst), 1);
  // Freed: s3, d2 and the source's block; nothing else.
  EXPECT_EQ(alloc.frees(), 3u);
  EXPECT_TRUE(was_freed(alloc, src));
  EXPECT_TRUE(was_freed(alloc, s[3]));
  EXPECT_TRUE(was_freed(alloc, d[2]));
  EXPECT_EQ(alloc.allocations(), 0u);
  // dst takes d[0], s[1] and s[2] with it. s[0] and d[1] are in no array any more and go through
  // the references the test kept.
  corvane_decref(dst);
  corvane_decref(s[0]);
  corvane_decref(d[1]);
  EXPECT_EQ(alloc.live(), 0u);
}

// The source outlives the call, so it keeps its elements and the copied ones need a count of their
// own: s[0] ends at 2, one for each array. The null slot checks that nulls are copied but not
// counted.
TEST_F(RefBlit, SharedSourceIsCopiedAndLosesOneCount) {
  void** src = new_ref_array(2);
  const std::vector<void*> s = elements(src);
  // The slot is cleared before its object is released, so the array does not hold a pointer to a
  // freed object.
  src[1] = nullptr;
  corvane_decref(s[1]);
  set_count(src, 2);
  void** dst = new_ref_array(3);
  const std::vector<void*> d = elements(dst);
  corvane_incref(dst);

  corvane_unsafe_ref_array_blit(dst, 0, src, 0, 2);

  EXPECT_EQ(elements(dst), (std::vector<void*>{s[0], nullptr, d[2]}));
  EXPECT_EQ(count(s[0]), 2);
  EXPECT_EQ(count(src), 1);
  EXPECT_EQ(count(dst), 1);
  EXPECT_TRUE(was_freed(alloc, d[0]));
  EXPECT_TRUE(was_freed(alloc, d[1]));
  corvane_decref(src);
  corvane_decref(dst);
  EXPECT_EQ(alloc.live(), 0u);
}

TEST_F(RefBlit, StaticSourceIsCopiedWithoutTouchingIt) {
  void* x = make_plain_object();
  // The header is directly followed by the slots, as in an allocated reference array, so the
  // address of slots works as a payload.
  alignas(8) static struct {
    corvane_header h;
    void* slots[2];
  } static_src;
  static_src.h = {CORVANE_STATIC_RC(CORVANE_KIND_REF_ARRAY), 2};
  static_src.slots[0] = x;
  static_src.slots[1] = nullptr;
  void** dst = corvane_make_ref_array(2, nullptr);
  corvane_incref(dst);
  corvane_unsafe_ref_array_blit(dst, 0, static_src.slots, 0, 2);
  EXPECT_EQ(elements(dst), (std::vector<void*>{x, nullptr}));
  // The static array is not counted, but its elements are: x has one count for the static slot and
  // one for the slot in dst.
  EXPECT_EQ(count(x), 2);
  EXPECT_EQ(rc_bits(static_src.slots), 0xFFFFFFE2u);
  corvane_decref(dst);
  EXPECT_EQ(count(x), 1);
  corvane_decref(x);
  EXPECT_EQ(alloc.live(), 0u);
}

TEST_F(RefBlit, LengthZeroOnlyReleasesTheArguments) {
  void** src = new_ref_array(2);
  void** dst = new_ref_array(2);
  const std::vector<void*> s = elements(src), d = elements(dst);
  set_count(src, 2);
  set_count(dst, 2);
  // The destination offset equals the length of dst. With length 0 this is still in range, as 2 +
  // 0 <= 2, so the call goes through and only drops one count of each array.
  corvane_unsafe_ref_array_blit(dst, 2, src, 1, 0);
  EXPECT_EQ(elements(dst), d);
  EXPECT_EQ(elements(src), s);
  EXPECT_EQ(count(src), 1);
  EXPECT_EQ(count(dst), 1);
  for (void* e : s) EXPECT_EQ(count(e), 1);
  corvane_decref(src);
  corvane_decref(dst);
  EXPECT_EQ(alloc.live(), 0u);
}

// The source's only other owner is an object in the overwritten range.
// Releasing that range must not take the source away before the copy.
TEST_F(RefBlit, SourceHeldOnlyByAnOverwrittenElementIsCopiedBeforeItDies) {
  static const uint32_t table[] = {2, 1, CORVANE_FIELD_REF(0)};  // one slot
  // The layout table is a global that the runtime reads when it walks an object, so the earlier
  // value is kept and put back at the end for the tests that follow.
  const uint32_t* saved = corvane_layout_table;
  corvane_layout_table = table;
  void** src = new_ref_array(1);
  void* s0 = src[0];
  void* holder = corvane_malloc(8);
  // corvane_malloc sets only the rc word. The meta word has to name a layout before the object is
  // destroyed, because destruction needs it to find the slot that holds src.
  corvane_header_of(holder)->meta = CORVANE_LAYOUT_WORD(0);
  *static_cast<void**>(holder) = src;
  corvane_incref(src);  // count 2: the holder's and the one handed over
  // The holder's single count moves into dst, so overwriting slot 0 is what destroys it.
  void** dst = corvane_make_ref_array(1, holder);
  corvane_incref(dst);

  corvane_unsafe_ref_array_blit(dst, 0, src, 0, 1);

  EXPECT_EQ(dst[0], s0);
  // src loses both of its counts during the call, one with the holder and one as an argument, and
  // dies. The single count left on s0 is the one of the slot in dst.
  EXPECT_EQ(count(s0), 1);
  EXPECT_TRUE(was_freed(alloc, holder));
  EXPECT_TRUE(was_freed(alloc, src));
  corvane_decref(dst);
  EXPECT_EQ(alloc.live(), 0u);
  corvane_layout_table = saved;
}

// A count-1 source recorded in the root buffer is not freed under it: it is
// released through destruction, which leaves the block to the collector.
TEST_F(RefBlit, SourceInTheRootBufferIsReleasedNotFreed) {
  void** src = new_ref_array(2);
  const std::vector<void*> s = elements(src);
  // Sets the flag by hand, without a real entry in the root buffer, to take the path for recorded
  // objects.
  corvane_header_of(src)->rc |= CORVANE_RC_IN_ROOT;
  void** dst = corvane_make_ref_array(1, nullptr);
  corvane_incref(dst);
  corvane_unsafe_ref_array_blit(dst, 0, src, 1, 1);
  EXPECT_EQ(dst[0], s[1]);
  EXPECT_EQ(count(s[1]), 1);
  EXPECT_TRUE(was_freed(alloc, s[0]));
  // Ends the test if the block is gone, since the lines below read its header.
  ASSERT_FALSE(was_freed(alloc, src));
  EXPECT_EQ(count(src), 0);
  EXPECT_NE(rc_bits(src) & CORVANE_RC_IN_ROOT, 0u);
  // With the flag still set, corvane_deferred_free would again only mark the object as released
  // and keep the block; clearing it first makes the call return the memory.
  corvane_header_of(src)->rc &= ~CORVANE_RC_IN_ROOT;  // as the collector does
  corvane_deferred_free(src);
  corvane_decref(dst);
  EXPECT_EQ(alloc.live(), 0u);
}

// Shared by the reference and the value blit tests, both of which apply it to two arrays of length
// 3.
struct BadRange {
  int32_t dst_offset, src_offset, len;
};
// Besides negative values there are ranges that end one past the array, such as 2 + 2 = 4 > 3. In
// the last two rows the sum passes 2^31 - 1, so a check done in 32 bits would see a negative end
// and let the range through.
const BadRange kBadRanges[] = {
    {0, 0, -1}, {-1, 0, 1}, {0, -1, 1}, {2, 0, 2}, {0, 3, 1}, {0, 1, 3}, {INT32_MAX, 0, 1}, {0, INT32_MAX, 2},
};

// The same two arrays serve all rows, so a refused call must leave counts, slots and elements
// untouched. Neither argument may be released either: both arrays stay at count 1.
TEST_F(RefBlit, BadRangesPanicBeforeAnythingChanges) {
  static void **src, **dst;
  src = new_ref_array(3);
  dst = new_ref_array(3);
  const std::vector<void*> s = elements(src), d = elements(dst);
  alloc.reset_counts();
  PanicTrap trap;
  for (const BadRange& r : kBadRanges) {
    SCOPED_TRACE(::testing::Message() << r.dst_offset << ", " << r.src_offset << ", " << r.len);
    // A static copy of the row, since the captureless lambda cannot refer to the loop variable.
    static BadRange current;
    current = r;
    EXPECT_TRUE(trap.panics([] {
      corvane_unsafe_ref_array_blit(dst, current.dst_offset, src, current.src_offset, current.len);
    }));
    EXPECT_EQ(count(src), 1);
    EXPECT_EQ(count(dst), 1);
    EXPECT_EQ(elements(src), s);
    EXPECT_EQ(elements(dst), d);
    for (void* e : s) EXPECT_EQ(count(e), 1);
    for (void* e : d) EXPECT_EQ(count(e), 1);
  }
  EXPECT_EQ(alloc.frees(), 0u);
  EXPECT_EQ(alloc.allocations(), 0u);
  corvane_decref(src);
  corvane_decref(dst);
  EXPECT_EQ(alloc.live(), 0u);
}

// ---- value array blit ------------------------------------------------------

TEST(ValBlit, MovesBytesAndReleasesBoth) {
  CountingAllocator alloc;
  int32_t* a = corvane_make_int32_array(5, 0);
  for (int i = 0; i < 5; ++i) a[i] = i + 1;
  set_count(a, 3);
  // Four elements of 4 bytes move one place up within the same array. A plain forward copy would
  // read slots it has just written and yield 1, 1, 1, 1, 1.
  EXPECT_EQ(corvane_unsafe_val_array_blit(a, 1, a, 0, 4, 4), 0);
  EXPECT_EQ(std::vector<int32_t>(a, a + 5), (std::vector<int32_t>{1, 1, 2, 3, 4}));
  // Count 3 less one for each of the two array arguments, which are the same array.
  EXPECT_EQ(count(a), 1);

  int32_t* src = corvane_make_int32_array(3, -9);
  // Again one reference for the call to consume. src gets no extra one and is therefore freed by
  // the call.
  corvane_incref(a);
  corvane_unsafe_val_array_blit(a, 2, src, 0, 3, 4);
  EXPECT_EQ(std::vector<int32_t>(a, a + 5), (std::vector<int32_t>{1, 1, -9, -9, -9}));
  EXPECT_TRUE(was_freed(alloc, src));
  EXPECT_EQ(count(a), 1);
  corvane_decref(a);
}

// An empty move checks the offsets but not the element size: nothing moves
// and both arguments are released.
TEST(ValBlit, EmptyMoveReleasesBothWhateverTheElementSize) {
  // The offsets 3 and 2 are the lengths of dst and src, the largest an empty range may start at.
  struct Case {
    int32_t dst_offset, src_offset, elem_size;
  } cases[] = {{0, 0, 4}, {3, 2, 0}, {1, 2, -4}, {3, 0, INT32_MIN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dst_offset << ", " << c.src_offset << ", " << c.elem_size);
    CountingAllocator alloc;
    int32_t* dst = corvane_make_int32_array(3, 7);
    int32_t* src = corvane_make_int32_array(2, 5);
    corvane_incref(dst);
    EXPECT_EQ(corvane_unsafe_val_array_blit(dst, c.dst_offset, src, c.src_offset, 0, c.elem_size), 0);
    EXPECT_TRUE(was_freed(alloc, src));
    EXPECT_EQ(count(dst), 1);
    EXPECT_EQ(std::vector<int32_t>(dst, dst + 3), std::vector<int32_t>(3, 7));
    corvane_decref(dst);
    EXPECT_EQ(alloc.live(), 0u);
  }
}

TEST(ValBlit, BadRangesPanicBeforeAnythingChanges) {
  CountingAllocator alloc;
  static int32_t *src, *dst;
  src = corvane_make_int32_array(3, 5);
  dst = corvane_make_int32_array(3, 7);
  PanicTrap trap;
  for (const BadRange& r : kBadRanges) {
    SCOPED_TRACE(::testing::Message() << r.dst_offset << ", " << r.src_offset << ", " << r.len);
    static BadRange current;
    current = r;
    EXPECT_TRUE(trap.panics([] {
      corvane_unsafe_val_array_blit(dst, current.dst_offset, src, current.src_offset, current.len, 4);
    }));
    EXPECT_EQ(count(src), 1);
    EXPECT_EQ(count(dst), 1);
    EXPECT_EQ(std::vector<int32_t>(dst, dst + 3), std::vector<int32_t>(3, 7));
  }
  // The ranges are valid here, so it is the negative element size that is refused, because there
  // is something to move.
  EXPECT_TRUE(trap.panics([] { corvane_unsafe_val_array_blit(dst, 0, src, 0, 1, -4); }));
  // Nothing would move here and the element size is not looked at, but the destination offset 4
  // lies past the length 3 and is refused all the same.
  EXPECT_TRUE(trap.panics([] { corvane_unsafe_val_array_blit(dst, 4, src, 0, 0, -4); }));
  EXPECT_EQ(alloc.frees(), 0u);
  corvane_decref(src);
  corvane_decref(dst);
}

// ---- make_ref_array_with_blit ----------------------------------------------

TEST(WithBlit, SharedSourceFillAndCopyCounts) {
  CountingAllocator alloc;
  void** s = new_ref_array(3);
  const std::vector<void*> e = elements(s);
  // One count is consumed by the call, the other keeps the source alive, so its elements are
  // copied with a new count each instead of being moved.
  set_count(s, 2);
  void* f = make_plain_object();
  void** r = corvane_make_ref_array_with_blit(5, f, s, 0, 0, 3);
  EXPECT_EQ(elements(r), (std::vector<void*>{e[0], e[1], e[2], f, f}));
  // Five slots less three copied ones leave two for the fill: the handed-over reference takes one
  // and one count is added for the other.
  EXPECT_EQ(count(f), 2);
  for (void* x : e) EXPECT_EQ(count(x), 2);
  EXPECT_EQ(count(s), 1);
  EXPECT_EQ(count(r), 1);
  corvane_decref(r);  // f's two counts are both the array's
  corvane_decref(s);
}

TEST(WithBlit, DyingSourceMovesAndIsFreedDirectly) {
  CountingAllocator alloc;
  void** s = new_ref_array(4);
  const std::vector<void*> e = elements(s);
  // e[0] lies outside the copied range and loses the source's count. The second count keeps it for
  // the check, while e[3], in the same position with a single count, is freed.
  set_count(e[0], 2);
  void* f = make_plain_object();
  alloc.reset_counts();
  void** r = corvane_make_ref_array_with_blit(4, f, s, 1, 1, 2);
  EXPECT_EQ(elements(r), (std::vector<void*>{f, e[1], e[2], f}));
  EXPECT_EQ(count(f), 2);
  EXPECT_EQ(count(e[0]), 1);
  EXPECT_EQ(count(e[1]), 1);
  EXPECT_EQ(count(e[2]), 1);
  EXPECT_TRUE(was_freed(alloc, e[3]));
  EXPECT_TRUE(was_freed(alloc, s));
  // The one allocation is the new array. The two frees are e[3] and the source's block.
  EXPECT_EQ(alloc.allocations(), 1u);
  EXPECT_EQ(alloc.frees(), 2u);
  corvane_decref(r);
  corvane_decref(e[0]);
}

TEST(WithBlit, FillAccounting) {
  // The number of fill slots is len - copy_len, and the count of the fill ends up equal to it,
  // starting from the one reference handed over: 4 - 1 = 3 slots add two counts, and 0 slots give
  // the reference back.
  struct Case {
    const char* name;
    int32_t len, dst_offset, copy_len;
    int32_t fill_count_after;  // 0: freed
  } cases[] = {
      {"no fill slot releases the fill", 2, 0, 2, 0},
      {"length 0 releases the fill", 0, 0, 0, 0},
      {"one fill slot takes the reference", 3, 0, 2, 1},
      {"three fill slots add two counts", 4, 1, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingAllocator alloc;
    void** s = new_ref_array(2);
    const std::vector<void*> e = elements(s);
    set_count(s, 2);
    void* f = make_plain_object();
    void** r = corvane_make_ref_array_with_blit(c.len, f, s, 0, c.dst_offset, c.copy_len);
    if (c.len == 0) {
      EXPECT_EQ(r, corvane_empty_ref_array);
    }
    // The expected contents start as fill throughout and the copied range is laid over them. With
    // dst_offset 1 the fill lies on both sides of the copy, in slot 0 and slots 2 and 3. f is used
    // here only as an address, as it may have been freed.
    std::vector<void*> expected(static_cast<size_t>(c.len), f);
    for (int32_t i = 0; i < c.copy_len; ++i)
      expected[static_cast<size_t>(c.dst_offset + i)] = e[static_cast<size_t>(i)];
    EXPECT_EQ(elements(r), expected);
    if (c.fill_count_after == 0) {
      EXPECT_TRUE(was_freed(alloc, f));
    } else {
      EXPECT_EQ(count(f), c.fill_count_after);
    }
    EXPECT_EQ(count(s), 1);
    corvane_decref(r);
    corvane_decref(s);
  }
}

TEST(WithBlit, NullAndStaticFillsAreNotCounted) {
  CountingAllocator alloc;
  void** s = corvane_make_ref_array(1, nullptr);
  void** r = corvane_make_ref_array_with_blit(3, nullptr, s, 0, 0, 1);
  EXPECT_EQ(elements(r), std::vector<void*>(3, nullptr));
  corvane_decref(r);
  uint16_t* lit = nullptr;
  CORVANE_STATIC_STRING(lit_x, 1, 'x');
  lit = CORVANE_STRING_PAYLOAD(lit_x);
  // A new source is needed, as the first call consumed the only count of the previous one.
  s = corvane_make_ref_array(1, nullptr);
  r = corvane_make_ref_array_with_blit(4, lit, s, 0, 0, 1);
  // Three fill slots hold the literal, yet its rc word is still count -1 with kind 1.
  EXPECT_EQ(rc_bits(lit), 0xFFFFFFE1u);
  EXPECT_EQ(elements(r), (std::vector<void*>{nullptr, lit, lit, lit}));
  corvane_decref(r);
}

TEST(WithBlit, BadArgumentsAndCountOverflowPanicBeforeAnythingChanges) {
  struct Case {
    const char* name;
    int32_t len, src_offset, dst_offset, copy_len;
    // The last row has 4 - 1 = 3 fill slots, which add two counts; from one below the limit that
    // goes one past it, although the ranges themselves are valid.
    int32_t fill_count;
  } cases[] = {
      {"negative length", -1, 0, 0, 0, 1},
      {"copy beyond the new array", 3, 0, 2, 2, 1},
      {"negative destination offset", 3, 0, -1, 1, 1},
      {"negative copy length", 3, 0, 0, -1, 1},
      {"copy beyond the source", 4, 1, 0, 2, 1},
      {"negative source offset", 3, -1, 0, 1, 1},
      {"fill count overflow", 4, 0, 0, 1, CORVANE_MAX_COUNT - 1},
  };
  CountingAllocator alloc;
  static void** s;
  static void* f;
  s = new_ref_array(2);
  const std::vector<void*> e = elements(s);
  f = make_plain_object();
  alloc.reset_counts();
  PanicTrap trap;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static Case current;
    current = c;
    // Set anew for each row, as the count to be left unchanged differs between them.
    set_count(f, c.fill_count);
    EXPECT_TRUE(trap.panics([] {
      corvane_make_ref_array_with_blit(current.len, f, s, current.src_offset, current.dst_offset,
                                       current.copy_len);
    }));
    EXPECT_EQ(count(f), c.fill_count);
    EXPECT_EQ(count(s), 1);
    EXPECT_EQ(elements(s), e);
  }
  EXPECT_EQ(alloc.allocations(), 0u);
  EXPECT_EQ(alloc.frees(), 0u);
  // The last row left the count one below the limit; back at 1, the release below is the final one
  // and frees the object.
  set_count(f, 1);
  corvane_decref(f);
  corvane_decref(s);
}

}  // namespace
