// Destruction's interface to the rest of the library: the node a dying
// object becomes, the bracket of a destroying call, and the release of a
// child outside a collection's dead set.
#pragma once

#include <cstdint>

#include "corvane.h"
#include "runtime/collector.h"
#include "runtime/root_buffer.h"

namespace corvane {

// A destruction node: the first 8 bytes of a dying object's block, once its
// header words are no longer needed, with its references behind them.
//
//   node + 0   cursor   index of the next slot to take
//   node + 4   count    number of slots
//   node + 8   slots    references still to be released; slot 0 doubles as
//                       the link to the node below once the node is suspended
//
// Destruction (runtime/drop.cpp) and the collector's freeing of a dead set
// (runtime/cycle.cpp) both lay their nodes out this way.
struct DestructionNode {
  uint32_t cursor;
  uint32_t count;
};
static_assert(sizeof(DestructionNode) == sizeof(corvane_header), "a node covers the header words");

inline void** node_slots(void* node) {
  return reinterpret_cast<void**>(static_cast<char*>(node) + sizeof(DestructionNode));
}

// A suspended node is linked below the next one by its block's address
// (8-byte aligned), with kReleasedNodeTag | kind in the low bits when its
// object is still in the root buffer and is to be left released, not freed.
constexpr uintptr_t kNodeTagMask = 7;
constexpr uint32_t kReleasedNodeTag = 4;

// A destruction, or a library call that destroys objects while its own
// state is half done (a blit between releasing and storing), brackets its
// work with these. When the outermost one ends, a collection asked for
// meanwhile runs (corvane_collect_cycles); it frees every released root
// itself, so it takes the purge's place. Otherwise the purge runs when it
// is due.
inline void begin_destruction() { ++collector.nesting.destructions; }
inline void end_destruction() {
  if (--collector.nesting.destructions != 0) return;
  if (CORVANE_UNLIKELY(collector.nesting.collection_asked) && !collector.nesting.collecting) {
    corvane_collect_cycles();
  } else {
    purge_if_due();
  }
}

// During a collection, a member of a dead set releases `child`, an object
// outside that set it refers to through an unmarked slot, by the rules of
// destruction: the last owner destroys it (the destruction's layout cache
// starts as a copy of `seed`, a cache the collection's walks filled); in
// complete mode a child left with owners is recorded.
void release_from_dead(void* child, const LayoutCache& seed);

}  // namespace corvane
