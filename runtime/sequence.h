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
#include "runtime/panics.h"

namespace corvane {

// A block of `size` bytes for the exported call `call`, for an object whose
// rc word lies `header_at` bytes into it (8 for kind 3). A failed
// allocation ends the run: no header is ever written through a null block.
inline void* allocate_block(uint64_t size, const char* call, uint32_t header_at = 0) {
  void* block = allocate_object_block(static_cast<size_t>(size), header_at);
  if (CORVANE_UNLIKELY(block == nullptr)) out_of_memory(size, call);
  return block;
}

// The block of an object grown or shrunk to `size` bytes (its contents kept),
// for `call`; a failed allocation ends the run as above.
inline void* reallocate_block(void* block, uint64_t size, const char* call) {
  void* moved = reallocate_object_block(block, static_cast<size_t>(size));
  if (CORVANE_UNLIKELY(moved == nullptr)) out_of_memory(size, call);
  return moved;
}

inline uint32_t length_of(const void* obj) { return header(obj)->meta; }

// The block size of an array: 8 + ((len + t) << shift), t = 1 for 8- and
// 16-bit elements (the terminator slot), formed in 64 bits from the
// non-negative length.
constexpr uint64_t array_block_size(int32_t elem_size_shift, uint64_t len) {
  const uint64_t terminator = elem_size_shift <= 1 ? 1 : 0;
  return 8 + ((len + terminator) << elem_size_shift);
}

// The body of corvane_malloc_array, inlined into the makers. A failed
// allocation's report computes the size again from the length (which the
// header store keeps alive across the allocation), so the size itself need
// not be kept.
CORVANE_ALWAYS_INLINE void* new_array_block(int32_t kind, int32_t elem_size_shift, int32_t len,
                                            const char* call) {
  if (CORVANE_UNLIKELY(len < 0 || elem_size_shift < 0 || elem_size_shift > 3)) {
    array_block_refused(call, len, elem_size_shift);
  }
  const auto wide_len = static_cast<uint64_t>(len);
  auto* h = static_cast<corvane_header*>(
      allocate_object_block(static_cast<size_t>(array_block_size(elem_size_shift, wide_len)), 0));
  if (CORVANE_UNLIKELY(h == nullptr)) array_out_of_memory(call, elem_size_shift, wide_len);
  // rc word and length in one 8-byte store (rc in the low half, as the
  // header lays them out on the little-endian targets).
  const uint64_t word = static_cast<uint64_t>(static_cast<uint32_t>(len)) << 32 |
                        static_cast<uint32_t>(birth_rc_word(static_cast<uint32_t>(kind)));
  std::memcpy(h, &word, sizeof word);
  return h + 1;
}

// Retain/release through the header's inline primitives: only a dying object
// (or a count at its limit, which ends the run naming `call`) leaves the
// fast path.
inline void retain_ref(void* obj, const char* call) {
  if (CORVANE_UNLIKELY(!corvane_rc_add_one(header(obj)))) count_limit(call, obj, 1);
}
inline void release_ref(void* obj) { corvane_decref_inline(obj); }

// [offset, offset + len) lies within an object of `length` elements, with
// offset and len non-negative. Computed in 64 bits, so no sum can wrap.
inline bool range_within(int32_t offset, int32_t len, uint32_t length) {
  return offset >= 0 && len >= 0 &&
         static_cast<int64_t>(offset) + static_cast<int64_t>(len) <= static_cast<int64_t>(length);
}

// A blit's two ranges, each inside its object; the destination's is checked
// first.
CORVANE_ALWAYS_INLINE void check_blit_ranges(const char* call, int32_t dst_offset, uint32_t dst_length,
                                             int32_t src_offset, uint32_t src_length, int32_t len) {
  if (CORVANE_UNLIKELY(!range_within(dst_offset, len, dst_length))) {
    range_outside(call, "destination", dst_offset, len, dst_length);
  }
  if (CORVANE_UNLIKELY(!range_within(src_offset, len, src_length))) {
    range_outside(call, "source", src_offset, len, src_length);
  }
}

}  // namespace corvane
