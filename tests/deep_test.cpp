// Deep and large structures on a 64 KiB native stack: a ten-million-node list,
// a million-node left-deep binary tree and a million nested kind-3 arrays
// destroyed by one release, and a
// million-object garbage ring reclaimed by the collector. Each block must be
// freed exactly once, with no allocation during a destruction. Cases named
// "Huge" take seconds and gigabytes-scale address traffic; smaller sizes run
// the same code paths cheaply.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "corvane.h"
#include "tests/support/deep_alloc.h"
#include "tests/support/deep_stack.h"
#include "tests/support/graph_objects.h"
#include "tests/support/graph_stack.h"

namespace {

using namespace corvane::testing;

// Runs `body` on a thread whose whole stack is kSmallStack bytes, and checks
// that the body could not have used more.
void on_small_stack(const std::function<void()>& body) {
  size_t reserved = 0;
  ASSERT_TRUE(run_on_small_stack([&] {
    reserved = stack_usable_bytes();
    body();
  }));
  EXPECT_GT(reserved, 0u);
  EXPECT_LE(reserved, kSmallStack);
}

// Uses about `frames` times 4 KiB of stack.
int use_stack(int frames) {
  volatile char page[4096];
  page[0] = static_cast<char>(frames);
  page[4095] = page[0];
  return frames <= 1 ? page[4095] : use_stack(frames - 1) + page[4095];
}

// The runner's stack ends where it says: 32 KiB fit, 256 KiB do not.
TEST(DeepStructures, SmallStackEndsAt64KiB) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  on_small_stack([] { EXPECT_EQ(use_stack(8), 36); });
  EXPECT_DEATH(run_on_small_stack([] { std::printf("%d\n", use_stack(64)); }), "");
}

// ---- a list of layout objects ------------------------------------------------------

// n nodes, each holding its successor in its only slot, dropped from the head.
void drop_list(size_t n) {
  LayoutTable table;
  const uint32_t next = table.add(2, {CORVANE_FIELD_REF(0)});
  table.install();
  LightAllocator light;
  void* head = nullptr;
  for (size_t i = 0; i < n; ++i) {
    void* node = make_layout_object(next, 8);
    set_slot(node, 0, head);
    head = node;
  }
  const BlockPrint built = LightAllocator::allocated();
  ASSERT_EQ(built.count, n);
  LightAllocator::reset();
  on_small_stack([head] { corvane_decref(head); });
  EXPECT_EQ(LightAllocator::allocated().count, 0u);
  EXPECT_EQ(LightAllocator::freed().count, n);
  EXPECT_TRUE(LightAllocator::freed() == built) << "some block freed twice, another never";
}

TEST(DeepStructures, ListDiesByOneDecref) { drop_list(10000); }
TEST(DeepStructures, HugeListOfTenMillionDiesByOneDecref) { drop_list(10000000); }

// ---- degenerate binary trees ---------------------------------------------------------

// n two-slot nodes, each holding the next in its first (left-deep) or second
// (right-deep) slot and a leaf (a two-slot node with empty slots) in the
// other, dropped from the top. A left-deep tree suspends every node.
void drop_tree(size_t n, uint32_t spine_offset) {
  LayoutTable table;
  const uint32_t pair = table.add(4, {CORVANE_FIELD_REF(0), CORVANE_FIELD_REF(2)});
  table.install();
  LightAllocator light;
  void* top = nullptr;
  for (size_t i = 0; i < n; ++i) {
    void* node = make_layout_object(pair, 16);
    set_slot(node, spine_offset, top);
    set_slot(node, 8 - spine_offset, make_layout_object(pair, 16));
    top = node;
  }
  const BlockPrint built = LightAllocator::allocated();
  ASSERT_EQ(built.count, 2 * n);
  LightAllocator::reset();
  on_small_stack([top] { corvane_decref(top); });
  EXPECT_EQ(LightAllocator::allocated().count, 0u);
  EXPECT_EQ(LightAllocator::freed().count, 2 * n);
  EXPECT_TRUE(LightAllocator::freed() == built) << "some block freed twice, another never";
}

TEST(DeepStructures, LeftAndRightDeepTreesDieByOneDecref) {
  drop_tree(10000, 0);
  drop_tree(10000, 8);
}
TEST(DeepStructures, HugeLeftDeepTreeOfAMillionDiesByOneDecref) { drop_tree(1000000, 0); }

// ---- nested kind-3 arrays ------------------------------------------------------------

