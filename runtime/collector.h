// The cycle collector's state, in one record, and the nesting rule that
// destruction and the collector both keep.
//
// Three files share the record, each owning its part of it:
//
//   runtime/root_buffer.cpp  recording, root blocks, spares, the reserve,
//                            the young part of the buffer and the purge
//   runtime/cycle.cpp        the phases, the dead set, the walk caches,
//                            the tally and the helper's trigger
//   runtime/cycle_check.cpp  the validator and the root dump for tests
//
// Destruction (runtime/drop.cpp) reads the mode and the nesting record, and
// reaches the root buffer only through runtime/root_buffer.h. The exported
// root buffer `corvane_cycle` and deferred stack `corvane_deferred` stay
// outside the record: the header's inline helper writes them from compiled
// code.
#pragma once

#include <cstdint>

#include "corvane.h"
#include "runtime/object.h"

namespace corvane {

// Tuning constants, each named once here.
//
// Entries of a root block or deferred-stack block (the header's layout).
constexpr uint32_t kBlockEntries = 256;
static_assert(sizeof(corvane_root_block::entries) / sizeof(void*) == kBlockEntries);
// corvane_cycle_collection_threshold answers 1 past this many root blocks.
constexpr uint32_t kThresholdBlocks = 64;
// The helper's trigger, in root blocks: from kTriggerStartBlocks (1,024
// roots: the garbage of a program that makes many small cycles waits in a
// small heap and is collected while it is still in the cache) up to
// kTriggerCapBlocks, doubled by a collection that frees little. Complete mode
// keeps up to one more than kTriggerCapBlocks detached blocks as spares.
constexpr uint32_t kTriggerStartBlocks = 4;
constexpr uint32_t kTriggerCapBlocks = 1024;
// And after a collection that found L of the objects it walked alive, at
// least L / kLivePerRoot roots (a bounded share of the walk per root), in
// blocks at most kTriggerFloorCapBlocks (2^28 roots).
constexpr uint32_t kLivePerRoot = 2;
constexpr uint32_t kTriggerFloorCapBlocks = 1u << 20;
// Complete mode: a purge of released roots runs after an outermost
// destruction once this many were left released since the last purge or
// collection (tests lower Collector::purge_bound).
constexpr uint32_t kPurgeBound = 4096;

// What is under way. Destructions nest (a finalizer may release objects),
// and a collection runs inside none of them and inside no other collection:
// a suspended destruction node's rc word holds its cursor and count, which a
// collection would read as a count, and a second collection would reset the
// first one's walks and tally. A collection asked for while a destruction
// runs (corvane_collect_cycles, the helper's trigger) is remembered and
// runs once when the outermost destruction ends; one asked for while a
// collection runs is served by that collection's last pass.
struct Nesting {
  uint32_t destructions;  // destructions and destroying library calls under way
  bool collecting;        // a collection runs: only then may a slot be marked
  bool collection_asked;  // a collection waits for the outermost destruction to end
  bool finalized;         // a finalizer ran since the flag was last cleared
};

// What the running collection walked: objects made PENDING, and of those,
// objects made LIVE; and what the mark phase's open segment owes: twice the
// count units its objects hold beyond what its spanning forest explains (the
// surplus), plus one per member, roots aside, whose entry is still to be
// read or was recorded since the collection began (runtime/cycle.cpp).
struct Tally {
  uint64_t marked;
  uint64_t revived;
  int64_t owed;
};

// The mark phase's open segment (runtime/cycle.cpp): the objects it has made
// PENDING since it last found every PENDING object garbage, the one marked
// as m (Tally::marked) at members[m % kListedMembers], bit 0 set unless the
// walk found it to be a slot run: all of them are listed while there are at
// most kListedMembers.
constexpr uint32_t kListedMembers = 256;
static_assert((kListedMembers & (kListedMembers - 1)) == 0, "a power of two: the index is a mask");
struct Segment {
  void* members[kListedMembers];
  bool refers_out;  // a member refers to an object outside the candidate graph
};

// One layout cache per class among a few: a collection mostly walks objects
// of few classes, often of two or three in turn (a parent and its child),
// which one cache would refill at every object. Padded to a cache line, so
// that an index is a shift.
constexpr uint32_t kWalkCaches = 8;
struct alignas(64) WalkCache {
  LayoutCache cache;
};

// Fields by size, the padded walk caches first.
struct Collector {
  // The walk caches of a running collection (runtime/cycle.cpp).
  WalkCache walk_caches[kWalkCaches];
  // The mark phase's open segment (runtime/cycle.cpp).
  Segment segment;
  // The root buffer's own blocks (runtime/root_buffer.cpp): spare blocks
  // (complete mode), chained through `next`, and where the entries recorded
  // since the last purge or collection begin: at young_index in young_block
  // and in every newer block (young_block null: the whole buffer is young).
  corvane_root_block* spare_blocks;
  corvane_root_block* young_block;
  // What the running collection walked, for the trigger (runtime/cycle.cpp).
  Tally tally;
  // Released roots (count 0, still in the root buffer) left since the last
  // purge or collection; destruction and the raw frees count them.
  uint32_t released_roots;
  uint32_t purge_bound;
  uint32_t spare_count;
  uint32_t young_index;
  // The helper's trigger, in root blocks.
  uint32_t trigger_blocks;
  Nesting nesting;
  bool complete;  // CORVANE_CYCLES_COMPLETE
  // True only while the reserve's refill allocates a block: the one
  // allocation that may happen while a destruction runs (between its steps).
  // Tests refuse every other allocation made during a release.
  bool refilling_reserve;
};

extern Collector collector;

// The helper's trigger: the root buffer has grown past it.
inline bool collection_due() { return corvane_cycle.block_count > collector.trigger_blocks; }

// Keeps the header's inline release in step with the trigger: while a
// collection is due it records nothing in place and calls
// corvane_release_cyclic, which starts it. Called wherever the block count
// or the trigger changes.
inline void update_inline_limit() { corvane_cycle.inline_limit = collection_due() ? 0 : kBlockEntries; }

// A collection would start inside something under way.
inline bool collection_would_nest() {
  return collector.nesting.destructions != 0 || collector.nesting.collecting;
}

// Between two walks nothing waits on the deferred stack and no visit is open.
inline bool walks_idle() { return corvane_deferred.top == nullptr && corvane_deferred.visit_depth == 0; }

// Runs an external object's finalizer: program code that may call back
// into the library (release, record, allocate, ask for a collection).
inline void finalize(void* obj, uint32_t meta) {
  collector.nesting.finalized = true;
  run_finalizer(obj, meta);
}

}  // namespace corvane
