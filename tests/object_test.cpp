// The object header, statics and the child walker.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "corvane.h"
#include "runtime/object.h"

namespace {

// Global because the walker reports through a plain function pointer, which cannot carry a
// collector. Clear it before each walk whose result is counted.
std::vector<void**> visited;
void record(void** slot) { visited.push_back(slot); }

// Objects on the stack: an 8-byte aligned buffer with room for a prefix.
struct alignas(16) Frame {
  // Zeroed, so a slot that a test does not set reads as null and is not reported by the walker.
  uint64_t words[32] = {};
  // Leaves the given number of 8-byte words in front of the payload: one for the object header,
  // two when an element layout prefix is needed as well.
  void* payload(size_t prefix_words = 1) { return &words[prefix_words]; }
};

// Writes the header straight into the frame, so tests can build combinations of count, kind and
// meta without going through the makers.
void set_header(void* obj, int32_t rc, uint32_t meta) {
  corvane_header_of(obj)->rc = rc;
  corvane_header_of(obj)->meta = meta;
}

class VisitChildren : public ::testing::Test {
 protected:
  void SetUp() override {
    visited.clear();
    saved_ = corvane_layout_table;
  }
  // The tests point the global table at their own arrays or at null, so the saved pointer has to
  // come back for whatever runs next.
  void TearDown() override { corvane_layout_table = saved_; }
  const uint32_t* saved_ = nullptr;
};

// Checks the rc word of a static for each of the three array kinds. Kind 1 gives 0xFFFFFFE1: the
// kind sits in the low bits, and the count part above reads as -1.
TEST(Header, StaticsReadAsCountMinusOne) {
  for (int kind = 1; kind <= 3; ++kind) {
    SCOPED_TRACE(kind);
    Frame f;
    void* obj = f.payload();
    set_header(obj, CORVANE_STATIC_RC(kind), 0);
    EXPECT_EQ(static_cast<uint32_t>(corvane_header_of(obj)->rc), 0xFFFFFFE0u + static_cast<uint32_t>(kind));
    EXPECT_EQ(corvane_count_of(obj), -1);
    EXPECT_EQ(corvane::kind_of(corvane_header_of(obj)->rc), static_cast<uint32_t>(kind));
    EXPECT_EQ(corvane::status_of(corvane_header_of(obj)->rc), uint32_t{CORVANE_STATUS_CANDIDATE});
    EXPECT_EQ(corvane_header_of(obj)->rc & CORVANE_RC_IN_ROOT, 0);
  }
  EXPECT_STREQ(cycle_status_names[CORVANE_STATUS_DEAD], "DEAD");
}

// The walker hands out the address of each slot, not the object in it, so the expected values are
// &a[1] and &a[3] and not &x and &y.
TEST_F(VisitChildren, RefArrayVisitsNonNullSlotsInOrder) {
  Frame f;
  void** a = static_cast<void**>(f.payload());
  int x, y;
  a[0] = nullptr;
  a[1] = &x;
  a[2] = nullptr;
  a[3] = &y;
  set_header(a, CORVANE_RC_ONE | CORVANE_KIND_REF_ARRAY, 4);
  corvane::visit_children(a, record);
  ASSERT_EQ(visited.size(), 2u);
  EXPECT_EQ(visited[0], &a[1]);
  EXPECT_EQ(visited[1], &a[3]);

  // The slots still hold pointers, so an empty result proves that the length in meta decides how
  // far the walk goes.
  visited.clear();
  set_header(a, CORVANE_RC_ONE | CORVANE_KIND_REF_ARRAY, 0);
  corvane::visit_children(a, record);
  EXPECT_TRUE(visited.empty());
}

TEST_F(VisitChildren, ScalarPlainAndExternalObjectsHaveNoChildren) {
  // An entry holds the object's size in 4-byte words, the number of descriptors, then the
  // descriptors. This one describes two words with a reference at word 0.
  static const uint32_t table[] = {2, 1, CORVANE_FIELD_REF(0)};
  corvane_layout_table = table;
  Frame f;
  void* obj = f.payload();
  int target;
  // A non-null pointer where the table has a reference: treating one of these headers as a layout
  // object by mistake would report it.
  reinterpret_cast<void**>(obj)[0] = &target;
  const struct {
    int32_t rc;
    uint32_t meta;
  } cases[] = {
      {CORVANE_RC_ONE | CORVANE_KIND_SCALAR_ARRAY, 1},
      {CORVANE_RC_ONE, 0},
      {CORVANE_RC_ONE, 0xC0000000u},
      {CORVANE_RC_ONE, CORVANE_META_EXTERNAL | 8},
  };
  for (const auto& c : cases) {
    set_header(obj, c.rc, c.meta);
    corvane::visit_children(obj, record);
  }
  EXPECT_TRUE(visited.empty());
  // The counter-check: the same memory and table with a layout word do report the slot, so the
  // silence before came from the headers.
  set_header(obj, CORVANE_RC_ONE, CORVANE_LAYOUT_WORD(0));
  corvane::visit_children(obj, record);
  EXPECT_EQ(visited.size(), 1u);
}

TEST_F(VisitChildren, LayoutObjectFollowsInlineValuesOnlyWithTopBits01) {
  // Entry 0: object of 6 words: slot at word 0, inline value at word 2.
  // Entry 5: inline value of 4 words: header word 0, slot at word 2.
  // Entry 10: an entry with no descriptors.
  static const uint32_t table[] = {
      6, 2, CORVANE_FIELD_REF(0), CORVANE_FIELD_INLINE(2),  //
      0,                                                    // padding word
      4, 1, CORVANE_FIELD_REF(2), 0,
      0,  //
      2, 0,
  };
  corvane_layout_table = table;
  Frame f;
  char* obj = static_cast<char*>(f.payload());
  int a, b;
  *reinterpret_cast<void**>(obj) = &a;
  *reinterpret_cast<void**>(obj + 16) = &b;  // the inline value's slot
  set_header(obj, CORVANE_RC_ONE, CORVANE_LAYOUT_WORD(0));

  // Only the first header is a layout word; the other three point at the same entry but carry the
  // top bits 00, 10 and 11, and must hide the inner slot.
  const uint32_t value_headers[] = {CORVANE_LAYOUT_WORD(5), 0x00000500u, 0x80000500u, 0xC0000500u};
  const size_t expected[] = {2, 1, 1, 1};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    visited.clear();
    *reinterpret_cast<uint32_t*>(obj + 8) = value_headers[i];
    corvane::visit_children(obj, record);
    ASSERT_EQ(visited.size(), expected[i]);
    EXPECT_EQ(visited[0], reinterpret_cast<void**>(obj));
    if (expected[i] == 2) {
      // The inline value starts at word 2, byte 8, and its own slot is at its word 2, another 8
      // bytes on: byte 16 of the outer object.
      EXPECT_EQ(visited[1], reinterpret_cast<void**>(obj + 16));
    }
  }

