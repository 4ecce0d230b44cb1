// Internal: the single-scalar UTF-8 decoder every path's decoders share at
// the end of a range, and the maximal ill-formed subpart the lossy decoders
// step over.
#pragma once

#include <cstdint>

namespace corvane {

// Decodes one scalar from the `avail` bytes at `p` (avail >= 1), looking at
// no byte beyond them. Returns the sequence length (1 to 4) and stores the
// scalar, or returns -1 and stores nothing when the bytes do not start a
// well-formed sequence (including one cut short by the end of the range).
int32_t utf8_decode_scalar_one(const uint8_t* p, int32_t avail, uint32_t* scalar);

inline bool is_continuation(uint32_t b) { return (b & 0xC0) == 0x80; }

// The second-byte range that a multi-byte lead (C2..F4) allows.
inline bool second_byte_fits(uint32_t b0, uint32_t b1) {
  uint32_t lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0)
    lo = 0xA0;
  else if (b0 == 0xED)
    hi = 0x9F;
  else if (b0 == 0xF0)
    lo = 0x90;
  else if (b0 == 0xF4)
    hi = 0x8F;
  return b1 >= lo && b1 <= hi;
}

// Bytes the lossy decoder steps over for one U+FFFD when the sequence at p
// is ill-formed: the maximal subpart, i.e. the longest prefix of a
// well-formed sequence, or one byte when there is none. Reads p[1] and p[2]
// only when they lie inside the avail bytes.
inline int32_t maximal_subpart(const uint8_t* p, int32_t avail) {
  if (avail == 1) return 1;
  const uint32_t b0 = p[0];
  if (b0 >= 0xE0 && b0 <= 0xEF) return second_byte_fits(b0, p[1]) ? 2 : 1;
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!second_byte_fits(b0, p[1])) return 1;
    if (avail == 2) return 2;
    return is_continuation(p[2]) ? 3 : 2;
  }
  return 1;
}

}  // namespace corvane
