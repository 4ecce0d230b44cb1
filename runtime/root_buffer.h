// The root buffer: recording, its blocks and spares, the reserve that lets
// a destruction record without allocating, the released-root state and the
// purge. Everything outside runtime/root_buffer.cpp reaches the buffer
// through this file.
//
//   corvane_cycle.roots -> [newest block] -> [older block] -> ... -> null
//                           entries[0..count)   each 256 entries
//
// An entry is an object whose in-root flag is set, or null (an entry the
// compiled code's helper cleared). An object is recorded at most once: the
// flag says it is in the buffer. A recorded object that dies is not freed
// but left released (count 0, LIVE, flag set) for the collector or the
// purge, which are the only code that frees a block the buffer refers to.
#pragma once

#include <cstdint>
#include <cstring>

#include "corvane.h"
#include "runtime/checked.h"
#include "runtime/collector.h"
#include "runtime/object.h"

namespace corvane {

// rc word of an object whose references are gone while the root buffer
// still holds it: count 0, status LIVE, in-root flag set.
constexpr int32_t released_rc_word(uint32_t kind) {
  return static_cast<int32_t>((kind & CORVANE_RC_KIND_MASK) |
                              (CORVANE_STATUS_LIVE << CORVANE_RC_STATUS_SHIFT) | CORVANE_RC_IN_ROOT);
}

// The last step for the block of an object whose references are gone: it
// goes back to the allocator, unless the root buffer still holds the object
// (`recorded`, its in-root flag was set), which leaves it released instead,
// with the released rc word written where the kind puts the rc word in the
// block (8 bytes in for kind 3, at its start otherwise).
CORVANE_ALWAYS_INLINE void free_or_leave_released(void* block, uint32_t kind, bool recorded) {
  if (CORVANE_UNLIKELY(recorded)) {
    const int32_t rc = released_rc_word(kind);
    std::memcpy(static_cast<char*>(block) + (kind == CORVANE_KIND_REF_VALTYPE_ARRAY ? 8 : 0), &rc, sizeof rc);
    ++collector.released_roots;
  } else {
    give_back_block(block);
  }
}

// A block for the root buffer or the deferred stack, from the system
// allocator (never the pool); a failed allocation ends the run.
corvane_root_block* new_collector_block(corvane_root_block* next);

// Links a fresh root block (a spare one when there is one) in front of the
// buffer and returns it.
corvane_root_block* grow_buffer();

// The one append to the root buffer: obj goes into the newest block (a new
// one when it is full) and gets its in-root flag.
CORVANE_ALWAYS_INLINE void append_root(void* obj) {
  corvane_root_block* block = corvane_cycle.roots;
  if (block == nullptr || block->count == kBlockEntries) block = grow_buffer();
  block->entries[block->count++] = obj;
  corvane_header_of(obj)->rc |= CORVANE_RC_IN_ROOT;
}

// Records obj unless it is recorded already or cannot form cycles. May
// allocate a root block (panics when that fails).
void record_if_cyclic(void* obj);

// Releases one owner on the caller's behalf: the last owner destroys the
// object; in complete mode an object left with owners is recorded.
inline void release_recording(void* obj) {
  corvane_header* h = corvane_header_of(obj);
  if (corvane_rc_release_one(h) != 0) {
    corvane_drop_object(obj);
  } else if (CORVANE_UNLIKELY(collector.complete) && corvane_rc_is_counted(h->rc)) {
    record_if_cyclic(obj);
  }
}

// Recording without allocating, for destruction. The reserve is room in the
// newest block or one spare block. A destruction starts only with room for
// one root (reserve_root_room, which may allocate); record_in_reserve uses
// that room and answers whether any is left. When none is, the destruction
// suspends itself, its caller refills the reserve and resumes it: no root is
// lost and nothing is allocated while it runs. A finalizer may use up the
// room out of band; reserve_has_room says so.
bool reserve_has_room();
void reserve_root_room();
[[nodiscard]] bool record_in_reserve(void* obj);

// Frees the released roots among the entries recorded since the last purge
// or collection (the buffer's newest part) and compacts the rest in order;
// emptied blocks become spares. Runs only while no destruction and no
// collection is under way: a suspended node's rc word is overwritten.
void purge_released_roots();
inline void purge_if_due() {
  if (CORVANE_UNLIKELY(collector.released_roots >= collector.purge_bound) && collector.complete &&
      !collector.nesting.collecting) {
    purge_released_roots();
  }
}

// For a collection: takes the whole buffer (null when it is empty), and
// gives detached blocks back (complete mode keeps some as spares).
corvane_root_block* detach_roots();
void retire_blocks(corvane_root_block* blocks);
// Frees the spare blocks (end of run, switch to recorded mode).
void free_spares();

}  // namespace corvane
