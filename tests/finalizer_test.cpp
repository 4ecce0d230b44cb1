// Finalizers that call back into the library: collect, trip the helper's
// trigger, destroy, allocate and print, while a destruction of each shape
// has a node suspended and while a collection frees its dead sets, in both
// cycle modes. No collection may run inside either: one asked for during a
// destruction runs when the outermost ends, one asked for during a
// collection is served by its last pass, and that pass also examines what
// the finalizers recorded, so one collection leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "corvane.h"
#include "runtime/cycle.h"
#include "tests/support/fake_host.h"
#include "tests/support/graph_objects.h"

namespace {

using namespace corvane::testing;

struct Layouts {
  LayoutTable table;
  uint32_t one;      // 8 bytes: one slot (a list link)
  uint32_t pair;     // 16 bytes: two slots (a tree node)
  uint32_t three;    // 24 bytes: three slots (the general walk)
  uint32_t element;  // kind-3 element, 16 bytes: slot at 0, data at 8
  Layouts() {
    one = table.add(2, {CORVANE_FIELD_REF(0)});
    pair = table.add(4, {CORVANE_FIELD_REF(0), CORVANE_FIELD_REF(2)});
    three = table.add(6, {CORVANE_FIELD_REF(0), CORVANE_FIELD_REF(2), CORVANE_FIELD_REF(4)});
    element = table.add(4, {CORVANE_FIELD_REF(0)});
    table.install();
  }
};

struct CycleMode {
  explicit CycleMode(int32_t mode) { corvane_set_cycle_mode(mode); }
  ~CycleMode() { corvane_set_cycle_mode(CORVANE_CYCLES_RECORDED); }
  CycleMode(const CycleMode&) = delete;
  CycleMode& operator=(const CycleMode&) = delete;
};

const Layouts* layouts = nullptr;

void* object_of(uint32_t layout, uint32_t bytes, std::initializer_list<void*> slots) {
  void* obj = make_layout_object(layout, bytes);
  uint32_t at = 0;
  for (void* s : slots) {
    set_slot(obj, at, s);
    at += 8;
  }
  return obj;
}
void* leaf() { return object_of(layouts->one, 8, {nullptr}); }
// A garbage self-cycle whose only outside owner is the caller.
void* owned_self_cycle() {
  void* obj = leaf();
  set_slot(obj, 0, obj);
  corvane_incref(obj);
  return obj;
}

// ---- what the finalizer does ---------------------------------------------------

enum class Action { kCollect, kTrigger, kDestroy, kAllocate, kPrint };

// More roots than the helper's starting trigger (4 blocks of 256).
constexpr int kPastTrigger = 1100;

Action action = Action::kCollect;
int finalized = 0;
std::vector<void*> to_release;  // self-cycles the finalizer releases (kTrigger)
void* victim = nullptr;         // a count-1 container the finalizer destroys

CORVANE_STATIC_STRING(lit_fin, 3, 'f', 'i', 'n');

void calling_back(void* /*payload*/) {
  ++finalized;
  switch (action) {
    case Action::kCollect:
      corvane_collect_cycles();
      break;
    case Action::kTrigger:
      for (void* obj : to_release)
        corvane_release_cyclic(obj);  // each records; the last ones are past the trigger
      to_release.clear();
      break;
    case Action::kDestroy:
      corvane_decref(victim);
      victim = nullptr;
      break;
    case Action::kAllocate:
      corvane_release_cyclic(owned_self_cycle());  // new garbage, recorded
      break;
    case Action::kPrint:
      corvane_println(CORVANE_STRING_PAYLOAD(lit_fin));
      break;
  }
}

// ---- where it runs ------------------------------------------------------------

// Builds a structure around the external object `e` and runs the step that
// finalizes it: a release that destroys a recorded container, which
// suspends a node of its shape before it reaches `e`, or a collection.
struct Context {
  const char* name;
  bool collection;  // the step is a collection, not a release
  void* (*build)(void* e);
};

const Context kContexts[] = {
    {"general walk", false,
     [](void* e) {
       return object_of(layouts->three, 24, {e, leaf(), leaf()});
     }},
    {"list run", false,
     [](void* e) {
       void* tail = object_of(layouts->one, 8, {e});
       void* list = object_of(layouts->one, 8, {object_of(layouts->one, 8, {tail})});
       return object_of(layouts->three, 24, {list, leaf(), leaf()});
     }},
    {"tree loop", false,
     [](void* e) {
       return object_of(layouts->pair, 16, {e, nullptr});
     }},
    {"ref array", false,
     [](void* e) {
       void** a = make_ref_array(3);
       a[0] = e;
       a[1] = leaf();
       a[2] = leaf();
       return static_cast<void*>(a);
     }},
    {"kind-3 array", false,
     [](void* e) {
       void* a = make_valtype_array(3, layouts->element, 16);
       set_slot(a, 0, e);
       set_slot(a, 16, leaf());
       set_slot(a, 32, leaf());
       return a;
     }},
    // A dead cycle holds `e`; recorded too, `e` is a dead member the
    // collection finalizes itself, before its entry is read.
    {"collection, dead member", true,
     [](void* e) {
       void* holder = object_of(layouts->pair, 16, {nullptr, e});
       set_slot(holder, 0, holder);
       corvane_push_root(holder);
       corvane_push_root(e);
       return holder;
     }},
    // Not recorded, `e` is released by the dead set: a destruction inside
    // the collection finalizes it.
    {"collection, released by a dead set", true,
     [](void* e) {
       void* holder = object_of(layouts->pair, 16, {nullptr, e});
       set_slot(holder, 0, holder);
       corvane_push_root(holder);
       return holder;
     }},
};

const char* action_name(Action a) {
  switch (a) {
    case Action::kCollect:
      return "collects";
    case Action::kTrigger:
      return "trips the trigger";
    case Action::kDestroy:
      return "destroys";
    case Action::kAllocate:
      return "allocates garbage";
    case Action::kPrint:
      return "prints";
  }
  return "?";
}

TEST(FinalizerTest, CallsBackIntoTheLibraryDuringEveryDestructionShapeAndCollection) {
  Layouts l;
  layouts = &l;
  for (const int32_t mode : {CORVANE_CYCLES_RECORDED, CORVANE_CYCLES_COMPLETE}) {
    for (const Context& c : kContexts) {
      for (const Action a :
           {Action::kCollect, Action::kTrigger, Action::kDestroy, Action::kAllocate, Action::kPrint}) {
        SCOPED_TRACE(std::string(mode == CORVANE_CYCLES_COMPLETE ? "complete" : "recorded") + ", " + c.name +
                     ", the finalizer " + action_name(a));
        CountingAllocator alloc;
        FakeConsole console;
        {
          CycleMode cycle_mode(mode);
          action = a;
          finalized = 0;
          // Garbage recorded before the step: a collection that runs frees it.
          void* earlier = owned_self_cycle();
          corvane_release_cyclic(earlier);
          if (a == Action::kTrigger) {
            for (int i = 0; i < kPastTrigger; ++i) to_release.push_back(owned_self_cycle());
          }
          if (a == Action::kDestroy)
            victim = object_of(l.three, 24, {leaf(), object_of(l.pair, 16, {leaf()})});
          void* top = c.build(make_external(calling_back, 8));
          if (c.collection) {
            corvane_collect_cycles();
            // One collection leaves nothing: what the finalizer recorded had
            // the last pass.
            EXPECT_EQ(corvane_cycle.roots, nullptr);
          } else {
            corvane_push_root(top);  // a collection inside would meet it suspended
            corvane_decref(top);
            if (a == Action::kCollect || a == Action::kTrigger) {
              // The collection asked for ran when the destruction ended.
              EXPECT_TRUE(was_freed(alloc, earlier));
            }
            corvane_collect_cycles();
            EXPECT_EQ(corvane_cycle.roots, nullptr);
          }
          EXPECT_EQ(finalized, 1);
          EXPECT_TRUE(to_release.empty());
          EXPECT_EQ(victim, nullptr);
          EXPECT_EQ(corvane::check_root_buffer(), nullptr);
          corvane_flush_cycles();
        }
        size_t printed = 0;
        for (const auto& w : console.writes()) printed += w.units == u"fin" ? 1 : 0;
        EXPECT_EQ(printed, a == Action::kPrint ? 1u : 0u);
        EXPECT_EQ(alloc.live(), 0u);
      }
    }
  }
  layouts = nullptr;
}

// The first shape of the fault: a recorded pair holding an external object
// whose finalizer collects. The destruction suspends the pair (its header
// holds the cursor and count) before it finalizes the external object; the
// collection must wait, then free the released pair exactly once.
TEST(FinalizerTest, CollectionAskedForInsideATreeDestructionWaitsForItsEnd) {
  Layouts l;
  layouts = &l;
  for (const int32_t mode : {CORVANE_CYCLES_RECORDED, CORVANE_CYCLES_COMPLETE}) {
    SCOPED_TRACE(mode);
    CountingAllocator alloc;
    CycleMode cycle_mode(mode);
    action = Action::kCollect;
    finalized = 0;
    void* p = object_of(l.pair, 16, {make_external(calling_back, 8), nullptr});
    corvane_push_root(p);
    corvane_decref(p);
    EXPECT_EQ(finalized, 1);
    EXPECT_EQ(corvane_cycle.roots, nullptr);  // the collection ran and freed p
    EXPECT_TRUE(was_freed(alloc, p));
    corvane_flush_cycles();
    EXPECT_EQ(alloc.live(), 0u);
  }
  layouts = nullptr;
}

// The second shape, in complete mode through releases alone: a recorded ref
// array of 1,500 shared objects and an external object dies; recording the
// survivors puts the buffer past the trigger, and the external object's
// finalizer records one more root with the helper, which makes the due
// collection ask to run inside the destruction.
std::vector<void*> shared_nodes;
void* one_more = nullptr;
void release_one_more(void*) {
  ++finalized;
  corvane_release_cyclic(one_more);
}

TEST(FinalizerTest, TriggerReachedInsideADestructionCollectsWhenItEnds) {
  Layouts l;
  layouts = &l;
  CountingAllocator alloc;
  CycleMode cycle_mode(CORVANE_CYCLES_COMPLETE);
  finalized = 0;
  constexpr uint32_t kShared = 1500;
  void** array = make_ref_array(kShared + 2);
  for (uint32_t i = 0; i < kShared; ++i) {
    array[i] = owned_self_cycle();  // the array's reference and the self-reference
    shared_nodes.push_back(array[i]);
  }
  one_more = owned_self_cycle();
  array[kShared] = make_external(release_one_more, 8);
  corvane_push_root(array);
  corvane_decref(array);
  EXPECT_EQ(finalized, 1);
  // The collection ran after the destruction: every self-cycle and the array are gone.
  EXPECT_EQ(corvane_cycle.roots, nullptr);
  for (void* node : shared_nodes) EXPECT_TRUE(was_freed(alloc, node));
  EXPECT_TRUE(was_freed(alloc, one_more));
  EXPECT_TRUE(was_freed(alloc, array));
  shared_nodes.clear();
  one_more = nullptr;
  corvane_flush_cycles();
  EXPECT_EQ(alloc.live(), 0u);
  layouts = nullptr;
}

// A collection asked for while a blit has released the elements it is about
// to overwrite waits for the end of the blit, when dst holds only counted
// references.
void collect_now(void*) {
  ++finalized;
  corvane_collect_cycles();
}

TEST(FinalizerTest, CollectionAskedForDuringARefArrayBlitRunsAfterIt) {
  Layouts l;
  layouts = &l;
  for (const int32_t mode : {CORVANE_CYCLES_RECORDED, CORVANE_CYCLES_COMPLETE}) {
    SCOPED_TRACE(mode);
    CountingAllocator alloc;
    CycleMode cycle_mode(mode);
    finalized = 0;
    // dst holds a container (dying in the blit, finalizer inside) and is
    // itself in a recorded cycle through its last element.
    void** dst = make_ref_array(3);
    dst[0] = object_of(l.pair, 16, {make_external(collect_now, 8), leaf()});
    dst[1] = leaf();
    void* back = object_of(l.one, 8, {dst});
    dst[2] = back;
    corvane_push_root(back);  // recorded mode walks recorded objects only
    corvane_incref(dst);      // the test's own reference (the first is back's)
    corvane_incref(dst);      // the one the blit consumes
    corvane_push_root(dst);
    void** src = make_ref_array(2);
    src[0] = leaf();
    src[1] = leaf();
    corvane_unsafe_ref_array_blit(dst, 0, src, 0, 2);
    EXPECT_EQ(finalized, 1);
    EXPECT_EQ(count_of(dst), 2);  // the test's and back's: the cycle is live
    corvane_release_cyclic(dst);  // now garbage
    corvane_collect_cycles();
    EXPECT_TRUE(was_freed(alloc, dst));
    corvane_flush_cycles();
    EXPECT_EQ(alloc.live(), 0u);
  }
  layouts = nullptr;
}

}  // namespace
