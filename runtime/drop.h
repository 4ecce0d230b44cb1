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

// Destroys a DEAD root during a collection as corvane_drop_object would,
// with the destruction's layout cache starting as a copy of `seed`, a cache
// the collection's walks filled.
void drop_dead_root(void* obj, const LayoutCache& seed);

}  // namespace corvane