  visited.clear();
  // Slot 0 is still set, yet entry 10 lists no descriptors, so nothing may be reported.
  set_header(obj, CORVANE_RC_ONE, CORVANE_LAYOUT_WORD(10));
  corvane::visit_children(obj, record);
  EXPECT_TRUE(visited.empty());
}

TEST_F(VisitChildren, ValtypeArrayWalksEachElementWithStride) {
  // Element: 4 words, slot at word 2 (word 0-1 plain data).
  static const uint32_t table[] = {4, 1, CORVANE_FIELD_REF(2)};
  corvane_layout_table = table;
  Frame f;
  char* obj = static_cast<char*>(f.payload(2));
  // The element layout is stored in front of the object header, which is why this frame reserves
  // two words.
  corvane_valtype_prefix_of(obj)->elem_layout = CORVANE_LAYOUT_WORD(0);
  int x, y;
  *reinterpret_cast<void**>(obj + 8) = &x;
  *reinterpret_cast<void**>(obj + 24) = nullptr;
  *reinterpret_cast<void**>(obj + 40) = &y;
  set_header(obj, CORVANE_RC_ONE | CORVANE_KIND_REF_VALTYPE_ARRAY, 3);
  // Elements are 4 words or 16 bytes apart with the slot 8 bytes in, so the walk looks at bytes 8,
  // 24 and 40. The null at 24 is passed over without ending the walk.
  corvane::visit_children(obj, record);
  ASSERT_EQ(visited.size(), 2u);
  EXPECT_EQ(visited[0], reinterpret_cast<void**>(obj + 8));
  EXPECT_EQ(visited[1], reinterpret_cast<void**>(obj + 40));
}

TEST_F(VisitChildren, EmptyValtypeArrayNeverReadsItsLayoutWord) {
  // The static empty array has no layout word in front of it: with a null
  // table any read of an entry would fault.
  corvane_layout_table = nullptr;
  Frame f;
  void* obj = f.payload(2);
  // Fills the prefix with a value that is no usable entry, so the walk has to stop at the length
  // of 0 before looking at it.
  corvane_valtype_prefix_of(obj)->elem_layout = 0xFFFFFFFFu;
  set_header(obj, CORVANE_STATIC_RC(CORVANE_KIND_REF_VALTYPE_ARRAY), 0);
  corvane::visit_children(obj, record);
  EXPECT_TRUE(visited.empty());
}

}  // namespace
