// Complete cycle mode and the release helper: garbage cycles built the way
// compiled code builds them (moves at last use, cycles whose last outside
// owner is inside the library's reach) are reclaimed by the next collection;
// in recorded mode the same programs keep today's behaviour. Also the
// helper's recording rules, the adaptive trigger, the spare root blocks, and
// the randomized program against its shadow model.
#include <gtest/gtest.h>
#include <cctype>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "corvane.h"
#include "runtime/cycle.h"
#include "tests/support/cycle_program.h"
#include "tests/support/fake_host.h"
#include "tests/support/graph_objects.h"
#include "tests/support/panic.h"

namespace {

using namespace corvane::testing;

struct Layouts {
  LayoutTable table;
  uint32_t node;     // 16 bytes: next at 0, prev at 8
  uint32_t value;    // value record, 16 bytes: slot at 0, data at 8
  uint32_t element;  // kind-3 element, 16 bytes: slot at 0, data at 8
  Layouts() {
    node = table.add(4, {CORVANE_FIELD_REF(0), CORVANE_FIELD_REF(2)});
    value = table.add(4, {CORVANE_FIELD_REF(0)});
    element = table.add(4, {CORVANE_FIELD_REF(0)});
    table.install();
  }
};

// Switches to complete mode for one scope; leaving gives the spare blocks back.
struct CompleteMode {
  CompleteMode() { corvane_set_cycle_mode(CORVANE_CYCLES_COMPLETE); }
  ~CompleteMode() { corvane_set_cycle_mode(CORVANE_CYCLES_RECORDED); }
  CompleteMode(const CompleteMode&) = delete;
  CompleteMode& operator=(const CompleteMode&) = delete;
};

void* new_node(const Layouts& l) { return make_layout_object(l.node, 16); }
// field = value, value moved in (no count change) or copied (a new owner).
void move_into(void* obj, uint32_t offset, void* value) { set_slot(obj, offset, value); }
void copy_into(void* obj, uint32_t offset, void* value) {
  corvane_incref(value);
  set_slot(obj, offset, value);
}

// A 2-cycle a <-> b built by moves; returns a, owned by the caller.
void* two_cycle(const Layouts& l, void** b_out) {
  void* a = new_node(l);
  void* b = new_node(l);
  copy_into(b, 0, a);
  move_into(a, 0, b);  // last use of b
  *b_out = b;
  return a;
}

// Each shape is built as compiled code builds it and leaves no reference of
// the program's own behind; it returns the members of its garbage cycle.
struct Shape {
  const char* name;
  std::vector<void*> (*build)(const Layouts& l);
  bool reclaimed_when_recorded;  // by one collection in recorded mode
};

const Shape kShapes[] = {
    {"doubly linked ring of four built by moves",
     [](const Layouts& l) {
       void* n[4];
       for (void*& x : n) x = new_node(l);
       copy_into(n[0], 0, n[1]);
       copy_into(n[1], 8, n[0]);
       copy_into(n[1], 0, n[2]);
       move_into(n[2], 8, n[1]);  // last use of n1
       copy_into(n[2], 0, n[3]);
       move_into(n[3], 8, n[2]);
       copy_into(n[3], 0, n[0]);
       move_into(n[0], 8, n[3]);
       corvane_release_cyclic(n[0]);  // end of n0's scope: 3 -> 2, recorded
       return std::vector<void*>(n, n + 4);
     },
     false},
    {"parent and child",
     [](const Layouts& l) {
       void* parent = new_node(l);
       void* child = new_node(l);
       copy_into(child, 8, parent);
       move_into(parent, 0, child);
       corvane_release_cyclic(parent);
       return std::vector<void*>{parent, child};
     },
     false},
    {"only outside owner a ref array, dropped",
     [](const Layouts& l) {
       void* b;
       void* a = two_cycle(l, &b);
       void** array = corvane_make_ref_array(3, nullptr);
       move_into(array, 8, a);
       corvane_release_cyclic(array);  // destruction releases a: 2 -> 1
       return std::vector<void*>{a, b};
     },
     false},
    {"only outside owner a ref array, overwritten by a blit",
     [](const Layouts& l) {
       void* b;
       void* a = two_cycle(l, &b);
       void** array = corvane_make_ref_array(2, nullptr);
       move_into(array, 0, a);
       void** nulls = corvane_make_ref_array(2, nullptr);
       corvane_incref(array);  // the blit consumes both arrays; the program keeps one
       corvane_unsafe_ref_array_blit(array, 0, nulls, 0, 2);
       corvane_release_cyclic(array);
       return std::vector<void*>{a, b};
     },
     false},
    {"only outside owner a ref array, refilled",
     [](const Layouts& l) {
       void* b;
       void* a = two_cycle(l, &b);
       void** array = corvane_make_ref_array(2, nullptr);
       move_into(array, 8, a);
       // array = [null; 2], the old one consumed and its elements released.
       void** fresh = corvane_make_ref_array_with_blit(2, nullptr, array, 0, 0, 0);
       corvane_release_cyclic(fresh);
       return std::vector<void*>{a, b};
     },
     false},
    {"held inside a kind-3 array of value records",
     [](const Layouts& l) {
       void* b;
       void* a = two_cycle(l, &b);
       void* records = corvane_make_ref_valtype_array_raw(2, 16, CORVANE_LAYOUT_WORD(l.element));
       std::memset(records, 0, 32);
       move_into(records, 16, a);  // element 1, slot 0
       corvane_release_cyclic(records);
       return std::vector<void*>{a, b};
     },
     false},
    {"released through a value-type helper",
     [](const Layouts& l) {
       void* b;
       void* a = two_cycle(l, &b);
       uint64_t record[2] = {0, 7};  // a local value record {ref, data}
       move_into(record, 0, a);
       corvane_update_ref_valtype_rc(0, record, CORVANE_LAYOUT_WORD(l.value));
       return std::vector<void*>{a, b};
     },
     false},
    {"self-cycle",
     [](const Layouts& l) {
       void* a = new_node(l);
       copy_into(a, 0, a);
       corvane_release_cyclic(a);
       return std::vector<void*>{a};
     },
     true},
};

TEST(CompleteCyclesTest, EveryEmissionShapeIsReclaimedByTheNextCollection) {
  Layouts l;
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    CountingAllocator alloc;
    CompleteMode complete;
    const std::vector<void*> members = s.build(l);
    EXPECT_GT(alloc.live(), members.size());  // the members and a root block
    corvane_collect_cycles();
    corvane_flush_cycles();
    EXPECT_EQ(alloc.live(), 0u);
    EXPECT_TRUE(collector_idle());
  }
}

