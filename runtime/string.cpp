// Strings (UTF-16 units) and bytes (octets), and corvane_malloc_array, the
// allocation routine of strings, bytes and the number and reference arrays.
//
// A string of n units is one block of 8 + 2 * (n + 1) bytes:
//
//   [rc = 32 | 1][meta = n][unit 0] ... [unit n-1][0]
//
// The trailing zero unit is allocated and written by every maker but never
// counted, so a payload can go unchanged to an interface that expects a
// zero-terminated wide string. Bytes are the same with octets.
#include <cstring>

#include "corvane.h"
#include "runtime/makers.h"
#include "runtime/sequence.h"

namespace {

using corvane::check_blit_ranges;
using corvane::length_of;

constexpr int32_t kMaxLength = 0x7FFFFFFF;  // what a signed meta word holds

// `call` names the exported call for a panic message.
CORVANE_ALWAYS_INLINE uint16_t* new_string(int32_t len, const char* call) {
  auto* s = static_cast<uint16_t*>(corvane::new_array_block(CORVANE_KIND_SCALAR_ARRAY, 1, len, call));
  s[len] = 0;
  return s;
}

CORVANE_ALWAYS_INLINE uint8_t* new_bytes(int32_t len, const char* call) {
  auto* b = static_cast<uint8_t*>(corvane::new_array_block(CORVANE_KIND_SCALAR_ARRAY, 0, len, call));
  b[len] = 0;
  return b;
}

// Fills len units with `unit`. Short strings (formatted numbers, small
// texts) are the common case, so up to kShortFill units are written with
// 8-byte stores of the unit repeated four times, the last store overlapping
// its predecessor when len is not a multiple of 4 (every store starts on a
// unit boundary, so the overlap rewrites the same units); 1 to 3 units take
// 2- and 4-byte stores. Longer runs use memset when both halves of the unit
// are equal (0, 0x2020, ...) and a store loop, vectorised, otherwise.
constexpr uint32_t kShortFill = 32;

inline void store_bytes(uint16_t* at, const void* from, size_t n) { std::memcpy(at, from, n); }

void fill_units(uint16_t* s, uint32_t len, uint16_t unit) {
  if (len <= kShortFill) {
    const uint64_t pattern = unit * UINT64_C(0x0001000100010001);
    if (len >= 4) {
      for (uint32_t i = 0; i + 4 < len; i += 4) store_bytes(s + i, &pattern, 8);
      store_bytes(s + len - 4, &pattern, 8);
    } else if (len >= 2) {
      store_bytes(s, &pattern, 4);
      store_bytes(s + len - 2, &pattern, 4);
    } else if (len == 1) {
      s[0] = unit;
    }
    return;
  }
  if ((unit >> 8) == (unit & 0xFF)) {
    std::memset(s, unit & 0xFF, 2 * static_cast<size_t>(len));
  } else {
    for (uint32_t i = 0; i < len; ++i) s[i] = unit;
  }
}

// Copies len units. Operands of joins and concatenations are mostly short
// (numbers, separators, words), so up to 16 units go as two possibly
// overlapping loads and stores of 16, 8, 4 or 2 bytes, without a call;
// longer runs use memcpy.
inline void copy_units(uint16_t* to, const uint16_t* from, uint32_t len) {
  if (len > 16) {
    std::memcpy(to, from, 2 * static_cast<size_t>(len));
  } else if (len >= 8) {
    unsigned char head[16], tail[16];
    std::memcpy(head, from, 16);
    std::memcpy(tail, from + len - 8, 16);
    std::memcpy(to, head, 16);
    std::memcpy(to + len - 8, tail, 16);
  } else if (len >= 4) {
    uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + len - 4, 8);
    std::memcpy(to, &head, 8);
    std::memcpy(to + len - 4, &tail, 8);
  } else if (len >= 2) {
    uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + len - 2, 4);
    std::memcpy(to, &head, 4);
    std::memcpy(to + len - 2, &tail, 4);
  } else if (len == 1) {
    to[0] = from[0];
  }
}

}  // namespace

void* corvane_malloc_array(int32_t kind, int32_t elem_size_shift, int32_t len) {
  return corvane::new_array_block(kind, elem_size_shift, len, "corvane_malloc_array");
}

uint16_t* corvane_make_string_raw(int32_t len) { return new_string(len, "corvane_make_string_raw"); }

uint16_t* corvane::make_string_raw(int32_t len, const char* call) { return new_string(len, call); }

uint16_t* corvane_make_string(int32_t len, int32_t value) {
  uint16_t* s = new_string(len, "corvane_make_string");
  fill_units(s, static_cast<uint32_t>(len), static_cast<uint16_t>(value));
  return s;
}

uint8_t* corvane_make_bytes_raw(int32_t len) { return new_bytes(len, "corvane_make_bytes_raw"); }

uint8_t* corvane_make_bytes(int32_t len, int32_t value) {
  uint8_t* b = new_bytes(len, "corvane_make_bytes");
  std::memset(b, static_cast<uint8_t>(value), static_cast<size_t>(len));
  return b;
}

uint16_t* corvane_add_string(uint16_t* a, uint16_t* b) {
  const uint32_t n = length_of(a);
  const uint32_t m = length_of(b);
  const uint64_t total = static_cast<uint64_t>(n) + m;
  if (CORVANE_UNLIKELY(total > static_cast<uint64_t>(kMaxLength))) {
    corvane::length_limit("corvane_add_string", total);
  }
  uint16_t* s = new_string(static_cast<int32_t>(total), "corvane_add_string");
  copy_units(s, a, n);
  copy_units(s + n, b, m);
  return s;
}