// Each array has one element; the element's slot at `next_slot` holds the
// next array of the nesting (the innermost holds null), its other slots null.
struct NestingCase {
  const char* name;
  uint32_t element_words;
  uint32_t next_slot;  // byte offset in the element
};
const NestingCase kNestings[] = {
    // A tail step per array: the destruction keeps no chain.
    {"reference in the only slot", 2, 0},
    // Every array is suspended: the chain of nodes grows as deep as the
    // nesting, inside the arrays' own memory (slot 0 is the link).
    {"reference in the first of two slots", 4, 0},
    // The last slot over two: the first slot, null, is passed over.
    {"reference in the second of two slots", 4, 8},
};

void drop_nesting(const NestingCase& c, size_t n) {
  SCOPED_TRACE(c.name);
  LayoutTable table;
  const uint32_t element = c.element_words == 2 ? table.add(2, {CORVANE_FIELD_REF(0)})
                                                : table.add(4, {CORVANE_FIELD_REF(0), CORVANE_FIELD_REF(2)});
  table.install();
  const uint64_t stride = 4 * uint64_t{c.element_words};
  LightAllocator light;
  void* outer = nullptr;
  for (size_t i = 0; i < n; ++i) {
    void* a = corvane_make_ref_valtype_array_raw(1, stride, CORVANE_LAYOUT_WORD(element));
    std::memset(a, 0, stride);
    set_slot(a, c.next_slot, outer);
    outer = a;
  }
  const BlockPrint built = LightAllocator::allocated();
  ASSERT_EQ(built.count, n);
  LightAllocator::reset();
  on_small_stack([outer] { corvane_decref(outer); });
  EXPECT_EQ(LightAllocator::allocated().count, 0u);
  EXPECT_EQ(LightAllocator::freed().count, n);
  EXPECT_TRUE(LightAllocator::freed() == built) << "some block freed twice, another never";
}

TEST(DeepStructures, NestedValtypeArraysDieByOneDecref) {
  for (const NestingCase& c : kNestings) drop_nesting(c, 10000);
}
TEST(DeepStructures, HugeNestingOfAMillionValtypeArraysDiesByOneDecref) {
  for (const NestingCase& c : kNestings) drop_nesting(c, 1000000);
}

// ---- a garbage ring reclaimed by the collector -----------------------------------------

// n objects, each referring to the next and the last to the first, every one
// recorded (an unrecorded CANDIDATE member would keep the ring out of reach),
// the program's own references gone. The walks go deeper than their bound of
// 128 nested visits; the rest goes through the deferred stack.
void collect_ring(size_t n) {
  ASSERT_TRUE(collector_idle());
  LayoutTable table;
  const uint32_t next = table.add(2, {CORVANE_FIELD_REF(0)});
  table.install();
  LightAllocator light;
  void* first = make_layout_object(next, 8);
  void* last = first;
  corvane_push_root(first);
  for (size_t i = 1; i < n; ++i) {
    void* obj = make_layout_object(next, 8);
    set_slot(last, 0, obj);
    corvane_push_root(obj);
    last = obj;
  }
  set_slot(last, 0, first);
  const size_t root_blocks = (n + 255) / 256;
  const BlockPrint built = LightAllocator::allocated();  // objects and root blocks
  ASSERT_EQ(built.count, n + root_blocks);
  LightAllocator::reset();
  on_small_stack([] { corvane_collect_cycles(); });
  BlockPrint expected = built;
  expected += LightAllocator::allocated();  // deferred-stack blocks
  EXPECT_GE(LightAllocator::allocated().count, 1u);
  EXPECT_TRUE(LightAllocator::freed() == expected)
      << LightAllocator::freed().count << " frees for " << expected.count << " blocks";
  EXPECT_EQ(corvane_cycle.roots, nullptr);
  EXPECT_EQ(corvane_deferred.top, nullptr);
  EXPECT_TRUE(collector_idle());
}

TEST(DeepStructures, GarbageRingIsCollected) {
  for (size_t n : {size_t{129}, size_t{10000}}) {
    SCOPED_TRACE(n);
    collect_ring(n);
  }
}
TEST(DeepStructures, HugeGarbageRingOfAMillionIsCollected) { collect_ring(1000000); }

