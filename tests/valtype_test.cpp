// Reference helpers for inline values: counting every reference of a value
// up or down, the owner update for n, and the count limit.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "corvane.h"
#include "host/host.h"
#include "tests/support/fake_host.h"
#include "tests/support/graph_objects.h"
#include "tests/support/panic.h"

namespace {

using namespace corvane::testing;

// A value holds X directly, Y in a nested value enum whose header is 01, Z in
// a nested value enum whose header is not 01 (so Z is never counted), and a
// static object W.
//
//   plain value type (48 bytes)      value enum (56 bytes)
//    0  slot X                         0  value header word
//    8  nested value: header           8  slot X
//   16               slot Y           16  nested value: header, slot Y at 24
//   24  nested value: header (not 01) 32  nested value: header (not 01), slot Z at 40
//   32               slot Z           48  slot W
//   40  slot W
struct Layouts {
  LayoutTable table;
  uint32_t nested, plain, enumerated, empty;
  Layouts() {
    nested = table.add(4, {CORVANE_FIELD_REF(2)});
    plain = table.add(
        12, {CORVANE_FIELD_REF(0), CORVANE_FIELD_INLINE(2), CORVANE_FIELD_INLINE(6), CORVANE_FIELD_REF(10)});
    enumerated = table.add(
        14, {CORVANE_FIELD_REF(2), CORVANE_FIELD_INLINE(4), CORVANE_FIELD_INLINE(8), CORVANE_FIELD_REF(12)});
    empty = table.add(2, {});
    table.install();
  }
};

struct alignas(8) Value {
  unsigned char bytes[56] = {};
  void* at(uint32_t offset) { return bytes + offset; }
};

struct Holdings {
  void* x;
  void* y;
  void* z;
  StaticObject w{CORVANE_KIND_REF_ARRAY};
};

// Fills a plain value (enum_value false) or a value enum with X, Y, Z, W.
void fill(Value& v, const Layouts& l, Holdings& h, bool enum_value) {
  const uint32_t base = enum_value ? 8 : 0;
  if (enum_value) set_word(v.at(0), 0, CORVANE_LAYOUT_WORD(l.enumerated));
  set_slot(v.at(base), 0, h.x);
  set_word(v.at(base + 8), 0, CORVANE_LAYOUT_WORD(l.nested));
  set_slot(v.at(base + 16), 0, h.y);
  set_word(v.at(base + 24), 0, 0xC0000000u | (l.nested << 8));
  set_slot(v.at(base + 32), 0, h.z);
  set_slot(v.at(base + 40), 0, h.w.get());
}

struct UpdateCase {
  const char* name;
  int32_t n;
  int32_t count;
  int32_t low_bits;
  int32_t expected;  // 0 with `destroyed`: freed
  bool destroyed;
};

const UpdateCase kUpdateCases[] = {
    {"n = 0 on count 1 destroys", 0, 1, 0, 0, true},
    {"n = 0 on count 2 leaves 1", 0, 2, 0x08, 1, false},
    {"n = 1 changes nothing", 1, 5, 0x08, 5, false},
    {"n = -5 changes nothing", -5, 5, 0x08, 5, false},
    {"n = 3 on count 5 leaves 7, bits 0-4 kept", 3, 5, 0x1C, 7, false},
    {"n = 2 reaches the limit", 2, CORVANE_MAX_COUNT - 1, 0x04, CORVANE_MAX_COUNT, false},
    {"n = 2 on a released object", 2, 0, 0x18, 0, false},
    {"n = 0 on a released object", 0, 0, 0x18, 0, false},
};

TEST(ValtypeTest, OwnerUpdate) {
  Layouts l;
  for (int enum_value = 0; enum_value < 2; ++enum_value) {
    for (const UpdateCase& c : kUpdateCases) {
      SCOPED_TRACE(::testing::Message() << c.name << (enum_value ? ", value enum" : ", plain value type"));
      CountingAllocator alloc;
      Holdings h;
      h.x = make_plain_object();
      h.y = make_plain_object();
      h.z = make_plain_object();
      for (void* obj : {h.x, h.y, h.z}) {
        corvane_header_of(obj)->rc = c.low_bits;
        set_count(obj, c.count);
      }
      const int32_t z_rc = rc_of(h.z);
      Value v;
      fill(v, l, h, enum_value != 0);
      if (enum_value) {
        corvane_update_ref_enum_valtype_rc(c.n, v.at(0));
      } else {
        corvane_update_ref_valtype_rc(c.n, v.at(0), CORVANE_LAYOUT_WORD(l.plain) | 0xC00000FFu);
      }
      for (void* obj : {h.x, h.y}) {
        if (c.destroyed) {
          EXPECT_FALSE(alloc.is_live(block_of(obj)));
        } else {
          EXPECT_EQ(count_of(obj), c.expected);
          EXPECT_EQ(rc_of(obj) & 0x1F, c.low_bits);
        }
      }
      EXPECT_EQ(rc_of(h.z), z_rc);
      EXPECT_EQ(h.w.header.rc, CORVANE_STATIC_RC(CORVANE_KIND_REF_ARRAY));
      EXPECT_EQ(alloc.frees(), c.destroyed ? 2u : 0u);
      for (void* obj : {h.x, h.y}) {
        if (!c.destroyed) free_block(block_of(obj));
      }
      corvane_header_of(h.z)->rc = 32;
      corvane_decref(h.z);
      EXPECT_EQ(alloc.live(), 0u);
    }
  }
}

// On a panic the slots before the failing one keep their update: the test
// double of abort reports X's count, then ends the process.
void* first_slot_object = nullptr;
void abort_reporting_first_count() {
  std::fprintf(stderr, "first count %d\n", count_of(first_slot_object));
  std::fflush(stderr);
  std::_Exit(42);
}

TEST(ValtypeTest, OwnerUpdatePanicsPastTheCountLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Layouts l;
  struct Case {
    const char* name;
    int32_t n;
    int32_t y_count;
    const char* x_after;  // X is updated before Y is reached, or panics itself
  };
  const Case cases[] = {
      {"Y at the limit, n = 2", 2, CORVANE_MAX_COUNT, "first count 2"},
      {"count 1, n = INT32_MAX: X already passes the limit", INT32_MAX, 1, "first count 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Holdings h;
    h.x = make_plain_object();
    h.y = make_plain_object();
    h.z = make_plain_object();
    set_count(h.y, c.y_count);
    Value v;
    fill(v, l, h, false);
    first_slot_object = h.x;
    EXPECT_PANIC(corvane_update_ref_valtype_rc(c.n, v.at(0), CORVANE_LAYOUT_WORD(l.plain)));
    EXPECT_EXIT(
        {
          corvane::host::table.abort = abort_reporting_first_count;
          corvane_update_ref_valtype_rc(c.n, v.at(0), CORVANE_LAYOUT_WORD(l.plain));
        },
        ::testing::ExitedWithCode(42), c.x_after);
    for (void* obj : {h.x, h.y, h.z}) free_block(block_of(obj));
  }
}

TEST(ValtypeTest, ValueEnumsOnlyWithHeader01) {
  Layouts l;
  struct Case {
    const char* name;
    uint32_t top_bits;
    bool counted;
  };
  const Case cases[] = {
      {"top bits 00", 0x00000000u, false},
      {"top bits 10", 0x80000000u, false},
      {"top bits 11", 0xC0000000u, false},
      {"top bits 01", 0x40000000u, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingAllocator alloc;
    Holdings h;
    h.x = make_plain_object();
    h.y = make_plain_object();
    h.z = make_plain_object();
    Value v;
    fill(v, l, h, true);
    set_word(v.at(0), 0, c.top_bits | (l.enumerated << 8));
    const int32_t up = c.counted ? 2 : 1;
    corvane_incref_value_enum(v.at(0));
    EXPECT_EQ(count_of(h.x), up);
    EXPECT_EQ(count_of(h.y), up);
    corvane_update_ref_enum_valtype_rc(3, v.at(0));
    EXPECT_EQ(count_of(h.x), c.counted ? 4 : 1);
    corvane_decref_value_enum(v.at(0));
    EXPECT_EQ(count_of(h.y), c.counted ? 3 : 1);
    EXPECT_EQ(count_of(h.z), 1);
    EXPECT_EQ(h.w.header.rc, CORVANE_STATIC_RC(CORVANE_KIND_REF_ARRAY));
    EXPECT_EQ(alloc.frees(), 0u);
    // The loop forms walk whatever the top bits say.
    corvane_incref_value_enum_loop(v.at(0));
    EXPECT_EQ(count_of(h.x), c.counted ? 4 : 2);
    for (int i = 0; i < (c.counted ? 4 : 2); ++i) corvane_decref_value_enum_loop(v.at(0));
    EXPECT_FALSE(alloc.is_live(block_of(h.x)));
    EXPECT_FALSE(alloc.is_live(block_of(h.y)));
    EXPECT_EQ(count_of(h.z), 1);
    corvane_decref(h.z);
  }
}

TEST(ValtypeTest, EmptyEntriesAndNullSlotsChangeNothing) {
  Layouts l;
  CountingAllocator alloc;
  Value v;
  set_word(v.at(0), 0, CORVANE_LAYOUT_WORD(l.empty));
  Value before = v;
  corvane_incref_value_enum(v.at(0));
  corvane_decref_value_enum(v.at(0));
  corvane_update_ref_enum_valtype_rc(0, v.at(0));
  corvane_update_ref_enum_valtype_rc(4, v.at(0));
  Value nulls;  // every slot null, nested headers 0
  corvane_update_ref_valtype_rc(0, nulls.at(0), CORVANE_LAYOUT_WORD(l.plain));
  corvane_update_ref_valtype_rc(9, nulls.at(0), CORVANE_LAYOUT_WORD(l.plain));
  set_word(nulls.at(0), 0, CORVANE_LAYOUT_WORD(l.enumerated));
  set_word(nulls.at(16), 0, CORVANE_LAYOUT_WORD(l.nested));
  corvane_incref_value_enum(nulls.at(0));
  corvane_decref_value_enum(nulls.at(0));
  EXPECT_EQ(std::memcmp(v.bytes, before.bytes, sizeof v.bytes), 0);
  EXPECT_EQ(alloc.allocations(), 0u);
  EXPECT_EQ(alloc.frees(), 0u);
}

}  // namespace
