// The collector's interface to the rest of the library: the cycle mode,
// recording of objects that a release on the caller's behalf leaves with
// owners (complete mode only), and the state destruction and tests check.
#pragma once

#include <cstdint>

#include "corvane.h"
#include "runtime/object.h"

namespace corvane {

// True in CORVANE_CYCLES_COMPLETE.
extern bool complete_cycles;

// Records obj unless it is recorded already or cannot form cycles. May
// allocate a root block (panics when that fails).
void record_if_cyclic(void* obj);

// Releases one owner on the caller's behalf: the last owner destroys the
// object; in complete mode an object left with owners is recorded.
inline void release_recording(void* obj) {
  corvane_header* h = corvane_header_of(obj);
  if (corvane_rc_release_one(h) != 0) {
    corvane_drop_object(obj);
  } else if (CORVANE_UNLIKELY(complete_cycles) && corvane_rc_is_counted(h->rc)) {
    record_if_cyclic(obj);
  }
}

// Recording without allocating, for destruction. The root buffer keeps a
// reserve: room in its newest block or a spare block. A destruction starts
// only with room for one root (reserve_root_room, which may allocate);
// record_in_reserve uses that room and sets root_reserve_empty when none is
// left. The destruction then suspends itself, its caller refills the
// reserve (which clears the flag) and resumes it: no root is lost and
// nothing is allocated while it runs.
extern bool root_reserve_empty;
// True only while reserve_root_room allocates a block: the one allocation
// that may happen while a destruction runs (between its steps). Tests
// refuse every other allocation made during a release.
extern bool refilling_root_reserve;
bool root_room_left();
void reserve_root_room();
void record_in_reserve(void* obj);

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
extern Nesting nesting;

// A collection would start inside something under way.
inline bool collection_would_nest() { return nesting.destructions != 0 || nesting.collecting; }

// Runs an external object's finalizer: program code that may call back
// into the library (release, record, allocate, ask for a collection).
inline void finalize(void* obj, uint32_t meta) {
  nesting.finalized = true;
  run_finalizer(obj, meta);
}

// Released roots (count 0, still in the root buffer) left since the last
// purge or collection; destruction and the raw frees count them.
extern uint32_t released_roots;
// Complete mode: a purge runs after an outermost destruction once
// purge_bound roots were left released (kPurgeBound; tests lower it).
constexpr uint32_t kPurgeBound = 4096;
extern uint32_t purge_bound;
// Frees the released roots among the entries recorded since the last purge
// or collection (the buffer's newest part) and compacts the rest in order;
// emptied blocks become spares. Runs only while no destruction and no
// collection is under way: a suspended node's rc word is overwritten.
void purge_released_roots();
inline void purge_if_due() {
  if (CORVANE_UNLIKELY(released_roots >= purge_bound) && complete_cycles && !nesting.collecting)
    purge_released_roots();
}

// A destruction, or a library call that destroys objects while its own
// state is half done (a blit between releasing and storing), brackets its
// work with these. When the outermost one ends, a collection asked for
// meanwhile runs; it frees every released root itself, so it takes the
// purge's place. Otherwise the purge runs when it is due.
void run_asked_collection();
inline void begin_destruction() { ++nesting.destructions; }
inline void end_destruction() {
  if (--nesting.destructions != 0) return;
  if (CORVANE_UNLIKELY(nesting.collection_asked) && !nesting.collecting) {
    run_asked_collection();
  } else {
    purge_if_due();
  }
}

// Checks the root buffer between collections: every entry has its in-root
// flag; its status is CANDIDATE (recorded) or LIVE (recorded again after an
// earlier collection, or released with count 0); its count is not negative
// and is 0 only when LIVE; no object is recorded twice; the deferred stack
// is empty and no walk is running. Returns null when all hold, otherwise a
// description of the first rule found broken. Allocates nothing; headers are
// borrowed during the check and restored.
const char* check_root_buffer();

}  // namespace corvane
