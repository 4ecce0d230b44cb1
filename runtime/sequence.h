// Internal helpers shared by the string, bytes and array operations.
//
// Every sequence object is one block from the host allocator:
//
//   kinds 1, 2  [rc word | meta = length][elements ...][terminator slot?]
//   kind 3      [layout word | 0][rc word | meta = length][elements ...]
//
// Strings and bytes keep one uncounted zero element (the terminator slot)
// behind their elements; 32- and 64-bit element arrays have none.
#pragma once

#include <cstdint>
#include <cstring>

#include "corvane.h"
#include "host/host.h"
#include "runtime/checked.h"
#include "runtime/object.h"

namespace corvane {

// A block of `size` bytes for an object whose rc word lies `header_at` bytes
// into it (8 for kind 3). A failed allocation ends the run: no header is
// ever written through a null block.
inline void* allocate_block(uint64_t size, uint32_t header_at = 0) {
  void* block = allocate_object_block(static_cast<size_t>(size), header_at);
  if (CORVANE_UNLIKELY(block == nullptr)) corvane_panic();
  return block;
}

inline uint32_t length_of(const void* obj) { return header(obj)->meta; }

// The body of corvane_malloc_array, inlined into the makers: block size
// 8 + ((len + t) << shift), t = 1 for 8- and 16-bit elements (the
// terminator slot), formed in 64 bits from the non-negative length.
inline void* new_array_block(int32_t kind, int32_t elem_size_shift, int32_t len) {
  if (CORVANE_UNLIKELY(len < 0 || elem_size_shift < 0 || elem_size_shift > 3)) corvane_panic();
  const uint64_t terminator = elem_size_shift <= 1 ? 1 : 0;
  const uint64_t size = 8 + ((static_cast<uint64_t>(len) + terminator) << elem_size_shift);
  auto* h = static_cast<corvane_header*>(allocate_block(size));
  // rc word and length in one 8-byte store (rc in the low half, as the
  // header lays them out on the little-endian targets).
  const uint64_t word = static_cast<uint64_t>(static_cast<uint32_t>(len)) << 32 |
                        static_cast<uint32_t>((kind & CORVANE_RC_KIND_MASK) | CORVANE_RC_ONE);
  std::memcpy(h, &word, sizeof word);
  return h + 1;
}

// Retain/release through the header's inline primitives: only a dying object
// (or a count at its limit, which ends the run) leaves the fast path.
inline void retain_ref(void* obj) { corvane_incref_inline(obj); }
inline void release_ref(void* obj) { corvane_decref_inline(obj); }

// [offset, offset + len) lies within an object of `length` elements, with
// offset and len non-negative. Computed in 64 bits, so no sum can wrap.
inline bool range_within(int32_t offset, int32_t len, uint32_t length) {
  return offset >= 0 && len >= 0 &&
         static_cast<int64_t>(offset) + static_cast<int64_t>(len) <= static_cast<int64_t>(length);
}

}  // namespace corvane