TEST(CompleteCyclesTest, RecordedModeKeepsItsBehaviourOnTheSameShapes) {
  Layouts l;
  ASSERT_EQ(corvane_cycle_mode(), CORVANE_CYCLES_RECORDED);
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.name);
    CountingAllocator alloc;
    const std::vector<void*> members = s.build(l);
    corvane_collect_cycles();
    if (s.reclaimed_when_recorded) {
      EXPECT_EQ(alloc.live(), 0u);
      continue;
    }
    // Nothing the library released was recorded: the cycle is still there,
    // and is reclaimed once every member is recorded by hand.
    ASSERT_EQ(alloc.live(), members.size());
    for (void* m : members) {
      EXPECT_GE(count_of(m), 1);
      if (!in_root(m)) corvane_push_root(m);
    }
    corvane_collect_cycles();
    EXPECT_EQ(alloc.live(), 0u);
    EXPECT_TRUE(collector_idle());
  }
}

// ---- the helper ------------------------------------------------------------

struct HelperCase {
  const char* name;
  void (*release)(void*);
};
const HelperCase kHelpers[] = {
    {"exported", corvane_release_cyclic},
    {"inline", [](void* obj) { corvane_release_cyclic_inline(obj); }},
};

TEST(CompleteCyclesTest, HelperRecordsOnlyWhatMayFormCyclesAndOnlyOnce) {
  Layouts l;
  StaticObject literal{CORVANE_KIND_REF_ARRAY};
  for (const HelperCase& h : kHelpers) {
    SCOPED_TRACE(h.name);
    CountingAllocator alloc;
    void* node = new_node(l);
    void* acyclic = make_layout_object(l.node, 16);
    corvane_header_of(acyclic)->meta |= CORVANE_META_ACYCLIC;
    void* text = corvane_make_string(3, 'a');
    void* plain = make_plain_object();
    void** array = corvane_make_ref_array(1, nullptr);
    // Kind-3 arrays of records, the second declared acyclic by its element
    // layout word.
    void* records = corvane_make_ref_valtype_array_raw(1, 16, CORVANE_LAYOUT_WORD(l.element));
    void* acyclic_records =
        corvane_make_ref_valtype_array_raw(1, 16, CORVANE_LAYOUT_WORD(l.element) | CORVANE_META_ACYCLIC);
    std::memset(records, 0, 16);
    std::memset(acyclic_records, 0, 16);
    const std::vector<void*> all = {node, acyclic, text, plain, array, records, acyclic_records};
    for (void* obj : all) {
      corvane_incref(obj);
      corvane_incref(obj);
    }
    for (void* obj : all) h.release(obj);
    EXPECT_TRUE(in_root(node));
    EXPECT_TRUE(in_root(array));
    EXPECT_TRUE(in_root(records));
    EXPECT_FALSE(in_root(acyclic));
    EXPECT_FALSE(in_root(text));
    EXPECT_FALSE(in_root(plain));
    EXPECT_FALSE(in_root(acyclic_records));
    ASSERT_NE(corvane_cycle.roots, nullptr);
    EXPECT_EQ(corvane_cycle.roots->count, 3u);
    h.release(node);  // already recorded: counted down, not recorded twice
    EXPECT_EQ(corvane_cycle.roots->count, 3u);
    EXPECT_EQ(count_of(node), 1);
    h.release(literal.get());  // statics are left alone
    EXPECT_EQ(rc_of(literal.get()), CORVANE_STATIC_RC(CORVANE_KIND_REF_ARRAY));
    for (void* obj : all) {
      if (obj != node) h.release(obj);
    }
    // The last owner destroys; a recorded object is left for the collector.
    for (void* obj : all) h.release(obj);
    EXPECT_EQ(alloc.live(), 4u);  // node, array, records (released roots) and the root block
    corvane_collect_cycles();
    EXPECT_EQ(alloc.live(), 0u);
    EXPECT_TRUE(collector_idle());
  }
}

