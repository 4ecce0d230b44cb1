// The scalar kernel set, UTF-16 to UTF-8: the encoding span, which every
// path takes for what its vector steps leave, and its sizing twin.
// One pass, no tables, nothing read outside [start, start + len).
//
//   unit(s)                     bytes
//   0000..007F                  0xxxxxxx
//   0080..07FF                  110xxxxx 10xxxxxx
//   0800..D7FF, E000..FFFF      1110xxxx 10xxxxxx 10xxxxxx
//   D800..DBFF + DC00..DFFF     11110xxx 10xxxxxx 10xxxxxx 10xxxxxx
//   any other surrogate         error: ~offset of the unit
//
// Stores: a sequence is assembled in a register and stored whole. A 3-byte
// sequence goes out as a 4-byte store only when another unit follows in
// the range, and two of them as an 8-byte store only when two more follow:
// each following unit owns at least one byte of the destination (it
// encodes to one or more bytes; even a lone surrogate, which ends the call,
// is sized 2 by the length function and 3 by the caller's three bytes per
// unit), so no store reaches beyond what the range can produce.
#include <bit>
#include <cstring>

#include "utf/scalar/spans.h"

static_assert(std::endian::native == std::endian::little, "sequences are assembled for little-endian stores");

namespace {

// Four units are ASCII when no unit has a bit above bit 6.
constexpr uint64_t kAsciiMask4 = 0xFF80FF80FF80FF80ull;

inline uint64_t load4(const uint16_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline void store2(uint8_t* out, uint32_t bytes) {
  const auto v = static_cast<uint16_t>(bytes);
  std::memcpy(out, &v, sizeof v);
}

inline void store4(uint8_t* out, uint32_t bytes) { std::memcpy(out, &bytes, sizeof bytes); }

inline void store8(uint8_t* out, uint64_t bytes) { std::memcpy(out, &bytes, sizeof bytes); }

// ASCII units become bytes; fixed-length loops over restrict-qualified
// pointers, which the compiler turns into vector packs.
inline void narrow8(const uint16_t* __restrict in, uint8_t* __restrict out) {
  for (int k = 0; k < 8; ++k) out[k] = static_cast<uint8_t>(in[k]);
}

inline void narrow4(const uint16_t* __restrict in, uint8_t* __restrict out) {
  for (int k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(in[k]);
}

inline bool is_three_byte(uint32_t u) { return u >= 0x800 && u - 0xD800 >= 0x800; }

// The bytes of a sequence, first byte lowest.
inline uint32_t two_bytes(uint32_t u) { return (0xC0 | (u >> 6)) | ((0x80 | (u & 0x3F)) << 8); }

inline uint32_t three_bytes(uint32_t u) {
  return (0xE0 | (u >> 12)) | ((0x80 | ((u >> 6) & 0x3F)) << 8) | ((0x80 | (u & 0x3F)) << 16);
}

inline uint32_t four_bytes(uint32_t v) {
  return (0xF0 | (v >> 18)) | ((0x80 | ((v >> 12) & 0x3F)) << 8) | ((0x80 | ((v >> 6) & 0x3F)) << 16) |
         ((0x80 | (v & 0x3F)) << 24);
}

// The scalar of a high surrogate (low 16 bits) and a low one (high 16 bits).
inline uint32_t scalar_of_pair(uint32_t w) {
  return 0x10000 + ((((w & 0xFFFF) - 0xD800) << 10) | ((w >> 16) - 0xDC00));
}

}  // namespace

// Shape of the loop (as in the decoder): eight ASCII units per step while
// they last, then four; a mixed group hands over its leading ASCII units;
// then a run of non-ASCII units until ASCII comes back (a single ASCII unit
// between non-ASCII ones is taken in the run).
bool corvane::utf8_encode_span(const uint16_t* const limit, const uint16_t* const end, EncodeCursor& cursor) {
  const uint16_t* p = cursor.p;
  uint8_t* out = cursor.out;
  while (p < limit) {
    while (end - p >= 8) {
      if (((load4(p) | load4(p + 4)) & kAsciiMask4) != 0) break;
      narrow8(p, out);
      p += 8;
      out += 8;
    }
    if (p == end) break;
    if (end - p >= 4) {
      const uint64_t high = load4(p) & kAsciiMask4;
      if (high == 0) {
        narrow4(p, out);
        p += 4;
        out += 4;
        continue;
      }
      const int ascii = std::countr_zero(high) >> 4;
      for (int k = 0; k < ascii; ++k) out[k] = static_cast<uint8_t>(p[k]);
      p += ascii;
      out += ascii;
    } else if (*p < 0x80) {
      *out++ = static_cast<uint8_t>(*p++);
      continue;
    }

    while (p < limit) {
      const uint32_t u = *p;
      if (u < 0x80) {
        if (end - p < 2 || p[1] < 0x80) break;
        *out++ = static_cast<uint8_t>(u);
        ++p;
      } else if (u < 0x800) {
        store2(out, two_bytes(u));
        out += 2;
        ++p;
      } else if (u - 0xD800 >= 0x800) {
        // Two 3-byte sequences (CJK text) in one 8-byte store when two more
        // units follow to own its last two bytes.
        if (end - p >= 6) {
          // Four of them, when two more units follow.
          const uint64_t w = load4(p);
          const auto u1 = static_cast<uint32_t>(w >> 16) & 0xFFFF;
          const auto u2 = static_cast<uint32_t>(w >> 32) & 0xFFFF;
          const auto u3 = static_cast<uint32_t>(w >> 48);
          if (is_three_byte(u1) && is_three_byte(u2) && is_three_byte(u3)) {
            store8(out,
                   three_bytes(u) | (uint64_t{three_bytes(u1)} << 24) | (uint64_t{three_bytes(u2)} << 48));
            store8(out + 6, three_bytes(u2) | (uint64_t{three_bytes(u3)} << 24));
            out += 12;
            p += 4;
            continue;
          }
        }
        if (end - p >= 4) {
          const uint32_t u2 = p[1];
          if (u2 >= 0x800 && u2 - 0xD800 >= 0x800) {
            store8(out, three_bytes(u) | (uint64_t{three_bytes(u2)} << 24));
            out += 6;
            p += 2;
            continue;
          }
        }
        const uint32_t bytes = three_bytes(u);
        if (end - p >= 2) {
          store4(out, bytes);  // the fourth byte is the next unit's
        } else {
          store2(out, bytes);
          out[2] = static_cast<uint8_t>(bytes >> 16);
        }
        out += 3;
        ++p;
      } else {
        // Two pairs (emoji) in one 8-byte store.
        if (end - p >= 4) {
          const uint64_t w = load4(p);
          if ((w & 0xFC00FC00FC00FC00ull) == 0xDC00D800DC00D800ull) {
            const uint64_t first = four_bytes(scalar_of_pair(static_cast<uint32_t>(w)));
            const uint64_t second = four_bytes(scalar_of_pair(static_cast<uint32_t>(w >> 32)));
            store8(out, first | (second << 32));
            out += 8;
            p += 4;
            continue;
          }
        }
        // A pair is recognised only inside the range.
        const uint32_t next = (u <= 0xDBFF && end - p >= 2) ? p[1] : 0;
        if (next - 0xDC00 >= 0x400) {
          cursor = {p, out};
          return false;
        }
        store4(out, four_bytes(scalar_of_pair(u | (next << 16))));
        out += 4;
        p += 2;
      }
    }
  }
  cursor = {p, out};
  return true;
}

int64_t corvane::utf8_len_scalar(const uint16_t* in, int32_t len) {
  int64_t total = 0;
  for (int32_t i = 0; i < len; ++i) {
    const uint32_t u = in[i];
    // 1 below 0x80; 2 below 0x800 and for every surrogate half; else 3.
    total += 1 + (u >= 0x80) + (u >= 0x800 && (u < 0xD800 || u > 0xDFFF));
  }
  return total;
}