// Lengths are summed in 64 bits: 2^31 parts of at most 2^31 - 1 units each
// stay far below 2^64, so one check after the sum is enough.
uint16_t* corvane_join_strings(int32_t n, uint16_t* const* parts) {
  if (CORVANE_UNLIKELY(n < 0)) corvane::negative_part_count("corvane_join_strings", n);
  uint64_t total = 0;
  for (int32_t i = 0; i < n; ++i) total += length_of(parts[i]);
  if (CORVANE_UNLIKELY(total > static_cast<uint64_t>(kMaxLength))) {
    corvane::length_limit("corvane_join_strings", total);
  }
  uint16_t* s = new_string(static_cast<int32_t>(total), "corvane_join_strings");
  uint16_t* at = s;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t len = length_of(parts[i]);
    copy_units(at, parts[i], len);
    at += len;
  }
  return s;
}

// The left operand's block is extended only when the caller's count is its
// only one and the root buffer does not refer to it: nobody else can see the
// change. The string keeps no capacity of its own; the allocator knows how
// many bytes the block really has. When the units fit there they are written
// in place; otherwise the block is reallocated to at least 1.5 times its
// usable size, so n appends in a loop cost O(log n) reallocations and O(n)
// copied units in all. b may be a itself, so its units are read from the
// (possibly moved) block.
namespace {

constexpr size_t kMaxStringBlock = 8 + 2 * (static_cast<size_t>(kMaxLength) + 1);

size_t grown_block_size(size_t usable, size_t needed) {
  const size_t geometric = usable + usable / 2;
  const size_t size = geometric > needed ? geometric : needed;
  return size < kMaxStringBlock ? size : kMaxStringBlock;
}

}  // namespace

uint16_t* corvane_append_string(uint16_t* a, const uint16_t* b) {
  const uint32_t n = length_of(a);
  const uint32_t m = length_of(b);
  const uint64_t total = static_cast<uint64_t>(n) + m;
  if (CORVANE_UNLIKELY(total > static_cast<uint64_t>(kMaxLength))) {
    corvane::length_limit("corvane_append_string", total);
  }
  if (m == 0) return a;
  const int32_t rc = corvane::rc_word(a);
  if (corvane_rc_is_unique(rc) && (rc & CORVANE_RC_IN_ROOT) == 0) {
    auto* h = corvane::header(a);
    const size_t needed = 8 + 2 * (static_cast<size_t>(total) + 1);
    const size_t usable = corvane::object_block_usable(h);
    if (needed > usable) {
      const bool self = b == a;
      const size_t grown = grown_block_size(usable, needed);
      h = static_cast<corvane_header*>(corvane::reallocate_block(h, grown, "corvane_append_string"));
      if (self) b = reinterpret_cast<uint16_t*>(h + 1);
    }
    auto* s = reinterpret_cast<uint16_t*>(h + 1);
    copy_units(s + n, b, m);
    s[total] = 0;
    h->meta = static_cast<uint32_t>(total);
    return s;
  }
  uint16_t* s = new_string(static_cast<int32_t>(total), "corvane_append_string");
  copy_units(s, a, n);
  copy_units(s + n, b, m);
  corvane::release_ref(a);
  return s;
}

uint16_t* corvane_unsafe_string_substring(uint16_t* s, int32_t start, int32_t end) {
  const uint32_t len = length_of(s);
  if (CORVANE_UNLIKELY(start > end || start < 0 || static_cast<int64_t>(end) > len)) {
    corvane::substring_outside(start, end, len);
  }
  if (start == 0 && static_cast<uint32_t>(end) == len) {
    corvane::retain_ref(s, "corvane_unsafe_string_substring");
    return s;
  }
  uint16_t* r = new_string(end - start, "corvane_unsafe_string_substring");
  std::memcpy(r, s + start, 2 * static_cast<size_t>(end - start));
  return r;
}

// Bytes 2k and 2k + 1 become the low and high half of unit k. With an odd
// count the last unit's high half has no source byte; it is 0.
uint16_t* corvane_unsafe_bytes_sub_string(uint8_t* b, int32_t offset, int32_t len) {
  if (CORVANE_UNLIKELY(!corvane::range_within(offset, len, length_of(b)))) {
    corvane::range_outside("corvane_unsafe_bytes_sub_string", "source", offset, len, length_of(b));
  }
  const int32_t units = len / 2 + (len & 1);
  uint16_t* s = new_string(units, "corvane_unsafe_bytes_sub_string");
  if (len & 1) s[units - 1] = 0;
  std::memcpy(s, b + offset, static_cast<size_t>(len));
  corvane::release_ref(b);
  return s;
}

void corvane_unsafe_bytes_blit(uint8_t* dst, int32_t dst_offset, uint8_t* src, int32_t src_offset,
                               int32_t len) {
  check_blit_ranges("corvane_unsafe_bytes_blit", dst_offset, length_of(dst), src_offset, length_of(src), len);
  std::memmove(dst + dst_offset, src + src_offset, static_cast<size_t>(len));
  corvane::release_ref(dst);
  corvane::release_ref(src);
}

// Lengths first: arrays of different lengths are unequal and empty arrays
// equal whatever elem_size says; a negative size is refused only when
// payload bytes are about to be compared.
int32_t corvane_val_array_equal_sized(const void* a, const void* b, int32_t elem_size) {
  const uint32_t len = length_of(a);
  if (len != length_of(b)) return 0;
  if (len == 0) return 1;
  if (CORVANE_UNLIKELY(elem_size < 0))
    corvane::negative_element_size("corvane_val_array_equal_sized", elem_size);
  const uint64_t size = static_cast<uint64_t>(len) * static_cast<uint64_t>(elem_size);
  return std::memcmp(a, b, static_cast<size_t>(size)) == 0 ? 1 : 0;
}
