// UTF-16 to UTF-8: the encoder used by stream output, and its sizing twin.
// One pass, no tables, nothing read outside [start, start + len).
#include <cstring>

#include "corvane.h"

namespace {

// Four units are ASCII when no unit has a bit above bit 6.
constexpr uint64_t kAsciiMask4 = 0xFF80FF80FF80FF80ull;

inline uint64_t load4(const uint16_t* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

}  // namespace

int32_t corvane_utf8_encode_from_utf16(const uint16_t* src, int32_t start, int32_t len, uint8_t* dst,
                                       int32_t dst_start) {
  if (len <= 0) return 0;
  const uint16_t* in = src + start;
  uint8_t* out = dst + dst_start;
  const uint8_t* out_begin = out;
  int32_t i = 0;
  while (i < len) {
    // ASCII runs: four units per step while they last.
    while (i + 4 <= len && (load4(in + i) & kAsciiMask4) == 0) {
      const uint64_t w = load4(in + i);
      out[0] = static_cast<uint8_t>(w);
      out[1] = static_cast<uint8_t>(w >> 16);
      out[2] = static_cast<uint8_t>(w >> 32);
      out[3] = static_cast<uint8_t>(w >> 48);
      out += 4;
      i += 4;
    }
    if (i >= len) break;
    const uint32_t u = in[i];
    if (u < 0x80) {
      *out++ = static_cast<uint8_t>(u);
      ++i;
    } else if (u < 0x800) {
      out[0] = static_cast<uint8_t>(0xC0 | (u >> 6));
      out[1] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      out += 2;
      ++i;
    } else if (u < 0xD800 || u > 0xDFFF) {
      out[0] = static_cast<uint8_t>(0xE0 | (u >> 12));
      out[1] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | (u & 0x3F));
      out += 3;
      ++i;
    } else {
      // A pair is recognised only inside the range.
      const uint32_t next = (u <= 0xDBFF && i + 1 < len) ? in[i + 1] : 0;
      if (next < 0xDC00 || next > 0xDFFF) return ~i;
      const uint32_t v = 0x10000 + (((u - 0xD800) << 10) | (next - 0xDC00));
      out[0] = static_cast<uint8_t>(0xF0 | (v >> 18));
      out[1] = static_cast<uint8_t>(0x80 | ((v >> 12) & 0x3F));
      out[2] = static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F));
      out[3] = static_cast<uint8_t>(0x80 | (v & 0x3F));
      out += 4;
      i += 2;
    }
  }
  return static_cast<int32_t>(out - out_begin);
}

int64_t corvane_utf8_len_from_utf16(const uint16_t* src, int32_t start, int32_t len) {
  const uint16_t* in = src + start;
  int64_t total = 0;
  for (int32_t i = 0; i < len; ++i) {
    const uint32_t u = in[i];
    // 1 below 0x80; 2 below 0x800 and for every surrogate half; else 3.
    total += 1 + (u >= 0x80) + (u >= 0x800 && (u < 0xD800 || u > 0xDFFF));
  }
  return total;
}
