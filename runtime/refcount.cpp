// Allocation and reference counting.
//
// The rules are the inline primitives of corvane.h (corvane_rc_add_one,
// corvane_rc_release_one, ...); this file gives them their exported, out-of-
// line form. Every decision is one signed comparison of the whole rc word
// (bits 0-4 ride along untouched because counting adds or subtracts 32):
//
//   rc >= 64        count >= 2    incref +32, decref -32
//   32 <= rc < 64   count == 1    incref +32, decref destroys
//   rc < 32         count <= 0    static or released: never touched
//
// The count field is 27 bits signed, so the largest count is 2^26 - 1; one
// more would carry into the sign bit and turn the object into a "static".
// The increment therefore checks the sign of its result, which costs one
// predicted branch on the flags the addition already produced.
#include <cstdint>

#include "host/host.h"
#include "runtime/checked.h"
#include "runtime/object.h"
#include "runtime/panics.h"
#include "runtime/root_buffer.h"
#include "runtime/sequence.h"

namespace {

constexpr uint64_t kHeaderBytes = sizeof(corvane_header);

}  // namespace

void* corvane_malloc(uint64_t size) {
  // A size that cannot carry its header cannot be allocated either (the
  // carry of the addition says so, one branch on its flags).
  uint64_t bytes;
  if (CORVANE_UNLIKELY(__builtin_add_overflow(size, kHeaderBytes, &bytes))) {
    corvane::block_size_overflow("corvane_malloc", 1, size, kHeaderBytes);
  }
  auto* block = static_cast<char*>(corvane::allocate_block(bytes, "corvane_malloc"));
  reinterpret_cast<corvane_header*>(block)->rc = corvane::birth_rc_word(CORVANE_KIND_REGULAR);
  return block + kHeaderBytes;
}

void corvane_incref(void* obj) {
  corvane::note_alive(obj, "corvane_incref", "retained");
  if (CORVANE_UNLIKELY(!corvane_rc_add_one(corvane_header_of(obj)))) {
    corvane::count_limit("corvane_incref", obj, 1);  // count was 2^26 - 1
  }
}

void corvane_decref(void* obj) {
  corvane::note_alive(obj, "corvane_decref", "released");
  if (corvane_rc_release_one(corvane_header_of(obj))) {
    corvane_drop_object(obj);  // out of line, in runtime/drop.cpp
  } else {
    corvane::note_released(obj, "corvane_decref");
  }
}

int corvane_is_unique_ptr(const void* ptr) {
  return ptr != nullptr && corvane_rc_is_unique(corvane_header_of(ptr)->rc) ? 1 : 0;
}

// Both raw frees find the rc word first: corvane_free_raw is handed the
// header (payload - 8) of an object of any kind, corvane_deferred_free the
// payload. The kind then says where the block begins (payload - 16 for
// kind 3). Neither gives back a block that the root buffer still refers to:
// an object whose in-root flag is set is left released (count 0, LIVE, in
// root) instead, and the collector frees it when it meets the root.
namespace {

void free_unless_recorded(corvane_header* h) {
  const int32_t rc = h->rc;
  const uint32_t kind = corvane::kind_of(rc);
  corvane::free_or_leave_released(corvane::block_of(h + 1, kind), kind, (rc & CORVANE_RC_IN_ROOT) != 0);
}

}  // namespace

void corvane_free_raw(void* block) {
  if (block == nullptr) {
    corvane::host::free(block);  // as free(NULL): nothing
    return;
  }
  corvane::note_alive(static_cast<corvane_header*>(block) + 1, "corvane_free_raw", "given back");
  free_unless_recorded(static_cast<corvane_header*>(block));
}

void corvane_deferred_free(void* obj) {
  corvane::note_alive(obj, "corvane_deferred_free", "given back");
  free_unless_recorded(corvane_header_of(obj));
}

void* libc_malloc(uint64_t size) { return corvane::host::malloc(static_cast<size_t>(size)); }

void libc_free(void* ptr) { corvane::host::free(ptr); }
