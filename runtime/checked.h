// The checked build's hooks, and what the release build compiles them to.
//
// The library is built twice from the same sources: libcorvane, and
// libcorvane-checked (CORVANE_CHECKED_BUILD), which turns a compiler's
// ownership mistakes into a message on standard error and a panic. Every
// object block the library allocates or gives back goes through the
// functions below; in the release build they are the allocator itself and
// the hooks are empty inline functions, so that build is unchanged.
//
// What the checked build keeps (runtime/checked.cpp):
//
//   block - 32  shadow       allocation size, a magic word, the block's
//                            state (alive, dying, quarantined) and the
//                            object's header and element layout word as
//                            they were when it started dying
//   block       the object   as the release build lays it out
//
// A block given back is not freed at once: its rc word becomes the poison
// word (count 1, DEAD, in-root flag, the object's kind), which no living
// object carries outside a collection, its meta word is restored, and it
// waits in a ring of kQuarantine blocks. Count 1 sends every release, the
// header's inline ones included, to corvane_drop_object, which recognises
// the poison. The block is freed for real when it leaves the ring.
//
// The checked build accepts either allocator mode and reads it back, but
// its shadowed blocks always come from the system allocator (use_pool
// stays false), so its quarantine and its shadow need no pool support.
#pragma once

#include <cstddef>
#include <cstdint>

#include "corvane.h"
#include "host/host.h"
#include "runtime/pool.h"

namespace corvane {

#if defined(CORVANE_CHECKED_BUILD)

namespace checked {
void* allocate(size_t bytes, uint32_t header_at);
void give_back(void* block);
size_t usable(void* block);
void* reallocate(void* block, size_t bytes);
void dying(void* obj, const char* call);
void alive(const void* obj, const char* call, const char* action);
void released(void* obj, const char* call);
void entry_used(uint32_t word);
void recording(const void* obj, const char* call);
}  // namespace checked

inline void* allocate_object_block(size_t bytes, uint32_t header_at = 0) {
  return checked::allocate(bytes, header_at);
}
inline void give_back_block(void* block) { checked::give_back(block); }
inline size_t object_block_usable(void* block) { return checked::usable(block); }
inline void* reallocate_object_block(void* block, size_t bytes) { return checked::reallocate(block, bytes); }
// obj (payload address) is about to be destroyed: its last owner went, or
// a collection frees it. `call` names the exported call, or is null inside
// a destruction or a collection.
inline void note_dying(void* obj, const char* call) { checked::dying(obj, call); }
// obj is handed to an exported call that `action`s it ("retained",
// "released", "given back"): it must not be a block already given back.
inline void note_alive(const void* obj, const char* call, const char* action) {
  checked::alive(obj, call, action);
}
// An exported release left obj with owners (count above zero).
inline void note_released(void* obj, const char* call) { checked::released(obj, call); }
// A layout, meta or value header word is about to be followed to its entry.
inline void note_entry(uint32_t word) { checked::entry_used(word); }
// Compiled code records obj (corvane_push_root): it must be alive and not
// in the root buffer already.
inline void note_recording(const void* obj, const char* call) { checked::recording(obj, call); }

#else

// header_at: where the rc word lies in the block (8 for kind 3, else 0).
// The allocator is chosen once at start-up (use_pool), so each call tests a
// flag that never changes afterwards: a branch the processor predicts. The
// system allocator, the default, keeps the straight path.
CORVANE_ALWAYS_INLINE void* allocate_object_block(size_t bytes, uint32_t /*header_at*/ = 0) {
  if (CORVANE_UNLIKELY(use_pool)) return pool::allocate(bytes);
  return host::malloc(bytes);
}
CORVANE_ALWAYS_INLINE void give_back_block(void* block) {
  if (CORVANE_UNLIKELY(use_pool)) {
    pool::give_back(block);
  } else {
    host::free(block);
  }
}
inline size_t object_block_usable(void* block) {
  return use_pool ? pool::usable(block) : host::usable_size(block);
}
inline void* reallocate_object_block(void* block, size_t bytes) {
  return use_pool ? pool::reallocate(block, bytes) : host::realloc(block, bytes);
}
inline void note_dying(void* /*obj*/, const char* /*call*/) {}
inline void note_alive(const void* /*obj*/, const char* /*call*/, const char* /*action*/) {}
inline void note_released(void* /*obj*/, const char* /*call*/) {}
inline void note_entry(uint32_t /*word*/) {}
inline void note_recording(const void* /*obj*/, const char* /*call*/) {}

#endif

}  // namespace corvane
