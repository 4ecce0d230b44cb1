// The cycle collector: root buffer and threshold, the dump, the scenarios of
// trial deletion (including destruction of dead roots that hold marked slots
// and roots left LIVE by an earlier collection), deep structures through the
// deferred stack, and a randomized comparison with a mark-from-owners model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "corvane.h"
#include "host/host.h"
#include "runtime/cycle.h"
#include "tests/support/fake_host.h"
#include "tests/support/graph_objects.h"
#include "tests/support/graph_stack.h"
#include "tests/support/panic.h"
#include "tests/support/reachable.h"

namespace {

using namespace corvane::testing;

constexpr uint32_t kLive = CORVANE_STATUS_LIVE;
constexpr uint32_t kDead = CORVANE_STATUS_DEAD;
constexpr uint32_t kPending = CORVANE_STATUS_PENDING;
constexpr uint32_t kCandidate = CORVANE_STATUS_CANDIDATE;

struct Layouts {
  LayoutTable table;
  uint32_t one;      // 8 bytes: one slot
  uint32_t pair;     // 16 bytes: two slots
  uint32_t three;    // 24 bytes: three slots
  uint32_t value;    // value enum, 16 bytes: header, data, slot at 8
  uint32_t mixed;    // 40 bytes: data, slot at 8, value at 16 (slot at 24), slot at 32
  uint32_t element;  // kind-3 element, 24 bytes: slot at 0, value at 8 (slot at 16)
  uint32_t offset4;  // 16 bytes: one slot at 4, only 4-byte aligned
  Layouts() {
    one = table.add(2, {CORVANE_FIELD_REF(0)});
    pair = table.add(4, {CORVANE_FIELD_REF(0), CORVANE_FIELD_REF(2)});
    three = table.add(6, {CORVANE_FIELD_REF(0), CORVANE_FIELD_REF(2), CORVANE_FIELD_REF(4)});
    value = table.add(4, {CORVANE_FIELD_REF(2)});
    mixed = table.add(10, {CORVANE_FIELD_REF(2), CORVANE_FIELD_INLINE(4), CORVANE_FIELD_REF(8)});
    element = table.add(6, {CORVANE_FIELD_REF(0), CORVANE_FIELD_INLINE(2)});
    offset4 = table.add(4, {CORVANE_FIELD_REF(1)});
    table.install();
  }
};

void* pair_object(const Layouts& l, void* first, void* second) {
  void* obj = make_layout_object(l.pair, 16);
  set_slot(obj, 0, first);
  set_slot(obj, 8, second);
  return obj;
}

// ---- root buffer, threshold, dump ---------------------------------------------

TEST(CycleTest, CollectingNothingReturnsAtOnce) {
  ASSERT_TRUE(collector_idle());
  CountingAllocator alloc;
  corvane_collect_cycles();
  corvane_collect_cycles_for_testing();
  EXPECT_EQ(alloc.allocations(), 0u);
  EXPECT_EQ(alloc.frees(), 0u);
}

TEST(CycleTest, RootBlocksAndThreshold) {
  CountingAllocator alloc;
  std::vector<void*> objects;
  for (int i = 0; i < 256; ++i) {
    objects.push_back(make_plain_object());
    corvane_push_root(objects.back());
  }
  const size_t objects_allocated = 256;
  EXPECT_EQ(corvane_cycle.block_count, 1u);
  EXPECT_EQ(alloc.allocations(), objects_allocated + 1);
  EXPECT_EQ(corvane_cycle_collection_threshold(), 0);
  objects.push_back(make_plain_object());
  corvane_push_root(objects.back());
  EXPECT_EQ(corvane_cycle.block_count, 2u);
  EXPECT_EQ(alloc.allocations(), objects_allocated + 1 + 2);
  EXPECT_EQ(corvane_cycle.roots->count, 1u);
  EXPECT_EQ(corvane_cycle.roots->next->count, 256u);
  EXPECT_TRUE(in_root(objects.back()));
  // Fill 64 blocks exactly: the threshold still reads 0; the 65th block sets it.
  while (objects.size() < 64 * 256) {
    objects.push_back(make_plain_object());
    corvane_push_root(objects.back());
  }
  EXPECT_EQ(corvane_cycle.block_count, 64u);
  EXPECT_EQ(corvane_cycle_collection_threshold(), 0);
  objects.push_back(make_plain_object());
  corvane_push_root(objects.back());
  EXPECT_EQ(corvane_cycle.block_count, 65u);
  EXPECT_EQ(corvane_cycle_collection_threshold(), 1);
  // Every root has an outside owner: all LIVE, all out of the buffer.
  alloc.reset_counts();
  corvane_collect_cycles();
  EXPECT_EQ(corvane_cycle.block_count, 0u);
  EXPECT_EQ(corvane_cycle_collection_threshold(), 0);
  EXPECT_TRUE(collector_idle());
  EXPECT_EQ(alloc.frees(), 65u);  // the root blocks only
  for (void* obj : objects) {
    ASSERT_EQ(rc_of(obj), 32 | (kLive << 2));
    corvane_decref(obj);
  }
}

TEST(CycleTest, DumpListsRootsNewestBlockFirst) {
  CountingAllocator alloc;
  {
    StreamCapture capture;
    corvane_dump_root_for_testing();
    EXPECT_EQ(capture.out(), "");
  }
  void* fresh = make_plain_object();
  corvane_push_root(fresh);
  {
    StreamCapture capture;
    corvane_dump_root_for_testing();
    EXPECT_EQ(capture.out(), "root[0]: rc=1 kind=0 status=CANDIDATE in_root=1\n");
  }
  // 256 more roots: the second block (newest) holds only the last one.
  std::vector<void*> objects{fresh};
  for (int i = 0; i < 256; ++i) {
    objects.push_back(i == 255 ? static_cast<void*>(make_ref_array(0)) : make_scalar_array(1));
    corvane_push_root(objects.back());
  }
  corvane_incref(objects[1]);
  corvane_header_of(objects[2])->rc |= kDead << 2;
  corvane_cycle.roots->next->entries[3] = nullptr;  // a nulled entry is skipped, not numbered
  {
    StreamCapture capture;
    corvane_dump_root_for_testing();
    std::string expected =
        "root[0]: rc=1 kind=2 status=CANDIDATE in_root=1\n"
        "root[1]: rc=1 kind=0 status=CANDIDATE in_root=1\n"
        "root[2]: rc=2 kind=1 status=CANDIDATE in_root=1\n"
        "root[3]: rc=1 kind=1 status=DEAD in_root=1\n";
    EXPECT_EQ(capture.out().substr(0, expected.size()), expected);
    const std::string last = "root[255]: rc=1 kind=1 status=CANDIDATE in_root=1\n";
    ASSERT_GE(capture.out().size(), last.size());
    EXPECT_EQ(capture.out().substr(capture.out().size() - last.size()), last);
  }
  corvane_header_of(objects[2])->rc &= ~(kDead << 2);
  corvane_header_of(objects[3])->rc &= ~CORVANE_RC_IN_ROOT;  // its entry was nulled
  corvane_collect_cycles();
  corvane_decref(objects[1]);
  for (void* obj : objects) corvane_decref(obj);
}

// ---- scenarios -------------------------------------------------------------------

TEST(CycleTest, RootWithTwoOutsideOwnersStaysLiveAndLeavesTheBuffer) {
  CountingAllocator alloc;
  void* obj = make_plain_object();
  corvane_incref(obj);
  corvane_push_root(obj);
  corvane_collect_cycles();
  EXPECT_EQ(count_of(obj), 2);
  EXPECT_EQ(status_of(obj), kLive);
  EXPECT_FALSE(in_root(obj));
  EXPECT_EQ(corvane_cycle.roots, nullptr);
  corvane_decref(obj);
  corvane_decref(obj);
}

TEST(CycleTest, SelfCycleIsDestroyed) {
  Layouts l;
  CountingAllocator alloc;
  void* obj = make_layout_object(l.one, 8);
  set_slot(obj, 0, obj);
  corvane_push_root(obj);
  corvane_collect_cycles();
}

// A and B refer only to each other, both recorded, A first. Observed at the
// first free of the collection (A's block, freed before its last child B).
// When nothing the mark phase reached has an outside owner, there is no
// scan: B is freed as PENDING. An outside owner anywhere (here of a third
// recorded object, C) brings the scan, and B is DEAD.
void two_cycle_intermediate_facts(bool owned_elsewhere) {
  Layouts l;
  CountingAllocator alloc;
  void* a = make_layout_object(l.one, 8);
  void* b = make_layout_object(l.one, 8);
  set_slot(a, 0, b);
  set_slot(b, 0, a);
  void* c = nullptr;
  if (owned_elsewhere) {
    c = make_layout_object(l.one, 8);
    corvane_push_root(c);
  }
  corvane_push_root(a);
  corvane_push_root(b);
  struct Seen {
    void* a;
    void* b;
    bool done = false;
    int32_t b_rc = 0;
    void* b_slot = nullptr;
    const void* first_freed = nullptr;
  };
  static Seen seen{a, b};
  seen = Seen{a, b};
  alloc.on_free([](const void* block) {
    if (!seen.done) {
      seen.done = true;
      seen.first_freed = block;
      seen.b_rc = rc_of(seen.b);
      seen.b_slot = get_slot(seen.b, 0);
    }
  });
  corvane_collect_cycles();
  alloc.on_free(nullptr);
  EXPECT_EQ(seen.first_freed, block_of(a));
  // B left the buffer at its turn (flag clear), has count 1, is DEAD or
  // still PENDING, and its slot to A is still marked. Without an outside
  // owner the pair goes as soon as B's entry is read.
  EXPECT_EQ(seen.b_rc, 32 | ((owned_elsewhere ? kDead : kPending) << 2));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(seen.b_slot), reinterpret_cast<uintptr_t>(a) | 1);
  ASSERT_EQ(alloc.freed().size(), 3u);  // A, B and the detached root block
  EXPECT_EQ(alloc.freed()[1], block_of(b));
  if (c != nullptr) {
    EXPECT_EQ(rc_of(c), 32 | (kLive << 2));  // examined, kept, out of the buffer
    corvane_decref(c);
  }
}

