// Internal: the scalar UTF-8 decoding loop, shared by the scalar kernels
// (utf/scalar/decode.cpp) and the SSE2 ones (utf/sse2/kernels.cpp), which differ
// only in how they take runs of ASCII bytes: the Ascii policy gives
//   kStep                 bytes looked at per step (8 or 16)
//   non_ascii(p)          a mask of the step's non-ASCII bytes, 0 if none
//   leading(mask)         the ASCII bytes before the first non-ASCII one
//   widen(p, out)         the step's kStep bytes as units
//   copy(p, n, out)       the first n bytes of the step as units, no more
//   run(p, end, out)      widens ASCII from p in whole steps while they last
//                         (advances p and out)
//   kDenseExit            lossy: 0, or the count of close substitutions in a
//                         row after which the loop returns false (dense
//                         damage, for the caller's substituting blocks)
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "utf/scalar/decode.h"
#include "utf/scalar/spans.h"

namespace corvane::decode_detail {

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

// One pass from cursor.p to the first boundary at or after limit. The
// strict flavour returns false at the first ill-formed sequence; the lossy
// one stores U+FFFD per maximal subpart and goes on (returning false early
// on dense damage when the policy asks for it).
//
// Shape of the loop: an ASCII step (Ascii::kStep bytes: a word of eight,
// or a vector) opens a run the Ascii policy widens; a mixed step first
// hands over its leading ASCII bytes, then a run of
// multi-byte sequences is decoded from 4-byte loads until an ASCII byte
// shows up again. Fewer than four bytes left: the careful single-scalar
// decoder, which never looks past the end.
//
// Where a 4-byte load shows an ill-formed sequence, its maximal subpart is
// known from the branch it failed in: a 2-byte lead, a stray continuation
// byte, C0, C1 and F5..FF stand alone; a 3-byte lead takes its second byte
// along when that is in range; a 4-byte lead also its third.
// The lossy decoder turns every 3 bytes into at least one unit (no valid
// sequence or maximal subpart is longer per unit), so with 3 * kStep bytes
// left it writes at least kStep more units and may store a whole step of
// widened bytes ahead of its position.

template <bool kLossy, typename Ascii>
inline bool decode_span(const uint8_t* const limit, const uint8_t* const end, DecodeCursor& cursor) {
  const uint8_t* p = cursor.p;
  uint16_t* out = cursor.out;
  // The 4-byte loads below run while p < stop: before limit, and 4 bytes
  // or more before the end.
  const uint8_t* const stop = end - p < 4 ? p : (limit < end - 3 ? limit : end - 3);
  [[maybe_unused]] const uint8_t* last_bad = p;
  [[maybe_unused]] int close = 0;
  while (p < limit) {
    if (end - p >= Ascii::kStep) {
      const auto high = Ascii::non_ascii(p);
      if (high == 0) {
        Ascii::widen(p, out);
        p += Ascii::kStep;
        out += Ascii::kStep;
        Ascii::run(p, end, out);
        continue;
      }
      // Leading ASCII bytes of the step; the byte after them is non-ASCII.
      const int ascii = Ascii::leading(high);
      if (kLossy && end - p >= 3 * Ascii::kStep) {
        Ascii::widen(p, out);  // the units past `ascii` are overwritten next
      } else {
        Ascii::copy(p, ascii, out);
      }
      p += ascii;
      out += ascii;
    } else if (*p < 0x80) {
      *out++ = *p++;
      continue;
    }

    // *p is a lead or a stray byte (>= 0x80).
    while (p < stop) {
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
        if constexpr (Ascii::kDenseExit != 0) {
          // Dense damage: kDenseExit substitutions in a row, each within 16
          // bytes of the one before; returns false there.
          close = p - last_bad < 16 ? close + 1 : 0;
          last_bad = p;
          if (close == Ascii::kDenseExit) {
            cursor = {p, out};
            return false;
          }
        }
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

}  // namespace corvane::decode_detail
