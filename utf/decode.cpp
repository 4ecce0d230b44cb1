// UTF-8 to UTF-16: the strict and the lossy decoder, the single-scalar
// decoder they share, and the UTF-16 length of a UTF-8 range.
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
#include "utf/decode.h"

#include "utf/kernels.h"

#include <bit>
#include <cstring>

#include "corvane.h"
#include "utf/transcode.h"

static_assert(std::endian::native == std::endian::little,
              "the word-at-a-time paths read bytes in little-endian order");

namespace corvane {

namespace {

constexpr uint64_t kHighBits8 = 0x8080808080808080ull;
constexpr uint64_t kLowBits8 = 0x0101010101010101ull;
constexpr uint16_t kReplacement = 0xFFFD;

inline uint64_t load8(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline uint32_t load4(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// ASCII bytes become units. Plain loops over restrict-qualified pointers
// of fixed length: the compiler turns them into vector unpacks where the
// target has them. (Source and destination never overlap.)
inline void widen16(const uint8_t* __restrict in, uint16_t* __restrict out) {
  for (int k = 0; k < 16; ++k) out[k] = in[k];
}

inline void widen8(const uint8_t* __restrict in, uint16_t* __restrict out) {
  for (int k = 0; k < 8; ++k) out[k] = in[k];
}

// Scalars of a 3- or 4-byte sequence whose bytes are the low bytes of w
// (first byte lowest), continuation patterns already checked.
inline uint32_t three_byte_scalar(uint32_t w) {
  return ((w & 0x0F) << 12) | ((w >> 2) & 0x0FC0) | ((w >> 16) & 0x3F);
}
inline uint32_t four_byte_scalar(uint32_t w) {
  return ((w & 0x07) << 18) | ((w << 4) & 0x3F000) | ((w >> 10) & 0x0FC0) | ((w >> 24) & 0x3F);
}
// Not overlong and not a surrogate: the E0 and ED second-byte ranges.
inline bool three_byte_scalar_ok(uint32_t v) { return v >= 0x800 && v - 0xD800 >= 0x800; }

inline void store_pair(uint16_t* out, uint32_t v) {
  const uint32_t offset = v - 0x10000;
  out[0] = static_cast<uint16_t>(0xD800 + (offset >> 10));
  out[1] = static_cast<uint16_t>(0xDC00 + (offset & 0x3FF));
}

inline uint16_t* store_scalar(uint16_t* out, uint32_t v) {
  if (v <= 0xFFFF) {
    *out = static_cast<uint16_t>(v);
    return out + 1;
  }
  store_pair(out, v);
  return out + 2;
}

// One pass over [begin, end). The strict flavour returns the complement of
// the offset of the first ill-formed sequence; the lossy one stores U+FFFD
// per maximal subpart and goes on.
//
// Shape of the loop: an ASCII word of eight bytes opens a run taken sixteen
// bytes at a time; a mixed word first hands over its leading ASCII bytes, then a run of
// multi-byte sequences is decoded from 4-byte loads until an ASCII byte
// shows up again. Fewer than four bytes left: the careful single-scalar
// decoder, which never looks past the end.
//
// Where a 4-byte load shows an ill-formed sequence, its maximal subpart is
// known from the branch it failed in: a 2-byte lead, a stray continuation
// byte, C0, C1 and F5..FF stand alone; a 3-byte lead takes its second byte
// along when that is in range; a 4-byte lead also its third.
// The lossy decoder turns every 3 bytes into at least one unit (no valid
// sequence or maximal subpart is longer per unit), so with this many bytes
// left it writes at least 8 more units and may store a whole word of
// widened bytes ahead of its position.
constexpr ptrdiff_t kLossyUnitsAhead = 24;

template <bool kLossy>
inline bool decode_span(const uint8_t* const limit, const uint8_t* const end, DecodeCursor& cursor) {
  const uint8_t* p = cursor.p;
  uint16_t* out = cursor.out;
  while (p < limit) {
    if (end - p >= 8) {
      const uint64_t high = load8(p) & kHighBits8;
      if (high == 0) {
        widen8(p, out);
        p += 8;
        out += 8;
        while (end - p >= 16) {
          if (((load8(p) | load8(p + 8)) & kHighBits8) != 0) break;
          widen16(p, out);
          p += 16;
          out += 16;
        }
        continue;
      }
      // Leading ASCII bytes of the word; the byte after them is non-ASCII.
      const int ascii = std::countr_zero(high) >> 3;
      if (kLossy && end - p >= kLossyUnitsAhead) {
        widen8(p, out);  // the units past `ascii` are overwritten next
      } else {
        for (int k = 0; k < ascii; ++k) out[k] = p[k];
      }
      p += ascii;
      out += ascii;
    } else if (*p < 0x80) {
      *out++ = *p++;
      continue;
    }

    // *p is a lead or a stray byte (>= 0x80).
    while (end - p >= 4 && p < limit) {
      const uint32_t w = load4(p);
      const uint32_t b0 = w & 0xFF;
      int32_t subpart = 1;
      if (b0 < 0x80) {
        // A lone ASCII byte between non-ASCII ones stays here; a longer
        // run goes back to the word loop.
        if ((w & 0x8000) == 0) break;
        *out++ = static_cast<uint16_t>(b0);
        ++p;
        continue;
      } else if (b0 < 0xE0) {
        if (b0 >= 0xC2 && (w & 0xC000) == 0x8000) {
          *out++ = static_cast<uint16_t>(((b0 & 0x1F) << 6) | ((w >> 8) & 0x3F));
          p += 2;
          continue;
        }
      } else if (b0 < 0xF0) {
        // Two 3-byte sequences in a row (CJK text) from one 8-byte load.
        if (end - p >= 8) {
          const uint64_t w8 = load8(p);
          if ((w8 & 0xC0C0F0C0C0F0ull) == 0x8080E08080E0ull) {
            const uint32_t v1 = three_byte_scalar(static_cast<uint32_t>(w8));
            const uint32_t v2 = three_byte_scalar(static_cast<uint32_t>(w8 >> 24));
            if (three_byte_scalar_ok(v1) && three_byte_scalar_ok(v2)) {
              out[0] = static_cast<uint16_t>(v1);
              out[1] = static_cast<uint16_t>(v2);
              out += 2;
              p += 6;
              continue;
            }
          }
        }
        if ((w & 0xC0C000) == 0x808000) {
          const uint32_t v = three_byte_scalar(w);
          if (three_byte_scalar_ok(v)) {
            *out++ = static_cast<uint16_t>(v);
            p += 3;
            continue;
          }
        }
        if constexpr (kLossy) subpart += second_byte_fits(b0, (w >> 8) & 0xFF);
      } else if (b0 < 0xF5) {
        // Two 4-byte sequences in a row (emoji) from one 8-byte load. The
        // F8 mask admits leads F0..F7; F5..F7 fail the scalar range.
        if (end - p >= 8) {
          const uint64_t w8 = load8(p);
          if ((w8 & 0xC0C0C0F8C0C0C0F8ull) == 0x808080F0808080F0ull) {
            const uint32_t v1 = four_byte_scalar(static_cast<uint32_t>(w8));
            const uint32_t v2 = four_byte_scalar(static_cast<uint32_t>(w8 >> 32));
            if (v1 - 0x10000 < 0x100000 && v2 - 0x10000 < 0x100000) {
              store_pair(out, v1);
              store_pair(out + 2, v2);
              out += 4;
              p += 8;
              continue;
            }
          }
        }
        if ((w & 0xC0C0C000) == 0x80808000) {
          const uint32_t v = four_byte_scalar(w);
          if (v - 0x10000 < 0x100000) {
            store_pair(out, v);
            out += 2;
            p += 4;
            continue;
          }
        }
        if constexpr (kLossy) {
          if (second_byte_fits(b0, (w >> 8) & 0xFF)) subpart = 2 + is_continuation((w >> 16) & 0xFF);
        }
      }
      if constexpr (!kLossy) {
        cursor = {p, out};
        return false;
      } else {
        *out++ = kReplacement;
        p += subpart;
      }
    }

    // The last one to three bytes.
    if (end - p < 4 && p < end && *p >= 0x80) {
      const auto avail = static_cast<int32_t>(end - p);
      uint32_t v;
      const int32_t n = utf8_decode_scalar_one(p, avail, &v);
      if (n > 0) {
        out = store_scalar(out, v);
        p += n;
      } else if constexpr (!kLossy) {
        cursor = {p, out};
        return false;
      } else {
        *out++ = kReplacement;
        p += maximal_subpart(p, avail);
      }
    }
  }
  cursor = {p, out};
  return true;
}

}  // namespace

bool utf8_decode_span(const uint8_t* limit, const uint8_t* end, DecodeCursor& c) {
  return decode_span<false>(limit, end, c);
}

void utf8_decode_lossy_span(const uint8_t* limit, const uint8_t* end, DecodeCursor& c) {
  decode_span<true>(limit, end, c);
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
    const uint64_t w = corvane::load8(in + i);
    const uint64_t not_continuation = ((~w >> 7) | (w >> 6)) & corvane::kLowBits8;
    const uint64_t four_byte_lead = (w >> 4) & (w >> 5) & (w >> 6) & (w >> 7) & corvane::kLowBits8;
    total += static_cast<int64_t>(((not_continuation + four_byte_lead) * corvane::kLowBits8) >> 56);
  }
  for (; i < len; ++i) {
    const uint32_t b = in[i];
    total += (b < 0x80) + (b >= 0xC0) + (b >= 0xF0);
  }
  return total;
}

// The exported calls: argument rules here, the work in the selected kernels.
int64_t corvane_utf16_len_from_utf8(const uint8_t* src, int32_t start, int32_t len) {
  if (len <= 0) return 0;
  return corvane::utf_active->utf16_len(src + start, len);
}

int32_t corvane_utf8_decode_into_utf16(const uint8_t* src, int32_t start, int32_t len, uint16_t* dst,
                                       int32_t dst_start) {
  if (len <= 0) return 0;
  return corvane::utf_active->decode(src + start, len, dst + dst_start);
}

int32_t corvane_utf8_decode_lossy_into_utf16(const uint8_t* src, int32_t start, int32_t len, uint16_t* dst,
                                             int32_t dst_start) {
  if (len <= 0) return 0;
  return corvane::utf_active->decode_lossy(src + start, len, dst + dst_start);
}

int32_t corvane::utf::decode_utf8_lossy(const uint8_t* src, int32_t len, uint16_t* dst) {
  return corvane_utf8_decode_lossy_into_utf16(src, 0, len, dst, 0);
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