// The library's own releases leave an acyclic kind-3 array unrecorded too,
// and a complete-mode collection does not walk through one.
TEST(CompleteCyclesTest, AcyclicRecordArraysAreNeverRecordedOrWalked) {
  Layouts l;
  CountingAllocator alloc;
  CompleteMode complete;
  void* records =
      corvane_make_ref_valtype_array_raw(1, 16, CORVANE_LAYOUT_WORD(l.element) | CORVANE_META_ACYCLIC);
  std::memset(records, 0, 16);
  void* text = corvane_make_string(2, 'x');
  move_into(records, 0, text);  // element 0, slot 0: a string only
  void** holder = corvane_make_ref_array(1, nullptr);
  corvane_incref(records);
  holder[0] = records;
  corvane_release_cyclic(holder);  // destruction releases records: 2 -> 1
  EXPECT_FALSE(in_root(records));
  EXPECT_EQ(corvane_cycle.roots, nullptr);
  // A recorded node that refers to the array: the collection walks the node
  // but leaves the array's count alone.
  void* node = new_node(l);
  copy_into(node, 0, records);
  corvane_incref(node);
  corvane_release_cyclic(node);  // 2 -> 1: recorded
  corvane_collect_cycles();
  EXPECT_EQ(count_of(records), 2);
  EXPECT_EQ(count_of(node), 1);
  corvane_release_cyclic(node);
  corvane_release_cyclic(records);
  corvane_collect_cycles();
  corvane_flush_cycles();
  EXPECT_EQ(alloc.live(), 0u);
}

// The trigger starts at 4 blocks: the root that needs the 5th block starts
// a collection. A collection that frees nothing doubles the trigger; one that
// frees what it examined brings it back.
TEST(CompleteCyclesTest, HelperCollectsWhenDueAndTheTriggerAdapts) {
  Layouts l;
  CountingAllocator alloc;
  CompleteMode complete;
  std::vector<void*> kept;
  auto record_live = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) {
      void* obj = new_node(l);
      corvane_incref(obj);
      corvane_release_cyclic(obj);  // 2 -> 1, recorded
      kept.push_back(obj);
    }
  };
  // Each collection finds all alive: the trigger doubles every time.
  for (uint32_t trigger : {4u, 8u, 16u, 32u, 64u, 128u}) {
    SCOPED_TRACE(trigger);
    record_live(size_t{trigger} * 256);
    EXPECT_EQ(corvane_cycle.block_count, trigger);
    EXPECT_EQ(corvane_cycle_collection_threshold(), trigger > 64 ? 1 : 0);  // the fixed answer stays
    record_live(1);  // the block past the trigger: a collection runs
    EXPECT_EQ(corvane_cycle.roots, nullptr);
  }
  // Everything becomes garbage: a collection that frees all of it brings the
  // trigger back to 4 blocks.
  for (void* obj : kept) {
    corvane_incref(obj);
    corvane_release_cyclic(obj);
    corvane_release_cyclic(obj);
  }
  kept.clear();
  corvane_collect_cycles();
  record_live(4 * 256 + 1);
  EXPECT_EQ(corvane_cycle.roots, nullptr);
  for (void* obj : kept) corvane_release_cyclic(obj);
  corvane_collect_cycles();
  corvane_flush_cycles();
  EXPECT_EQ(alloc.live(), 0u);
}

// A collection that walks far more live objects than it has roots sets the
// next trigger to at least one root per two live objects walked, above what the
// doubling gives (and, for larger heaps, above its cap): a root that reaches
// a live chain of 20,480 objects, examined and found alive, makes the next
// collection wait for 40 blocks instead of 8.
TEST(CompleteCyclesTest, TheTriggerWaitsForRootsInProportionToWhatWasWalked) {
  Layouts l;
  CountingAllocator alloc;
  CompleteMode complete;
  constexpr int kChain = 20480;
  void* head = new_node(l);
  void* tail = head;
  for (int i = 1; i < kChain; ++i) {
    void* next = new_node(l);
    move_into(tail, 0, next);
    tail = next;
  }
  corvane_incref(head);
  corvane_release_cyclic(head);  // the program keeps one owner: recorded, alive
  corvane_collect_cycles();      // walks the chain: 20,480 examined, none freed
  std::vector<void*> kept;
  auto record_live = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) {
      void* obj = new_node(l);
      corvane_incref(obj);
      corvane_release_cyclic(obj);
      kept.push_back(obj);
    }
  };
  record_live(40 * 256);  // 40 full blocks: not due yet
  EXPECT_EQ(corvane_cycle.block_count, 40u);
  record_live(1);  // the 41st block: the collection runs
  EXPECT_EQ(corvane_cycle.roots, nullptr);
  for (void* obj : kept) corvane_decref(obj);
  corvane_decref(head);
  corvane_collect_cycles();
  corvane_flush_cycles();
  EXPECT_EQ(alloc.live(), 0u);
}