TEST(CycleTest, TwoCycleIntermediateFacts) {
  for (const bool owned_elsewhere : {false, true}) {
    SCOPED_TRACE(owned_elsewhere ? "an outside owner elsewhere" : "no outside owner");
    two_cycle_intermediate_facts(owned_elsewhere);
  }
}

TEST(CycleTest, CycleThroughAnUnrecordedCandidateIsNotReclaimed) {
  Layouts l;
  CountingAllocator alloc;
  void* a = make_layout_object(l.one, 8);
  void* b = make_layout_object(l.one, 8);
  void* c = make_layout_object(l.one, 8);
  set_slot(a, 0, b);
  set_slot(b, 0, c);
  set_slot(c, 0, a);
  corvane_push_root(a);
  corvane_collect_cycles();
  EXPECT_EQ(alloc.live(), 3u);
  EXPECT_EQ(count_of(a), 1);
  EXPECT_EQ(status_of(a), kLive);
  EXPECT_EQ(rc_of(b), 32);  // never examined
  EXPECT_EQ(rc_of(c), 32);
  EXPECT_EQ(get_slot(c, 0), a);
  set_slot(c, 0, nullptr);
  corvane_decref(a);
}

// Roots destroyed as DEAD can hold marked slots: to an earlier dead root that
// is already freed, or to a live object whose unit the mark already took.
TEST(CycleTest, DeadRootsPassOverMarkedSlots) {
  Layouts l;
  {
    SCOPED_TRACE("dead root with a marked slot to an earlier, already destroyed root");
    CountingAllocator alloc;
    void* r2 = make_plain_object();
    void* r1 = pair_object(l, nullptr, r2);
    set_slot(r1, 0, r1);
    corvane_push_root(r2);  // processed first
    corvane_push_root(r1);
    corvane_collect_cycles();
  }
  {
    SCOPED_TRACE("dead parent with a marked slot to a live child");
    CountingAllocator alloc;
    void* live = make_plain_object();
    void* dead = pair_object(l, nullptr, live);
    set_slot(dead, 0, dead);
    corvane_incref(live);  // the test's own reference
    corvane_push_root(live);
    corvane_push_root(dead);
    corvane_collect_cycles();
    EXPECT_EQ(alloc.live(), 1u);
    EXPECT_EQ(count_of(live), 1);
    EXPECT_EQ(status_of(live), kLive);
    corvane_decref(live);
  }
  // Two- and three-cycles recorded in every order.
  for (int n : {2, 3}) {
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[i] = i;
    do {
      ::testing::Message trace;
      trace << n << "-cycle, recorded as";
      for (int i : order) trace << ' ' << i;
      SCOPED_TRACE(trace);
      CountingAllocator alloc;
      std::vector<void*> ring;
      for (int i = 0; i < n; ++i) ring.push_back(make_layout_object(l.one, 8));
      for (int i = 0; i < n; ++i) set_slot(ring[i], 0, ring[(i + 1) % n]);
      for (int i : order) corvane_push_root(ring[i]);
      corvane_collect_cycles();
      EXPECT_EQ(alloc.live(), 0u);
      EXPECT_TRUE(collector_idle());
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

// A LIVE root refers to its child by two slots, and the child back to it: the
// mark takes a unit at the second slot, the live propagation gives it back
// while the child waits for its walk, and the child's walk must start from
// the count with that unit in it.
TEST(CycleTest, ChildInTwoSlotsOfALiveParentGetsBothUnitsBack) {
  Layouts l;
  CountingAllocator alloc;
  void* b = make_layout_object(l.one, 8);
  corvane_incref(b);
  void* a = pair_object(l, b, b);
  set_slot(b, 0, a);
  corvane_incref(a);  // the test's own reference
  corvane_push_root(a);
  corvane_push_root(b);
  corvane_collect_cycles();
  EXPECT_EQ(alloc.live(), 2u);
  EXPECT_EQ(rc_of(a), 64 | (kLive << 2));
  EXPECT_EQ(rc_of(b), 64 | (kLive << 2));
  EXPECT_EQ(get_slot(a, 0), b);
  EXPECT_EQ(get_slot(a, 8), b);
  EXPECT_EQ(get_slot(b, 0), a);
  set_slot(b, 0, nullptr);
  corvane_decref(a);
  corvane_decref(a);  // the reference b held
  EXPECT_EQ(alloc.live(), 0u);
}

// Fields sit at 32-bit word offsets, so a slot may be only 4-byte aligned:
// the mark, scan and live walks and the freeing of the dead set read and
// write it bytewise (UBSan reports any aligned access). The first collection
// finds the cycle live and gives its marks back; the second frees it.
TEST(CycleTest, CycleThroughSlotsAlignedToFourBytes) {
  Layouts l;
  for (const int32_t mode : {CORVANE_CYCLES_RECORDED, CORVANE_CYCLES_COMPLETE}) {
    SCOPED_TRACE(mode);
    CountingAllocator alloc;
    corvane_set_cycle_mode(mode);
    void* a = make_layout_object(l.offset4, 16);
    void* b = make_layout_object(l.offset4, 16);
    set_slot(a, 4, b);
    set_slot(b, 4, a);
    corvane_incref(a);  // the outside owner
    corvane_push_root(a);
    corvane_push_root(b);
    corvane_collect_cycles();
    EXPECT_EQ(status_of(a), kLive);
    EXPECT_EQ(count_of(a), 2);
    EXPECT_EQ(count_of(b), 1);
    EXPECT_EQ(get_slot(a, 4), b);
    EXPECT_EQ(get_slot(b, 4), a);
    corvane_decref(a);
    corvane_push_root(a);
    corvane_collect_cycles();
    EXPECT_TRUE(was_freed(alloc, a));
    EXPECT_TRUE(was_freed(alloc, b));
    corvane_set_cycle_mode(CORVANE_CYCLES_RECORDED);
    EXPECT_EQ(alloc.live(), 0u);
  }
}

int finalized = 0;
void count_finalized(void*) { ++finalized; }

// A recorded external object whose only owner is a dead cycle is found DEAD
// itself: the collection finalizes it before its block goes, as destruction
// would, whether it is met as a root or as the child of one.
// A garbage ring deeper than the walk's bound, with a kind-3 array where the
// walk defers: freed as one segment of the mark (its 140 members fit the
// list), the deferred member's block included, found from its own header.
TEST(CycleTest, ADeferredMemberOfAFreedSegmentIsFreedByItsKind) {
  Layouts l;
  CountingAllocator alloc;
  constexpr size_t kRing = 140;
  constexpr size_t kDeferred = 128;  // the first object past the bound
  std::vector<void*> ring(kRing);
  for (size_t i = 0; i < kRing; ++i) {
    ring[i] = i == kDeferred ? make_valtype_array(1, l.element, 24) : make_layout_object(l.one, 8);
  }
  for (size_t i = 0; i < kRing; ++i) set_slot(ring[i], 0, ring[(i + 1) % kRing]);
  corvane_set_cycle_mode(CORVANE_CYCLES_COMPLETE);  // the walk reaches every member
  corvane_push_root(ring[0]);
  corvane_collect_cycles();
  corvane_set_cycle_mode(CORVANE_CYCLES_RECORDED);  // gives the spare root block back
  EXPECT_EQ(alloc.live(), 0u);
  const std::vector<const void*>& freed = alloc.freed();
  EXPECT_NE(std::find(freed.begin(), freed.end(), valtype_block_of(ring[kDeferred])), freed.end());
}

TEST(CycleTest, DeadExternalObjectsAreFinalized) {
  Layouts l;
  for (const bool external_first : {true, false}) {
    SCOPED_TRACE(external_first ? "external recorded first" : "external recorded last");
    CountingAllocator alloc;
    finalized = 0;
    void* external = make_external(count_finalized, 8);
    void* holder = pair_object(l, nullptr, external);
    set_slot(holder, 0, holder);
    if (external_first) corvane_push_root(external);
    corvane_push_root(holder);
    if (!external_first) corvane_push_root(external);
    corvane_collect_cycles();
    EXPECT_EQ(finalized, 1);
    EXPECT_EQ(alloc.live(), 0u);
    EXPECT_TRUE(collector_idle());
  }
}

// A LIVE status is left over from an earlier collection. A root that is LIVE
// and still counted is examined again; otherwise a cycle that survived once
// could never be reclaimed.
TEST(CycleTest, CycleThatSurvivedOnceIsReclaimedAfterItsOwnerLetsGo) {
  Layouts l;
  CountingAllocator alloc;
  void* a = make_layout_object(l.one, 8);
  void* b = make_layout_object(l.one, 8);
  set_slot(a, 0, b);
  set_slot(b, 0, a);
  corvane_incref(a);  // the outside owner
  corvane_push_root(a);
  corvane_push_root(b);
  corvane_collect_cycles();
  EXPECT_EQ(alloc.live(), 2u);
  EXPECT_EQ(count_of(a), 2);
  EXPECT_EQ(count_of(b), 1);
  EXPECT_EQ(status_of(a), kLive);
  EXPECT_EQ(status_of(b), kLive);
  EXPECT_FALSE(in_root(a));
  EXPECT_FALSE(in_root(b));
  EXPECT_EQ(get_slot(b, 0), a);  // marks given back
  // The owner lets go; A stays alive out of the buffer, so it is recorded.
  corvane_decref(a);
  corvane_push_root(a);
  corvane_collect_cycles();
}

TEST(CycleTest, ReleasedRootIsFreedExactlyOnce) {
  Layouts l;
  CountingAllocator alloc;
  // Released before any collection: the mark phase frees it.
  void* fresh = make_layout_object(l.one, 8);
  set_slot(fresh, 0, make_plain_object());
  corvane_push_root(fresh);
  corvane_decref(fresh);
  EXPECT_EQ(alloc.live(), 2u);  // the released object and the root block
  // LIVE from an earlier collection, recorded again, then released.
  void* survivor = make_plain_object();
  corvane_push_root(survivor);
  corvane_collect_cycles();
  EXPECT_EQ(status_of(survivor), kLive);
  corvane_incref(survivor);
  corvane_decref(survivor);
  corvane_push_root(survivor);
  corvane_decref(survivor);
  EXPECT_EQ(rc_of(survivor), 0x18);
  corvane_collect_cycles();
  EXPECT_EQ(alloc.live(), 0u);
  EXPECT_EQ(alloc.frees(), alloc.allocations());
}

// Over several root blocks, entries of four kinds in turn: a garbage 2-cycle
// with both members recorded (the second is reached from the first), a
// released root, a 2-cycle kept by an outside owner (both recorded), a garbage
// self-cycle. The mark phase drops the second members and the released roots
// and moves the rest up, across block boundaries; the collect phase must then
// meet exactly the roots left, in the order they were walked in.
TEST(CycleTest, RootsLeftByTheMarkPhaseKeepTheirOrderAcrossBlocks) {
  Layouts l;
  CountingAllocator alloc;
  constexpr int kGroups = 700;
  std::vector<void*> entries;  // in recording order
  std::vector<void*> owned;    // a 2-cycle's member with an outside owner
  std::vector<void*> plain;
  auto two_cycle = [&](bool with_owner) {
    void* a = make_layout_object(l.one, 8);
    void* b = make_layout_object(l.one, 8);
    set_slot(a, 0, b);
    set_slot(b, 0, a);
    if (with_owner) {
      corvane_incref(a);
      owned.push_back(a);
    }
    entries.push_back(a);
    entries.push_back(b);
  };
  for (int g = 0; g < kGroups; ++g) {
    if (g % 4 == 0 || g % 4 == 2) {
      two_cycle(g % 4 == 2);
    } else if (g % 4 == 1) {
      plain.push_back(make_plain_object());
      entries.push_back(plain.back());
    } else {
      void* self = make_layout_object(l.one, 8);
      set_slot(self, 0, self);
      entries.push_back(self);
    }
  }
  for (void* obj : entries) corvane_push_root(obj);
  for (void* obj : plain) corvane_decref(obj);  // released, left in the buffer
  ASSERT_GT(corvane_cycle.block_count, 3u);
  // The walk order: newest block first, each block from its first entry.
  std::vector<void*> walked;
  for (size_t first = (entries.size() - 1) / 256 * 256;; first -= 256) {
    for (size_t i = first; i < std::min(entries.size(), first + 256); ++i) walked.push_back(entries[i]);
    if (first == 0) break;
  }
  // Released roots go in the mark phase; then each dead root's set, the root
  // first. A root reached from an earlier one in the walk is not walked again.
  std::vector<const void*> released;
  std::vector<const void*> dead;
  std::vector<const void*> reached;
  auto was_reached = [&reached](const void* obj) {
    return std::find(reached.begin(), reached.end(), obj) != reached.end();
  };
  for (void* obj : walked) {
    if (count_of(obj) == 0) {
      released.push_back(block_of(obj));
      continue;
    }
    if (was_reached(obj)) continue;
    void* next = get_slot(obj, 0);
    reached.push_back(next);
    const bool alive = std::find(owned.begin(), owned.end(), obj) != owned.end() ||
                       std::find(owned.begin(), owned.end(), next) != owned.end();
    if (alive) continue;
    dead.push_back(block_of(obj));
    if (next != obj) dead.push_back(block_of(next));
  }
  const size_t freed_before = alloc.freed().size();
  const size_t root_blocks = corvane_cycle.block_count;
  corvane_collect_cycles();
  std::vector<const void*> freed(alloc.freed().begin() + static_cast<ptrdiff_t>(freed_before),
                                 alloc.freed().end());
  ASSERT_EQ(freed.size(), released.size() + dead.size() + root_blocks);
  freed.resize(released.size() + dead.size());
  released.insert(released.end(), dead.begin(), dead.end());
  EXPECT_EQ(freed, released);
  EXPECT_EQ(alloc.live(), 2 * owned.size());
  EXPECT_EQ(corvane_cycle.roots, nullptr);
  for (void* a : owned) {
    void* b = get_slot(a, 0);
    EXPECT_EQ(status_of(a), kLive);
    EXPECT_EQ(status_of(b), kLive);
    EXPECT_FALSE(in_root(a));
    EXPECT_FALSE(in_root(b));
    EXPECT_EQ(count_of(a), 2);
    EXPECT_EQ(count_of(b), 1);
    EXPECT_EQ(get_slot(b, 0), a);  // the mark given back
    set_slot(b, 0, nullptr);
    corvane_decref(a);
    corvane_decref(a);
  }
  EXPECT_EQ(alloc.live(), 0u);
}

// A finalizer run by the collect phase releases a root found LIVE whose
// entry the collect loop has still to meet: the root is still recorded
// (flag set, no second entry), so the release records nothing.
struct Released {
  void* root;
  bool in_root_before;
  size_t entries_after;
};
Released released_live{};
void release_live_root_finalizer(void*) {
  released_live.in_root_before = in_root(released_live.root);
  corvane_release_cyclic(released_live.root);
  size_t entries = 0;
  for (const corvane_root_block* b = corvane_cycle.roots; b != nullptr; b = b->next) {
    for (uint32_t i = 0; i < b->count; ++i) entries += b->entries[i] == released_live.root ? 1 : 0;
  }
  released_live.entries_after = entries;
}

TEST(CycleTest, ALiveRootReleasedByAFinalizerInTheCollectPhaseIsNotRecordedTwice) {
  Layouts l;
  CountingAllocator alloc;
  // Recorded first and owned elsewhere: the pass scans, and the dead pair's
  // finalizer runs in the collect phase, before the loop meets `live`.
  void* owned = make_plain_object();
  void* dead = pair_object(l, nullptr, make_external(release_live_root_finalizer, 8));
  set_slot(dead, 0, dead);
  void* live = pair_object(l, nullptr, nullptr);  // may form cycles
  corvane_incref(live);
  released_live = Released{live, false, 0};
  corvane_push_root(owned);
  corvane_push_root(dead);
  corvane_push_root(live);
  corvane_collect_cycles();
  EXPECT_TRUE(released_live.in_root_before);
  EXPECT_EQ(released_live.entries_after, 0u);
  EXPECT_EQ(corvane::check_root_buffer(), nullptr);
  EXPECT_EQ(corvane_cycle.roots, nullptr);
  EXPECT_EQ(count_of(live), 1);
  EXPECT_FALSE(in_root(live));
  corvane_decref(live);
  corvane_decref(owned);
  EXPECT_EQ(alloc.live(), 0u);
}

void* made_pending = nullptr;
void make_pending_finalizer(void*) {
  corvane_header* h = corvane_header_of(made_pending);
  h->rc = (h->rc & ~CORVANE_RC_STATUS_MASK) | (CORVANE_STATUS_PENDING << CORVANE_RC_STATUS_SHIFT);
}

// PENDING cannot survive the scan phase; should a root be PENDING anyway in
// the collect phase (here a finalizer run by the destruction of an earlier
// dead root corrupts it), the collector ends the process.
TEST(CycleTest, PendingRootInTheCollectPhasePanics) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_PANIC({
    Layouts l;
    void* live = make_plain_object();
    corvane_incref(live);
    void* dead = pair_object(l, nullptr, make_external(make_pending_finalizer, 8));
    set_slot(dead, 0, dead);
    made_pending = live;
    // Owned elsewhere, recorded first: the pass scans, so the dead pair is
    // freed in the collect phase, not as soon as the mark proves it garbage.
    void* owned = make_plain_object();
    corvane_push_root(owned);
    corvane_push_root(dead);
    corvane_push_root(live);
    corvane_collect_cycles();
  });
}

// ---- the root-buffer check ------------------------------------------------------

// Each broken rule is found and named; the check gives back every header bit
// it borrows, whether it passes or stops early.
TEST(CycleTest, RootBufferCheckFindsEachBrokenRule) {
  constexpr int32_t kStatusBits = CORVANE_RC_STATUS_SHIFT;
  const struct {
    const char* name;
    int32_t rc;  // rc word of the third of four recorded objects
    bool twice;  // the second object is recorded again after the fourth
    const char* found;
  } cases[] = {
      {"fresh candidate", 32 | CORVANE_RC_IN_ROOT, false, nullptr},
      {"recorded again after a collection", 64 | (kLive << kStatusBits) | CORVANE_RC_IN_ROOT, false, nullptr},
      {"released", (kLive << kStatusBits) | CORVANE_RC_IN_ROOT, false, nullptr},
      {"flag missing", 32, false, "no in-root flag"},
      {"PENDING", 32 | (CORVANE_STATUS_PENDING << kStatusBits) | CORVANE_RC_IN_ROOT, false, "recorded twice"},
      {"DEAD", 32 | (kDead << kStatusBits) | CORVANE_RC_IN_ROOT, false, "recorded twice"},
      {"count 0 CANDIDATE", CORVANE_RC_IN_ROOT, false, "not LIVE"},
      {"static", CORVANE_STATIC_RC(1) | CORVANE_RC_IN_ROOT, false, "static"},
      {"recorded twice", 32 | CORVANE_RC_IN_ROOT, true, "recorded twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingAllocator alloc;
    void* objects[4];
    for (void*& obj : objects) {
      obj = make_plain_object();
      corvane_push_root(obj);
    }
    if (c.twice) corvane_push_root(objects[1]);
    corvane_header_of(objects[2])->rc = c.rc;
    int32_t before[4];
    for (int i = 0; i < 4; ++i) before[i] = rc_of(objects[i]);
    const char* found = corvane::check_root_buffer();
    if (c.found == nullptr) {
      EXPECT_EQ(found, nullptr) << found;
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_NE(std::string(found).find(c.found), std::string::npos) << found;
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rc_of(objects[i]), before[i]) << "object " << i;
    // Leave nothing behind: empty the buffer by hand and free the blocks.
    corvane_root_block* blocks = corvane_cycle.roots;
    corvane_cycle.roots = nullptr;
    corvane_cycle.block_count = 0;
    while (blocks != nullptr) {
      corvane_root_block* next = blocks->next;
      libc_free(blocks);
      blocks = next;
    }
    for (void* obj : objects) free_block(corvane_header_of(obj));
  }
}

TEST(CycleTest, RootBufferCheckFindsAnOpenWalk) {
  ASSERT_EQ(corvane::check_root_buffer(), nullptr);
  corvane_deferred.visit_depth = 1;
  EXPECT_NE(corvane::check_root_buffer(), nullptr);
  corvane_deferred.visit_depth = 0;
  EXPECT_EQ(corvane::check_root_buffer(), nullptr);
}

// ---- deep structures --------------------------------------------------------------

struct RingResult {
  bool ran = false;
  size_t frees = 0;
  size_t allocations_during_collect = 0;
  size_t live = 0;
  bool idle = false;
};

// A garbage ring of `n` recorded objects, collected on a thread with a small
// stack: depth beyond 128 goes through the deferred stack.
RingResult collect_ring(const Layouts& l, size_t n, size_t stack_bytes) {
  CountingAllocator alloc;
  std::vector<void*> ring(n);
  for (size_t i = 0; i < n; ++i) ring[i] = make_layout_object(l.one, 8);
  for (size_t i = 0; i < n; ++i) {
    set_slot(ring[i], 0, ring[(i + 1) % n]);
    corvane_push_root(ring[i]);
  }
  alloc.reset_counts();
  RingResult r;
  r.ran = run_on_small_stack([] { corvane_collect_cycles(); }, stack_bytes);
  r.frees = alloc.frees();
  r.allocations_during_collect = alloc.allocations();
  r.live = alloc.live();
  r.idle = collector_idle();
  return r;
}

void check_rings(std::initializer_list<size_t> sizes) {
  Layouts l;
  // Recursion is bounded to 128 levels of a few frames each; leave room for
  // instrumented builds.
#if defined(__SANITIZE_ADDRESS__)
  constexpr size_t kStack = 1024 * 1024;
#else
  constexpr size_t kStack = 256 * 1024;
#endif
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    const size_t root_blocks = (n + 255) / 256;
    RingResult r = collect_ring(l, n, kStack);
    ASSERT_TRUE(r.ran);
    EXPECT_EQ(r.frees, n + root_blocks + r.allocations_during_collect);
    EXPECT_GE(r.allocations_during_collect, 1u);  // deferred blocks
    EXPECT_EQ(r.live, 0u);
    EXPECT_TRUE(r.idle);
  }
}

// Objects of many classes share the collector's few layout caches, so a
// cache passes from a slot-run class (two slots) to one with a data word in
// front of its slot and back: neither may then be walked by the other's
// description. The ring takes every pair of such classes in the order run,
// other, run; each object refers to the next, a two-slot one also to the one
// after that.
TEST(CycleTest, ClassesInTurnShareTheWalkCaches) {
  LayoutTable table;
  std::vector<uint32_t> runs;
  std::vector<uint32_t> others;
  for (int i = 0; i < 12; ++i) {
    runs.push_back(table.add(4, {CORVANE_FIELD_REF(0), CORVANE_FIELD_REF(2)}));
    others.push_back(table.add(4, {CORVANE_FIELD_REF(2)}));
  }
  table.install();
  CountingAllocator alloc;
  std::vector<void*> objects;
  std::vector<bool> is_run;
  for (uint32_t run : runs) {
    for (uint32_t other : others) {
      for (uint32_t c : {run, other, run}) {
        objects.push_back(make_layout_object(c, 16));
        is_run.push_back(c == run);
      }
    }
  }
  const size_t n = objects.size();
  for (size_t k = 0; k < n; ++k) {
    set_slot(objects[k], is_run[k] ? 0 : 8, objects[(k + 1) % n]);  // the next one's reference moves in
    if (is_run[k]) {
      corvane_incref(objects[(k + 2) % n]);
      set_slot(objects[k], 8, objects[(k + 2) % n]);
    }
  }
  for (void* obj : objects) corvane_push_root(obj);
  corvane_collect_cycles();
  EXPECT_EQ(alloc.live(), 0u);
  EXPECT_TRUE(collector_idle());
}

TEST(CycleTest, DeepRingsGoThroughTheDeferredStack) { check_rings({129, 1000}); }
// Left out of the valgrind run.
TEST(CycleTest, HugeRingGoesThroughTheDeferredStack) { check_rings({1000000}); }

// ---- randomized comparison with a model ---------------------------------------------
//
// A program is simulated the way compiled code uses the collector: objects
// that can hold references are recorded at birth (leaves only sometimes),
// and a release by the program that leaves an object alive while it is out
// of the buffer records it again. The program only touches objects it can
// reach from its own references (the outside owners).
//
// The model keeps its own counts, buffer membership and LIVE statuses and
// predicts every free: by counting (releases, destruction cascades, objects
// released while recorded) and by collection, where the provable garbage is
// computed from the definition rather than by trial deletion:
//   M     = what the recorded roots reach through objects in the candidate
//           graph (recorded, or LIVE from an earlier collection)
//   live  = the part of M reachable inside M from a member that has an
//           owner outside M (a program reference or a slot of a non-member)
//   dead  = M minus live; destroying it may free more by counting.
// After each collection the library must hold exactly the predicted objects,
// with the predicted counts and statuses, every slot intact and unmarked.

class Model {
 public:
  // With `collect_at_every_root`, every root the program records is
  // followed at once by a full collection and its comparison.
  Model(const Layouts& l, CountingAllocator& alloc, uint64_t seed, bool collect_at_every_root = false)
      : l_(l), alloc_(alloc), rng_(seed), collect_at_every_root_(collect_at_every_root) {}

  void run(int steps) {
    for (int step = 0; step < steps && !::testing::Test::HasFailure(); ++step) {
      const int pick = uniform(100);
      if (pick < 28 || reachable().empty()) {
        create_object();
      } else if (pick < 56) {
        overwrite_slot();
      } else if (pick < 78) {
        release_outside_owner();
      } else if (pick < 88) {
        add_outside_owner();
      } else if (pick < 90) {
        create_chain();
      } else {
        collect_and_check();
      }
      check_blocks();
    }
    // The program lets go of everything; one collection frees what is
    // provable. Whatever it cannot prove (cycles that lost their last owner
    // inside a destruction while out of the buffer) is recorded and freed by
    // a second one.
    for (size_t i = 0; i < objects_.size(); ++i) {
      while (objects_[i].outside > 0) release_outside(i);
    }
    collect_and_check();
    for (size_t i = 0; i < objects_.size(); ++i) {
      if (objects_[i].alive) {
        ++unprovable_;
        record(i);
      }
    }
    collect_and_check();
    EXPECT_EQ(alloc_.live(), 0u);
    EXPECT_EQ(literal_.header.rc, CORVANE_STATIC_RC(CORVANE_KIND_SCALAR_ARRAY));
  }

  int collections() const { return collections_; }
  int dead_found() const { return dead_found_; }
  int unprovable() const { return unprovable_; }

 private:
  static constexpr int kNull = -1;
  static constexpr int kLiteral = -2;

  struct Object {
    void* ptr;
    std::vector<uint32_t> slots;  // byte offsets of counted slots
    std::vector<int> targets;     // object index per slot, kNull or kLiteral
    int outside = 0;              // the program's own references
    int count = 0;                // all owners
    bool alive = true;            // counted (count >= 1)
    bool released = false;        // count 0, block kept for the root buffer
    bool in_buffer = false;
    bool live_status = false;  // LIVE from an earlier collection
    bool valtype = false;      // kind 3: block 16 bytes below
  };

  int uniform(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }

  bool block_held(const Object& o) const { return o.alive || o.released; }
  const void* block(const Object& o) const { return o.valtype ? valtype_block_of(o.ptr) : block_of(o.ptr); }

  std::vector<int> reachable() const {
    return reachable_objects(objects_, [](const Object& o) { return o.outside > 0; });
  }

  void* pointer_of(int target) {
    if (target == kNull) return nullptr;
    if (target == kLiteral) return literal_.get();
    return objects_[target].ptr;
  }

  int random_target(const std::vector<int>& live, int self) {
    const int pick = uniform(10);
    if (pick == 0) return kNull;
    if (pick == 1) return kLiteral;
    if (pick == 2 && self >= 0) return self;
    if (live.empty()) return kNull;
    return live[uniform(static_cast<int>(live.size()))];
  }

  void record(size_t i) {
    objects_[i].in_buffer = true;
    corvane_push_root(objects_[i].ptr);
    ASSERT_EQ(corvane::check_root_buffer(), nullptr);
    if (collect_at_every_root_) collect_and_check();
  }

  // The model's side of a lost owner: a count that reaches 0 destroys the
  // object and, through its slots, whatever dies with it.
  void model_release(int first) {
    std::vector<int> stack{first};
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      Object& o = objects_[i];
      if (--o.count > 0) continue;
      o.alive = false;
      o.released = o.in_buffer;
      for (int t : o.targets) {
        if (t >= 0) stack.push_back(t);
      }
    }
  }

  // What compiled code does when it drops a reference it owns.
  void release(int target) {
    if (target == kNull) return;
    void* obj = pointer_of(target);
    const int32_t rc = rc_of(obj);
    corvane_decref(obj);
    if (target == kLiteral) return;
    model_release(target);
    if (rc >= CORVANE_RC_TWO && !in_root(obj)) {
      EXPECT_FALSE(objects_[target].in_buffer);
      record(static_cast<size_t>(target));
    }
  }

  void release_outside(size_t i) {
    --objects_[i].outside;
    release(static_cast<int>(i));
  }

  void create_object() {
    const std::vector<int> live = reachable();
    Object o;
    auto value = [&](char* at, uint32_t value_offset, uint32_t slot_offset, uint32_t base) {
      // A value enum with header 01 is followed; otherwise its slot holds an
      // uncounted pointer that nothing may follow.
      if (uniform(3) != 0) {
        set_word(at, value_offset, CORVANE_LAYOUT_WORD(l_.value));
        o.slots.push_back(base + slot_offset);
      } else {
        set_word(at, value_offset, (uniform(2) ? 0xC0000000u : 0u) | (l_.value << 8));
        set_slot(at, slot_offset, live.empty() ? nullptr : objects_[live[0]].ptr);
      }
    };
    switch (uniform(6)) {
      case 0:
        o.ptr = make_layout_object(l_.three, 24);
        o.slots = {0, 8, 16};
        break;
      case 1:
        o.ptr = make_layout_object(l_.mixed, 40);
        set_word(o.ptr, 0, 0xA5A5A5A5);
        o.slots = {8};
        value(static_cast<char*>(o.ptr), 16, 24, 0);
        o.slots.push_back(32);
        break;
      case 2: {
        const uint32_t len = static_cast<uint32_t>(uniform(6));
        o.ptr = make_ref_array(len);
        for (uint32_t k = 0; k < len; ++k) o.slots.push_back(8 * k);
        break;
      }
      case 3: {
        const uint32_t len = static_cast<uint32_t>(uniform(4));
        o.ptr = make_valtype_array(len, l_.element, 24);
        o.valtype = true;
        for (uint32_t e = 0; e < len; ++e) {
          o.slots.push_back(24 * e);
          value(static_cast<char*>(o.ptr) + 24 * e, 8, 16, 24 * e);
        }
        break;
      }
      case 4:
        o.ptr = make_plain_object(16);
        break;
      default:
        o.ptr = make_scalar_array(7);
        break;
    }
    const int self = static_cast<int>(objects_.size());
    o.outside = 1;
    o.count = 1;
    o.targets.assign(o.slots.size(), kNull);
    objects_.push_back(o);
    Object& added = objects_.back();
    for (size_t k = 0; k < added.slots.size(); ++k) {
      if (uniform(2) == 0) continue;
      const int t = random_target(live, self);
      added.targets[k] = t;
      void* p = pointer_of(t);
      if (p != nullptr) corvane_incref(p);
      if (t >= 0) ++objects_[t].count;
      set_slot(added.ptr, added.slots[k], p);
    }
    if (!added.slots.empty() || uniform(2) == 0) record(objects_.size() - 1);
  }

  void overwrite_slot() {
    std::vector<int> holders;
    for (int i : reachable()) {
      if (!objects_[i].slots.empty()) holders.push_back(i);
    }
    if (holders.empty()) return;
    const int i = holders[uniform(static_cast<int>(holders.size()))];
    const size_t k = static_cast<size_t>(uniform(static_cast<int>(objects_[i].slots.size())));
    const int t = random_target(reachable(), i);
    void* fresh = pointer_of(t);
    if (fresh != nullptr) corvane_incref(fresh);
    if (t >= 0) ++objects_[t].count;
    const int old = objects_[i].targets[k];
    EXPECT_EQ(get_slot(objects_[i].ptr, objects_[i].slots[k]), pointer_of(old));
    set_slot(objects_[i].ptr, objects_[i].slots[k], fresh);
    objects_[i].targets[k] = t;
    release(old);
  }

  void release_outside_owner() {
    std::vector<int> owned;
    for (size_t i = 0; i < objects_.size(); ++i) {
      if (objects_[i].outside > 0) owned.push_back(static_cast<int>(i));
    }
    if (!owned.empty()) release_outside(static_cast<size_t>(owned[uniform(static_cast<int>(owned.size()))]));
  }

  void add_outside_owner() {
    const std::vector<int> live = reachable();
    const int i = live[uniform(static_cast<int>(live.size()))];
    ++objects_[i].outside;
    ++objects_[i].count;
    corvane_incref(objects_[i].ptr);
  }

  // A chain longer than the walks' depth bound, often closed into a ring.
  void create_chain() {
    const int n = 130 + uniform(100);
    const int first = static_cast<int>(objects_.size());
    for (int k = 0; k < n; ++k) {
      Object o;
      o.ptr = make_layout_object(l_.pair, 16);
      o.slots = {0, 8};
      o.targets = {kNull, kNull};
      o.outside = 1;
      o.count = 1;
      objects_.push_back(o);
      record(objects_.size() - 1);
    }
    auto link = [&](int from, uint32_t slot, int to) {
      objects_[from].targets[slot / 8] = to;
      set_slot(objects_[from].ptr, slot, objects_[to].ptr);
      corvane_incref(objects_[to].ptr);
      ++objects_[to].count;
    };
    for (int k = first; k + 1 < first + n; ++k) link(k, 0, k + 1);
    if (uniform(2)) link(first + n - 1, 8, first);
    for (int k = first + 1; k < first + n; ++k) release_outside(static_cast<size_t>(k));
  }

  // The provable garbage of one collection, by definition.
  void model_collect() {
    const size_t n = objects_.size();
    std::vector<char> in_m(n, 0);
    std::vector<int> stack;
    for (size_t i = 0; i < n; ++i) {
      Object& o = objects_[i];
      if (!o.in_buffer) continue;
      if (o.released) {  // freed as a released root
        o.released = false;
        o.in_buffer = false;
        continue;
      }
      in_m[i] = 1;
      stack.push_back(static_cast<int>(i));
    }
    auto in_graph = [&](int t) { return t >= 0 && (objects_[t].in_buffer || objects_[t].live_status); };
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      for (int t : objects_[i].targets) {
        if (in_graph(t) && !in_m[t]) {
          in_m[t] = 1;
          stack.push_back(t);
        }
      }
    }
    std::vector<int> from_members(n, 0);
    for (size_t i = 0; i < n; ++i) {
      if (!in_m[i]) continue;
      for (int t : objects_[i].targets) {
        if (t >= 0 && in_m[t]) ++from_members[t];
      }
    }
    std::vector<char> live(n, 0);
    for (size_t i = 0; i < n; ++i) {
      if (in_m[i] && objects_[i].count > from_members[i]) {
        live[i] = 1;
        stack.push_back(static_cast<int>(i));
      }
    }
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      for (int t : objects_[i].targets) {
        if (t >= 0 && in_m[t] && !live[t]) {
          live[t] = 1;
          stack.push_back(t);
        }
      }
    }
    // Every member leaves the buffer; live members keep a LIVE status.
    std::vector<int> dead;
    for (size_t i = 0; i < n; ++i) {
      if (!in_m[i]) continue;
      objects_[i].in_buffer = false;
      if (live[i]) {
        objects_[i].live_status = true;
      } else {
        dead.push_back(static_cast<int>(i));
      }
    }
    // Dead members go, whatever their count; what they hold loses an owner.
    for (int i : dead) {
      objects_[i].alive = false;
      objects_[i].count = 0;
    }
    dead_found_ += static_cast<int>(dead.size());
    for (int i : dead) {
      for (int t : objects_[i].targets) {
        if (t >= 0 && objects_[t].alive) model_release(t);
      }
    }
    // A member released by that cascade while it was still recorded is
    // freed by the same collection.
    for (Object& o : objects_) {
      if (o.released && !o.in_buffer) o.released = false;
    }
  }

  size_t root_blocks() const {
    size_t blocks = 0;
    for (const corvane_root_block* b = corvane_cycle.roots; b != nullptr; b = b->next) ++blocks;
    return blocks;
  }

  void check_blocks() {
    size_t held = 0;
    for (const Object& o : objects_) held += block_held(o) ? 1 : 0;
    EXPECT_EQ(alloc_.live(), held + root_blocks());
  }

  void collect_and_check() {
    model_collect();
    corvane_collect_cycles();
    ++collections_;
    ASSERT_TRUE(collector_idle());
    ASSERT_EQ(corvane::check_root_buffer(), nullptr);
    size_t held = 0;
    for (size_t i = 0; i < objects_.size(); ++i) {
      const Object& o = objects_[i];
      if (!o.alive) continue;  // a freed block's address may be in use again
      ASSERT_TRUE(alloc_.is_live(block(o))) << "object " << i;
      ++held;
      SCOPED_TRACE(::testing::Message() << "object " << i);
      EXPECT_EQ(count_of(o.ptr), o.count);
      EXPECT_FALSE(in_root(o.ptr));
      EXPECT_EQ(status_of(o.ptr), o.live_status ? kLive : kCandidate);
      for (size_t k = 0; k < o.slots.size(); ++k) {
        EXPECT_EQ(get_slot(o.ptr, o.slots[k]), pointer_of(o.targets[k])) << "slot " << k;
      }
    }
    EXPECT_EQ(alloc_.live(), held);
  }

  const Layouts& l_;
  CountingAllocator& alloc_;
  std::mt19937_64 rng_;
  bool collect_at_every_root_;
  std::vector<Object> objects_;
  StaticObject literal_{CORVANE_KIND_SCALAR_ARRAY};
  int collections_ = 0;
  int dead_found_ = 0;
  int unprovable_ = 0;
};

