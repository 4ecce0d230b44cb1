// Internal helpers shared by destruction, the raw frees and the collector.
#pragma once

#include <cstdint>

#include "corvane.h"

namespace corvane {

// rc word of an object whose references are gone while the root buffer
// still holds it: count 0, status LIVE, in-root flag set. The collector
// frees such a block when it meets the root; nobody else may.
constexpr int32_t released_rc_word(uint32_t kind) {
  return static_cast<int32_t>((kind & CORVANE_RC_KIND_MASK) |
                              (CORVANE_STATUS_LIVE << CORVANE_RC_STATUS_SHIFT) | CORVANE_RC_IN_ROOT);
}

struct LayoutCache;

// During a collection, a member of the DEAD set releases `child`, an object
// outside that set it refers to through an unmarked slot, by the rules of
// destruction: the last owner destroys it (the destruction's layout cache
// starts as a copy of `seed`, a cache the collection's walks filled); in
// complete mode a child left with owners is recorded.
void release_from_dead(void* child, const LayoutCache& seed);

}  // namespace corvane