// A due collection starts only after the helper records a root: releases
// that record nothing (a shared string, an object recorded already, a
// release that destroys, a static) leave a buffer past the trigger alone.
// The buffer grew past it by corvane_push_root (as by the library's own
// recording), so the newest block still has room: the inline form, too,
// leaves it for the call that starts the collection.
void release_inline(void* obj) { corvane_release_cyclic_inline(obj); }

TEST(CompleteCyclesTest, OnlyAReleaseThatRecordsStartsADueCollection) {
  Layouts l;
  struct Form {
    const char* name;
    void (*release)(void*);
  };
  for (const Form form : {Form{"call", corvane_release_cyclic}, Form{"inline", release_inline}})
    for (const int32_t mode : {CORVANE_CYCLES_RECORDED, CORVANE_CYCLES_COMPLETE}) {
      SCOPED_TRACE(form.name);
      SCOPED_TRACE(mode);
      CountingAllocator alloc;
      corvane_set_cycle_mode(mode);
      std::vector<void*> kept;
      for (int i = 0; i < 4 * 256 + 1; ++i) {  // past the starting trigger of 4 blocks
        kept.push_back(new_node(l));
        corvane_push_root(kept.back());
      }
      void* recorded = kept.back();
      corvane_incref(recorded);
      void* string = make_scalar_array(4);
      corvane_incref(string);
      StaticObject literal(CORVANE_KIND_REGULAR);
      struct Release {
        const char* name;
        void* obj;
      };
      const Release no_record[] = {{"shared string", string},
                                   {"recorded already", recorded},
                                   {"destroyed", new_node(l)},
                                   {"static", literal.get()}};
      for (const Release& r : no_record) {
        SCOPED_TRACE(r.name);
        form.release(r.obj);
        EXPECT_EQ(corvane_cycle.block_count, 5u);
      }
      void* fresh = new_node(l);
      corvane_incref(fresh);
      form.release(fresh);  // recorded: the collection that is due runs
      EXPECT_EQ(corvane_cycle.roots, nullptr);
      for (void* obj : kept) corvane_decref(obj);
      corvane_decref(fresh);
      corvane_decref(string);
      corvane_collect_cycles();
      corvane_set_cycle_mode(CORVANE_CYCLES_RECORDED);
      EXPECT_EQ(alloc.live(), 0u);
    }
}

