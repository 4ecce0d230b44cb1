// The scalar kernel set, UTF-8 to UTF-16: the strict and the lossy decoding
// spans (the loop of utf/scalar/decode_span.h with ASCII taken in 8-byte
// words), the single-scalar decoder every path shares, and the UTF-16
// lengths of a UTF-8 range (the count the strict decoder's destination is
// sized by, and the lossy decoder's exact count).
//
// Well-formed sequences (anything else is ill-formed):
//
//   lead       len  2nd byte   3rd      4th      first scalar .. last
//   00..7F     1                                 U+0000   .. U+007F
//   C2..DF     2    80..BF                       U+0080   .. U+07FF
//   E0         3    A0..BF     80..BF            U+0800   .. U+0FFF
//   E1..EC     3    80..BF     80..BF            U+1000   .. U+CFFF
//   ED         3    80..9F     80..BF            U+D000   .. U+D7FF
//   EE..EF     3    80..BF     80..BF            U+E000   .. U+FFFF
//   F0         4    90..BF     80..BF   80..BF   U+10000  .. U+3FFFF
//   F1..F3     4    80..BF     80..BF   80..BF   U+40000  .. U+FFFFF
//   F4         4    80..8F     80..BF   80..BF   U+100000 .. U+10FFFF
//
// The special second-byte ranges are exactly the conditions "scalar not
// overlong, not a surrogate, not above U+10FFFF"; the fast path below checks
// those on the assembled scalar instead, which accepts the same sequences.
//
// Invariants every path keeps: nothing is read outside [start, start + len);
// every input byte yields at most one output unit (a 4-byte sequence gives
// two). The strict decoder stores no unit beyond the ones it writes, so a
// destination sized by corvane_utf16_len_from_utf8 is never overrun (it
// counts at least the units before any error); the lossy decoder may store
// ahead of its position, but never beyond the units its whole output holds.
#include "utf/scalar/decode.h"

#include <bit>
#include <cstring>

#include "utf/scalar/decode_span.h"
#include "utf/scalar/spans.h"
#include "utf/transcode.h"

static_assert(std::endian::native == std::endian::little,
              "the word-at-a-time paths read bytes in little-endian order");

namespace corvane {

namespace {

using decode_detail::decode_span;
using decode_detail::kHighBits8;
using decode_detail::kLowBits8;
using decode_detail::load8;

// ASCII bytes become units. Plain loops over restrict-qualified pointers
// of fixed length: the compiler turns them into vector unpacks where the
// target has them. (Source and destination never overlap.)
inline void widen16(const uint8_t* __restrict in, uint16_t* __restrict out) {
  for (int k = 0; k < 16; ++k) out[k] = in[k];
}

inline void widen8(const uint8_t* __restrict in, uint16_t* __restrict out) {
  for (int k = 0; k < 8; ++k) out[k] = in[k];
}

// Words of eight bytes; runs sixteen bytes at a time.
struct WordAscii {
  static constexpr ptrdiff_t kStep = 8;
  static constexpr int kDenseExit = 0;
  static uint64_t non_ascii(const uint8_t* p) { return load8(p) & kHighBits8; }
  static int leading(uint64_t high) { return std::countr_zero(high) >> 3; }
  static void widen(const uint8_t* p, uint16_t* out) { widen8(p, out); }
  static void copy(const uint8_t* p, int n, uint16_t* out) {
    for (int k = 0; k < n; ++k) out[k] = p[k];
  }
  static void run(const uint8_t*& p, const uint8_t* end, uint16_t*& out) {
    while (end - p >= 16) {
      if (((load8(p) | load8(p + 8)) & kHighBits8) != 0) break;
      widen16(p, out);
      p += 16;
      out += 16;
    }
  }
};

}  // namespace

bool utf8_decode_span(const uint8_t* limit, const uint8_t* end, DecodeCursor& c) {
  return decode_span<false, WordAscii>(limit, end, c);
}

void utf8_decode_lossy_span(const uint8_t* limit, const uint8_t* end, DecodeCursor& c) {
  decode_span<true, WordAscii>(limit, end, c);
}

int32_t utf8_decode_scalar_one(const uint8_t* p, int32_t avail, uint32_t* scalar) {
  const uint32_t b0 = p[0];
  if (b0 < 0x80) {
    *scalar = b0;
    return 1;
  }
  if (b0 < 0xC2 || b0 > 0xF4) return -1;
  if (b0 < 0xE0) {
    if (avail < 2 || !is_continuation(p[1])) return -1;
    *scalar = ((b0 & 0x1F) << 6) | (p[1] & 0x3Fu);
    return 2;
  }
  if (b0 < 0xF0) {
    if (avail < 3 || !second_byte_fits(b0, p[1]) || !is_continuation(p[2])) return -1;
    *scalar = ((b0 & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
    return 3;
  }
  if (avail < 4 || !second_byte_fits(b0, p[1]) || !is_continuation(p[2]) || !is_continuation(p[3])) {
    return -1;
  }
  *scalar = ((b0 & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
  return 4;
}

}  // namespace corvane

int64_t corvane::utf16_len_scalar(const uint8_t* in, int32_t len) {
  // Per byte: 1 below 0x80, 0 for a continuation byte, 1 for C0..EF, 2 for
  // F0..FF. Eight bytes at a time: each lane of `ones` holds
  // (not a continuation) + (at least F0), at most 2, so the lane sum of a
  // word fits the top byte of the multiply.
  int64_t total = 0;
  int32_t i = 0;
  for (; len - i >= 8; i += 8) {
    const uint64_t w = corvane::decode_detail::load8(in + i);
    const uint64_t not_continuation = ((~w >> 7) | (w >> 6)) & corvane::decode_detail::kLowBits8;
    const uint64_t four_byte_lead =
        (w >> 4) & (w >> 5) & (w >> 6) & (w >> 7) & corvane::decode_detail::kLowBits8;
    total +=
        static_cast<int64_t>(((not_continuation + four_byte_lead) * corvane::decode_detail::kLowBits8) >> 56);
  }
  for (; i < len; ++i) {
    const uint32_t b = in[i];
    total += (b < 0x80) + (b >= 0xC0) + (b >= 0xF0);
  }
  return total;
}

// The lossy decoder's units, sequence by sequence: a well-formed sequence
// gives one unit (two above U+FFFF), an ill-formed maximal subpart one U+FFFD.
int64_t corvane::utf::utf16_length_lossy(const uint8_t* src, int32_t len) {
  int64_t units = 0;
  int32_t i = 0;
  while (i < len) {
    uint32_t scalar;
    const int32_t n = utf8_decode_scalar_one(src + i, len - i, &scalar);
    if (n > 0) {
      units += scalar > 0xFFFF ? 2 : 1;
      i += n;
    } else {
      units += 1;
      i += maximal_subpart(src + i, len - i);
    }
  }
  return units;
}