// Complete cycle mode: the same ring built as compiled code builds it, with
// only one member recorded (by the cyclic release of the program's own
// reference to the first object), is reclaimed by one collection.
void collect_ring_with_one_root(size_t n) {
  ASSERT_TRUE(collector_idle());
  LayoutTable table;
  const uint32_t next = table.add(2, {CORVANE_FIELD_REF(0)});
  table.install();
  LightAllocator light;
  corvane_set_cycle_mode(CORVANE_CYCLES_COMPLETE);
  void* first = make_layout_object(next, 8);
  void* last = first;
  for (size_t i = 1; i < n; ++i) {
    void* obj = make_layout_object(next, 8);
    set_slot(last, 0, obj);  // moved in
    last = obj;
  }
  corvane_incref(first);
  set_slot(last, 0, first);
  corvane_release_cyclic(first);                        // the program's reference goes: recorded
  ASSERT_EQ(LightAllocator::allocated().count, n + 1);  // and one root block
  on_small_stack([] { corvane_collect_cycles(); });
  corvane_set_cycle_mode(CORVANE_CYCLES_RECORDED);      // gives the spare blocks back
  EXPECT_GE(LightAllocator::allocated().count, n + 2);  // deferred-stack blocks too
  EXPECT_TRUE(LightAllocator::freed() == LightAllocator::allocated())
      << LightAllocator::freed().count << " frees for " << LightAllocator::allocated().count << " blocks";
  EXPECT_TRUE(collector_idle());
}

TEST(DeepStructures, GarbageRingWithOneRootIsCollectedInCompleteMode) {
  for (size_t n : {size_t{129}, size_t{1000}, size_t{10000}}) {
    SCOPED_TRACE(n);
    collect_ring_with_one_root(n);
  }
}
TEST(DeepStructures, HugeGarbageRingOfAMillionWithOneRootIsCollectedInCompleteMode) {
  collect_ring_with_one_root(1000000);
}

// ---- a garbage comb reclaimed by the collector -----------------------------------------

// A spine of n two-slot nodes, each referring to the next (the last to none)
// and to a tooth of its own that refers back to it. A spine node's walk holds
// the next spine node while it probes the tooth, finds the tooth must be
// walked too, and so walks the rest of the spine in a nested call first: the
// native recursion follows the spine, 128 levels deep, and the rest goes
// through the deferred stack. Recorded mode records every object, spines
// last, so that the first walk starts near the head of the spine; complete
// mode records the head alone, as the cyclic release of the program's own
// reference to it does.
void collect_comb(size_t n, bool complete) {
  ASSERT_TRUE(collector_idle());
  LayoutTable table;
  const uint32_t spine = table.add(4, {CORVANE_FIELD_REF(0), CORVANE_FIELD_REF(2)});
  const uint32_t tooth = table.add(2, {CORVANE_FIELD_REF(0)});
  table.install();
  LightAllocator light;
  if (complete) corvane_set_cycle_mode(CORVANE_CYCLES_COMPLETE);
  std::vector<void*> spines(n);
  std::vector<void*> teeth(n);
  for (size_t i = n; i-- > 0;) {
    spines[i] = make_layout_object(spine, 16);
    teeth[i] = make_layout_object(tooth, 8);
    if (i + 1 < n) set_slot(spines[i], 0, spines[i + 1]);  // moved in
    set_slot(spines[i], 8, teeth[i]);                      // moved in
    corvane_incref(spines[i]);
    set_slot(teeth[i], 0, spines[i]);
  }
  if (complete) {
    corvane_release_cyclic(spines[0]);  // the program's reference goes: recorded
  } else {
    for (size_t i = n; i-- > 0;) {
      corvane_push_root(teeth[i]);
      corvane_push_root(spines[i]);
    }
    corvane_decref(spines[0]);  // the program's reference
  }
  const size_t built = LightAllocator::allocated().count;
  ASSERT_EQ(built, 2 * n + (complete ? 1 : (2 * n + 255) / 256));
  on_small_stack([] { corvane_collect_cycles(); });
  if (complete) corvane_set_cycle_mode(CORVANE_CYCLES_RECORDED);  // gives the spare blocks back
  EXPECT_GE(LightAllocator::allocated().count, built + 1);        // deferred-stack blocks
  EXPECT_TRUE(LightAllocator::freed() == LightAllocator::allocated())
      << LightAllocator::freed().count << " frees for " << LightAllocator::allocated().count << " blocks";
  EXPECT_EQ(corvane_cycle.roots, nullptr);
  EXPECT_TRUE(collector_idle());
}

TEST(DeepStructures, GarbageCombIsCollected) {
  for (bool complete : {false, true}) {
    for (size_t n : {size_t{129}, size_t{300}, size_t{10000}}) {
      SCOPED_TRACE(testing::Message() << n << (complete ? " complete" : " recorded"));
      collect_comb(n, complete);
    }
  }
}

}  // namespace