// A dead cycle that holds a reference to an object with other owners lets go
// of it by the rules of destruction: the object loses one owner and, as a
// possible root of a cycle that may have become garbage, is recorded.
TEST(CompleteCyclesTest, DeadCycleRecordsTheChildItLetsGo) {
  Layouts l;
  CountingAllocator alloc;
  CompleteMode complete;
  void* kept = new_node(l);  // the test's own reference
  void* b;
  void* a = two_cycle(l, &b);
  copy_into(a, 8, kept);
  corvane_release_cyclic(a);  // 2 -> 1: recorded, the cycle is garbage
  corvane_collect_cycles();
  EXPECT_EQ(corvane_count_of(kept), 1);
  EXPECT_NE(corvane_header_of(kept)->rc & CORVANE_RC_IN_ROOT, 0);
  size_t recorded = 0;
  bool found = false;
  for (const corvane_root_block* blk = corvane_cycle.roots; blk != nullptr; blk = blk->next) {
    for (uint32_t i = 0; i < blk->count; ++i) found = found || blk->entries[i] == kept;
    recorded += blk->count;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(recorded, 1u);
  EXPECT_EQ(corvane::check_root_buffer(), nullptr);
  corvane_decref(kept);  // left released in the buffer
  corvane_collect_cycles();
  corvane_flush_cycles();
  EXPECT_EQ(alloc.live(), 0u);
}

// A member of a dead set may have been recorded during the collection
// itself: freeing an earlier garbage cycle released an acyclic wrapper, and
// the node the wrapper held kept one owner, in a later garbage pair. Its
// block stays, released, until its entry goes; the two nodes it holds go.
// Its entry keeps the pair's segment open to the end of the mark, so the
// pass scans, and the walk of the pair's dead set meets it as a member with
// two dead children; the pair refers only inside, or also outside.
TEST(CompleteCyclesTest, AMemberRecordedDuringTheCollectionStaysUntilItsEntryGoes) {
  Layouts l;
  CountingAllocator alloc;
  for (const bool refers_out : {false, true}) {
    SCOPED_TRACE(refers_out ? "the pair refers outside" : "the pair refers only inside");
    CompleteMode complete;
    void* shared = new_node(l);
    void* held[2] = {new_node(l), new_node(l)};
    move_into(shared, 0, held[0]);
    move_into(shared, 8, held[1]);
    void* wrapper = make_layout_object(l.value, 16);
    corvane_header_of(wrapper)->meta |= CORVANE_META_ACYCLIC;
    move_into(wrapper, 0, shared);
    void* first = new_node(l);  // refers to itself and owns the wrapper
    copy_into(first, 0, first);
    move_into(first, 8, wrapper);
    void* b;
    void* a = two_cycle(l, &b);  // a also owns the shared node
    copy_into(a, 8, shared);
    if (refers_out) move_into(b, 8, make_plain_object());
    corvane_release_cyclic(first);
    corvane_release_cyclic(a);
    const size_t earlier = alloc.freed().size();
    corvane_collect_cycles();
    const std::vector<const void*>& freed = alloc.freed();
    auto was_freed = [&freed, earlier](void* obj) {
      return std::find(freed.begin() + static_cast<std::ptrdiff_t>(earlier), freed.end(), block_of(obj)) !=
             freed.end();
    };
    for (void* gone : {first, wrapper, a, b, held[0], held[1]}) EXPECT_TRUE(was_freed(gone));
    EXPECT_FALSE(was_freed(shared));
    EXPECT_EQ(rc_of(shared), (CORVANE_STATUS_LIVE << CORVANE_RC_STATUS_SHIFT) | CORVANE_RC_IN_ROOT);
    EXPECT_EQ(corvane::check_root_buffer(), nullptr);
    corvane_collect_cycles();
  }
  EXPECT_EQ(alloc.live(), 0u);
}

// Detached blocks become spares and are reused: a steady program allocates
// root blocks once.
TEST(CompleteCyclesTest, DetachedRootBlocksAreReused) {
  Layouts l;
  CountingAllocator alloc;
  CompleteMode complete;
  for (int round = 0; round < 3; ++round) {
    const size_t before = alloc.allocations();
    for (int i = 0; i < 1000; ++i) {
      void* b;
      void* a = two_cycle(l, &b);
      corvane_release_cyclic(a);  // 2 -> 1: recorded, the cycle is garbage
    }
    const size_t objects = 2000;
    EXPECT_EQ(alloc.allocations() - before, objects + (round == 0 ? 4u : 0u)) << "round " << round;
    corvane_collect_cycles();
    // The four detached blocks. The cycles refer to nothing else, so
    // freeing them releases nothing and takes no block in reserve.
    EXPECT_EQ(corvane_spare_root_blocks_for_testing(), 4u);
    EXPECT_EQ(alloc.live(), 4u);
  }
  corvane_set_cycle_mode(CORVANE_CYCLES_RECORDED);
  EXPECT_EQ(alloc.live(), 0u);
}

// Roots recorded and then released pile up in the buffer until the bound:
// the destruction that reaches it frees every released root recorded since
// the last purge and leaves the others in their order, in fewer blocks.
TEST(CompleteCyclesTest, ReleasedRootsArePurgedAtTheBound) {
  Layouts l;
  CountingAllocator alloc;
  CompleteMode complete;
  auto recorded = [] {
    std::vector<void*> entries;  // oldest first
    for (const corvane_root_block* b = corvane_cycle.roots; b != nullptr; b = b->next) {
      for (uint32_t i = b->count; i-- > 0;) entries.push_back(b->entries[i]);
    }
    return std::vector<void*>(entries.rbegin(), entries.rend());
  };
  std::vector<void*> kept;
  for (uint32_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const size_t first_kept = kept.size();
    for (uint32_t i = 0; i < corvane::kPurgeBound; ++i) {
      // Recorded without the helper, which would start collections.
      void* survivor = new_node(l);
      corvane_push_root(survivor);
      kept.push_back(survivor);
      void* dying = new_node(l);
      corvane_push_root(dying);
      if (i + 1 < corvane::kPurgeBound) {
        corvane_decref(dying);  // destroyed: left released
        continue;
      }
      // One short of the bound: everything is still in the buffer.
      EXPECT_EQ(recorded().size(), 2 * (kept.size() - first_kept) + first_kept);
      // Blocks: the kept objects, this round's released ones and the one
      // about to die, the root blocks and spares.
      EXPECT_EQ(alloc.live(), corvane_cycle.block_count + corvane_spare_root_blocks_for_testing() +
                                  kept.size() + (kept.size() - first_kept));
      corvane_decref(dying);
    }
    EXPECT_EQ(recorded(), kept);
    EXPECT_EQ(corvane::check_root_buffer(), nullptr);
    EXPECT_EQ(corvane_cycle.block_count, (kept.size() + 255) / 256);
    EXPECT_EQ(alloc.live(),
              kept.size() + corvane_cycle.block_count + corvane_spare_root_blocks_for_testing());
  }
  for (void* obj : kept) corvane_release_cyclic(obj);
  corvane_collect_cycles();
  corvane_flush_cycles();
  EXPECT_EQ(alloc.live(), 0u);
}

TEST(CompleteCyclesTest, OnlyTheTwoModesAreAccepted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int32_t mode : {-1, 2, 1000}) {
    SCOPED_TRACE(mode);
    EXPECT_PANIC(corvane_set_cycle_mode(mode));
  }
  EXPECT_EQ(corvane_cycle_mode(), CORVANE_CYCLES_RECORDED);
}

// ---- randomized program ------------------------------------------------------

struct RandomSource {
  std::mt19937_64 rng;
  uint32_t pick(uint32_t n) { return static_cast<uint32_t>(rng() % n); }
};