TEST(CycleTest, RandomGraphsMatchTheModel) {
  Layouts l;
  constexpr uint64_t kFirstSeed = 20240611;
  constexpr int kSeeds = 40;
  int collections = 0, dead = 0, unprovable = 0;
  for (int s = 0; s < kSeeds; ++s) {
    const uint64_t seed = kFirstSeed + static_cast<uint64_t>(s);
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    CountingAllocator alloc;
    Model model(l, alloc, seed);
    model.run(400);
    collections += model.collections();
    dead += model.dead_found();
    unprovable += model.unprovable();
    if (HasFailure()) {
      std::printf("cycle model failed with seed %llu\n", static_cast<unsigned long long>(seed));
      break;
    }
  }
  std::printf("%d collections, %d dead objects found, %d garbage objects left for a second collection\n",
              collections, dead, unprovable);
  // The runs must exercise what they claim to check.
  EXPECT_GT(collections, kSeeds * 5);
  EXPECT_GT(dead, kSeeds * 50);
}

// Stress: a full collection right after every root is recorded, so that the
// collector meets the graph in each state the program passes through (a
// chain half linked, an object just released while out of the buffer, the
// last roots of the final release) and sees buffers of one root mostly.
TEST(CycleTest, CollectionAtEveryRootMatchesTheModel) {
  Layouts l;
  const uint64_t seeds[] = {7, 1009, 20240611, 31337, 900000001, 0xC0FFEE};
  int collections = 0, dead = 0;
  for (uint64_t seed : seeds) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    CountingAllocator alloc;
    Model model(l, alloc, seed, true);
    model.run(40);
    collections += model.collections();
    dead += model.dead_found();
    if (HasFailure()) {
      std::printf("cycle stress failed with seed %llu\n", static_cast<unsigned long long>(seed));
      break;
    }
  }
  std::printf("%d collections, %d dead objects found\n", collections, dead);
  constexpr int kSeeds = static_cast<int>(sizeof seeds / sizeof seeds[0]);
  EXPECT_GT(collections, kSeeds * 100);
  EXPECT_GT(dead, kSeeds * 10);
}

}  // namespace