// Sets the purge bound for one scope.
struct PurgeBound {
  explicit PurgeBound(uint32_t bound) { corvane::collector.purge_bound = bound; }
  ~PurgeBound() { corvane::collector.purge_bound = corvane::kPurgeBound; }
  PurgeBound(const PurgeBound&) = delete;
  PurgeBound& operator=(const PurgeBound&) = delete;
};

// A purge meets released roots of every kind that can hold references, mixed
// with recorded objects that live on: each released block goes (a kind-3
// block starts 16 bytes below its payload, the others 8), the others stay
// in their order.
TEST(CompleteCyclesTest, PurgeFreesReleasedRootsOfEveryKind) {
  Layouts l;
  CountingAllocator alloc;
  CompleteMode complete;
  struct Maker {
    const char* name;
    void* (*make)(const Layouts&);
    size_t block_offset;  // payload - block
  };
  const Maker makers[] = {
      {"layout object", [](const Layouts& l) { return new_node(l); }, 8},
      {"ref array", [](const Layouts&) { return static_cast<void*>(corvane_make_ref_array(2, nullptr)); }, 8},
      {"kind-3 array",
       [](const Layouts& l) {
         void* records = corvane_make_ref_valtype_array_raw(1, 16, CORVANE_LAYOUT_WORD(l.element));
         std::memset(records, 0, 16);
         return records;
       },
       16},
  };
  // Released roots of each kind at each place of the purge's order: first,
  // between kept ones, last.
  PurgeBound purge(3 * 3);
  std::vector<void*> kept;
  std::vector<const void*> released_blocks;
  for (int round = 0; round < 3; ++round) {
    for (const Maker& m : makers) {
      void* survivor = m.make(l);
      void* dying = m.make(l);
      corvane_push_root(dying);
      corvane_push_root(survivor);
      kept.push_back(survivor);
      released_blocks.push_back(static_cast<char*>(dying) - m.block_offset);
      corvane_decref(dying);  // left released; the ninth reaches the bound
    }
  }
  for (const void* block : released_blocks) EXPECT_FALSE(alloc.is_live(block));
  std::vector<void*> recorded;  // oldest first
  for (const corvane_root_block* b = corvane_cycle.roots; b != nullptr; b = b->next) {
    for (uint32_t i = b->count; i-- > 0;) recorded.insert(recorded.begin(), b->entries[i]);
  }
  EXPECT_EQ(recorded, kept);
  EXPECT_EQ(corvane::check_root_buffer(), nullptr);
  EXPECT_EQ(alloc.live(), kept.size() + corvane_cycle.block_count + corvane_spare_root_blocks_for_testing());
  for (void* obj : kept) corvane_release_cyclic(obj);
  corvane_collect_cycles();
  corvane_flush_cycles();
  EXPECT_EQ(alloc.live(), 0u);
}

// Odd seeds purge after every destruction that leaves a released root.
TEST(CompleteCyclesTest, RandomProgramsMatchTheModel) {
  ProgramLayouts l;
  constexpr uint64_t kFirstSeed = 1606;
  constexpr int kSeeds = 40;
  int collections = 0, reclaimed = 0, finalizations = 0;
  for (int s = 0; s < kSeeds && !HasFailure(); ++s) {
    const uint64_t seed = kFirstSeed + static_cast<uint64_t>(s);
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    LightAllocator light;
    CompleteMode complete;
    PurgeBound purge(s % 2 == 1 ? 1 : corvane::kPurgeBound);
    RandomSource source{std::mt19937_64(seed)};
    CycleProgram<RandomSource> program(l, source);
    for (int step = 0; step < 600; ++step) {
      const std::string failure = program.step();
      ASSERT_EQ(failure, "") << "step " << step;
    }
    ASSERT_EQ(program.finish(), "");
    collections += program.collections();
    reclaimed += program.reclaimed();
    finalizations += program.finalizations();
  }
  std::printf("%d collections, %d objects reclaimed, %d finalizers run\n", collections, reclaimed,
              finalizations);
  EXPECT_GT(collections, kSeeds * 20);
  EXPECT_GT(reclaimed, kSeeds * 50);
  EXPECT_GT(finalizations, kSeeds * 5);
}

}  // namespace

namespace {

// ---- destruction and the root reserve ------------------------------------------

// Notes every allocation made while `armed` that is not a refill of the root
// reserve between a destruction's steps: a destruction that records roots
// must never allocate itself. Stacked on a CountingAllocator; the noted
// allocation still succeeds, so a fault shows as a count, not a crash.
class StrayAllocations {
 public:
  StrayAllocations() : saved_(corvane::host::table.malloc) {
    inner_ = saved_;
    stray_ = 0;
    corvane::host::table.malloc = [](size_t size) {
      if (armed && !corvane::collector.refilling_reserve) ++stray_;
      return inner_(size);
    };
  }
  ~StrayAllocations() {
    corvane::host::table.malloc = saved_;
    armed = false;
  }
  StrayAllocations(const StrayAllocations&) = delete;
  StrayAllocations& operator=(const StrayAllocations&) = delete;
  static size_t count() { return stray_; }
  static inline bool armed = false;

 private:
  static inline void* (*inner_)(size_t) = nullptr;
  static inline size_t stray_ = 0;
  void* (*saved_)(size_t);
};

// n objects, each shared by a ref array and one other owner (a 2-cycle
// partner); dropping the array records all n in complete mode, many times
// what one root block holds, so the destruction suspends itself for refills.
// Returns the array; the partners' own references are gone.
void** array_over_cycles(const Layouts& l, size_t n) {
  void** array = corvane_make_ref_array(static_cast<int32_t>(n), nullptr);
  for (size_t i = 0; i < n; ++i) {
    void* b;
    array[i] = two_cycle(l, &b);
  }
  return array;
}

TEST(CompleteCyclesTest, DestructionThatFindsManyRootsLosesNone) {
  Layouts l;
  for (size_t n : {size_t{255}, size_t{256}, size_t{257}, size_t{2000}}) {
    SCOPED_TRACE(n);
    CountingAllocator alloc;
    CompleteMode complete;
    void** array = array_over_cycles(l, n);
    const size_t before = alloc.allocations();
    StrayAllocations stray;
    StrayAllocations::armed = true;
    corvane_decref(array);  // the helper would collect once the roots pass the trigger
    StrayAllocations::armed = false;
    EXPECT_EQ(StrayAllocations::count(), 0u) << "allocated while the destruction ran";
    size_t recorded = 0;
    for (const corvane_root_block* b = corvane_cycle.roots; b != nullptr; b = b->next) recorded += b->count;
    EXPECT_EQ(recorded, n);
    // Root blocks come from the reserve, which always keeps room for one
    // more root: the block in use, and a spare whenever a block fills.
    EXPECT_EQ(alloc.allocations() - before, n / 256 + 1);
    corvane_collect_cycles();
    corvane_flush_cycles();
    EXPECT_EQ(alloc.live(), 0u);
  }
}

// A binary tree of two-slot nodes whose every leaf position holds a member of
// a 2-cycle: destruction takes the tree's own loop, and each member survives
// with one owner and is recorded, far more than one root block holds, so the
// loop stops for refills at left and at right children alike.
void* tree_over_cycles(const Layouts& l, int depth) {
  if (depth == 0) {
    void* b;
    return two_cycle(l, &b);
  }
  void* node = new_node(l);
  move_into(node, 0, tree_over_cycles(l, depth - 1));
  move_into(node, 8, tree_over_cycles(l, depth - 1));
  return node;
}

TEST(CompleteCyclesTest, TreeDestructionThatFindsManyRootsLosesNone) {
  Layouts l;
  for (int depth : {1, 8, 9, 11}) {
    SCOPED_TRACE(depth);
    const size_t leaves = size_t{1} << depth;
    CountingAllocator alloc;
    CompleteMode complete;
    void* tree = tree_over_cycles(l, depth);
    const size_t before = alloc.allocations();
    StrayAllocations stray;
    StrayAllocations::armed = true;
    corvane_decref(tree);  // the helper would collect once the roots pass the trigger
    StrayAllocations::armed = false;
    EXPECT_EQ(StrayAllocations::count(), 0u) << "allocated while the destruction ran";
    EXPECT_EQ(alloc.allocations() - before, leaves / 256 + 1);  // the refills, one block each
    size_t recorded = 0;
    for (const corvane_root_block* b = corvane_cycle.roots; b != nullptr; b = b->next) recorded += b->count;
    EXPECT_EQ(recorded, leaves);
    corvane_collect_cycles();  // the tree's nodes are gone already: it frees only the cycles
    corvane_flush_cycles();
    EXPECT_EQ(alloc.live(), 0u);
  }
}

// A binary tree of two-slot nodes of which some are recorded (an owned
// traversal released them through the helper) dies: destruction takes the
// tree's own loop, leaves exactly the recorded nodes released in the buffer
// and frees the rest; with a purge due, the released ones go at once.
void* plain_tree(const Layouts& l, int depth, std::vector<void*>& nodes) {
  void* node = new_node(l);
  nodes.push_back(node);  // preorder
  if (depth > 0) {
    move_into(node, 0, plain_tree(l, depth - 1, nodes));
    move_into(node, 8, plain_tree(l, depth - 1, nodes));
  }
  return node;
}

TEST(CompleteCyclesTest, RecordedTreeNodesAreLeftReleasedOrPurged) {
  Layouts l;
  struct Pick {
    const char* name;
    bool (*recorded)(size_t preorder, bool leaf);
  };
  const Pick picks[] = {
      {"every node", [](size_t, bool) { return true; }},
      {"every other node", [](size_t i, bool) { return i % 2 == 0; }},
      {"leaves", [](size_t, bool leaf) { return leaf; }},
      {"inner nodes", [](size_t, bool leaf) { return !leaf; }},
      {"the root only", [](size_t i, bool) { return i == 0; }},
  };
  for (const Pick& pick : picks) {
    for (uint32_t bound : {corvane::kPurgeBound, 1u}) {
      SCOPED_TRACE(::testing::Message() << pick.name << ", purge bound " << bound);
      CountingAllocator alloc;
      CompleteMode complete;
      PurgeBound purge(bound);
      std::vector<void*> nodes;
      void* root = plain_tree(l, 9, nodes);
      size_t chosen = 0;
      for (size_t i = 0; i < nodes.size(); ++i) {
        if (!pick.recorded(i, get_slot(nodes[i], 0) == nullptr)) continue;
        corvane_push_root(nodes[i]);  // as the helper records it, without its collections
        ++chosen;
      }
      corvane_release_cyclic(root);
      EXPECT_EQ(corvane::check_root_buffer(), nullptr);
      size_t entries = 0;
      for (const corvane_root_block* b = corvane_cycle.roots; b != nullptr; b = b->next) {
        for (uint32_t i = 0; i < b->count; ++i) EXPECT_EQ(corvane_count_of(b->entries[i]), 0);
        entries += b->count;
      }
      EXPECT_EQ(entries, bound == 1 ? 0 : chosen);
      EXPECT_EQ(alloc.live(), entries + corvane_cycle.block_count + corvane_spare_root_blocks_for_testing());
      corvane_collect_cycles();
      corvane_flush_cycles();
      EXPECT_EQ(alloc.live(), 0u);
    }
  }
}

// A finalizer that records roots of its own while a destruction runs around
// it: the reserve is refilled before the outer destruction records again.
void** finalizer_roots = nullptr;
void record_from_finalizer(void*) {
  for (int i = 0; i < 300; ++i) {
    corvane_incref(finalizer_roots[i]);
    corvane_release_cyclic(finalizer_roots[i]);
  }
}

// With a purge due at every destruction, only the outermost one purges.
TEST(CompleteCyclesTest, FinalizerRecordingInsideADestructionLosesNothing) {
  Layouts l;
  for (uint32_t bound : {corvane::kPurgeBound, 1u}) {
    SCOPED_TRACE(bound);
    PurgeBound purge(bound);
    CountingAllocator alloc;
    CompleteMode complete;
    void** inner = array_over_cycles(l, 300);
    finalizer_roots = inner;
    void** outer = array_over_cycles(l, 600);
    void* external = make_external(record_from_finalizer, 8);
    corvane_release_cyclic(outer[300]);
    outer[300] = external;  // the finalizer runs halfway through the array
    corvane_release_cyclic(outer);
    EXPECT_EQ(corvane::check_root_buffer(), nullptr);
    corvane_release_cyclic(inner);
    corvane_collect_cycles();
    corvane_flush_cycles();
    EXPECT_EQ(alloc.live(), 0u);
    EXPECT_TRUE(collector_idle());
  }
}

// ---- fault injection -------------------------------------------------------------

struct FaultCase {
  const char* name;
  void (*run)(const Layouts& l);
};

const FaultCase kFaults[] = {
    {"the helper's first root block",
     [](const Layouts& l) {
       void* obj = new_node(l);
       copy_into(obj, 0, obj);
       corvane_release_cyclic(obj);
     }},
    {"a blit's recording",
     [](const Layouts& l) {
       void* b;
       void* a = two_cycle(l, &b);
       void** array = corvane_make_ref_array(1, a);
       void** nulls = corvane_make_ref_array(1, nullptr);
       corvane_unsafe_ref_array_blit(array, 0, nulls, 0, 1);
     }},
    {"the reserve before, between and after a destruction's steps",
     [](const Layouts& l) { corvane_release_cyclic(array_over_cycles(l, 600)); }},
};

// Every allocation that a new path makes is made to fail in turn: each ends
// the run through corvane_panic, never a silent loss of a root.
class CompleteCyclesDeathTest : public ::testing::TestWithParam<FaultCase> {};

// One test per path: each failing allocation is a child process (a Wine
// process on Windows), and one test for all of them would outlast the
// Wine wrapper's bound on a run.
TEST_P(CompleteCyclesDeathTest, EveryAllocationOfTheNewPathsPanicsWhenItFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Layouts l;
  const FaultCase& f = GetParam();
  size_t allocations = 0;
  {
    CountingAllocator alloc;
    CompleteMode complete;
    f.run(l);
    allocations = alloc.allocations();
    corvane_collect_cycles();
    corvane_flush_cycles();
    EXPECT_EQ(alloc.live(), 0u);
  }
  ASSERT_GT(allocations, 0u);
  // The first allocations one by one, then at most about eight more spread
  // over the rest.
  const size_t stride = allocations / 8 > 97 ? allocations / 8 : 97;
  for (size_t k = 1; k <= allocations; k += (k < 8 ? 1 : stride)) {
    SCOPED_TRACE(k);
    EXPECT_PANIC({
      CountingAllocator alloc;
      corvane_set_cycle_mode(CORVANE_CYCLES_COMPLETE);
      alloc.fail_allocation(k);
      f.run(l);
      corvane_collect_cycles();
    });
  }
}

std::string fault_name(const ::testing::TestParamInfo<FaultCase>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != 0; ++c) {
    name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(NewPaths, CompleteCyclesDeathTest, ::testing::ValuesIn(kFaults), fault_name);

}  // namespace
