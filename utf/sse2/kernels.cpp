// The SSE2 kernels: only the instructions every x86-64 processor has. SSE2
// has no byte shuffle to close the gaps of a decoded window (storing its
// lanes one at a time cost more than the scalar decoder on all but ASCII
// text), so the decoders are the scalar decoding loop (utf/scalar/decode_span.h)
// with ASCII taken 16 and 32 bytes a step. The encoder computes 4-byte
// slots and lengths with vectors and stores each slot whole, advancing by
// its length. ASCII runs and the length functions are whole-vector work.
#if defined(__x86_64__)

#include <emmintrin.h>

#include <cstring>

#include "utf/kernels.h"
#include "utf/scalar/decode_span.h"
#include "utf/scalar/spans.h"
#include "utf/x86/blocks.h"

namespace corvane {

namespace {

inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline __m128i units(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
inline __m128i dwords(int v) { return _mm_set1_epi32(v); }
inline __m128i select(__m128i mask, __m128i if_set, __m128i if_clear) {
  return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
}

// ---- decoding -----------------------------------------------------------------

// The scalar decoding loop with ASCII taken 16 bytes a step: a vector's
// bytes widened by two unpacks; of the leading ASCII bytes of a mixed one,
// eight by one unpack, the rest one by one (no unit past them).
struct VectorAscii {
  static constexpr ptrdiff_t kStep = 16;
  static constexpr int kDenseExit = 8;
  static uint32_t non_ascii(const uint8_t* p) { return static_cast<uint32_t>(_mm_movemask_epi8(load(p))); }
  static int leading(uint32_t mask) { return __builtin_ctz(mask); }
  static void widen(const uint8_t* p, uint16_t* out) {
    const __m128i b = load(p);
    store(out, _mm_unpacklo_epi8(b, _mm_setzero_si128()));
    store(out + 8, _mm_unpackhi_epi8(b, _mm_setzero_si128()));
  }
  static void copy(const uint8_t* p, int n, uint16_t* out) {
    int k = 0;
    if (n >= 8) {
      store(out,
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128()));
      k = 8;
    }
    for (; k < n; ++k) out[k] = p[k];
  }
  static void run(const uint8_t*& p, const uint8_t* end, uint16_t*& out) {
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 32) {
      const __m128i lo = load(p);
      const __m128i hi = load(p + 16);
      if (_mm_movemask_epi8(_mm_or_si128(lo, hi)) != 0) break;
      store(out, _mm_unpacklo_epi8(lo, zero));
      store(out + 8, _mm_unpackhi_epi8(lo, zero));
      store(out + 16, _mm_unpacklo_epi8(hi, zero));
      store(out + 24, _mm_unpackhi_epi8(hi, zero));
      p += 32;
      out += 32;
    }
  }
};

// The units eight lanes of a block would start (see utf/avx2/kernels.cpp
// for the arithmetic): c0..c2 are the block's bytes from lane k, k + 1 and
// k + 2, widened; the masks are widened the same way.
struct LaneMasks {
  __m128i lead2, lead3, lead4, replace, after4;
};

inline __m128i lane_units(__m128i c0, __m128i c1, __m128i c2, const LaneMasks& m, const Block& block) {
  const __m128i c1_low6 = _mm_and_si128(c1, units(0x3F));
  const __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(c0, units(0x1F)), 6), c1_low6);
  __m128i value = select(m.lead2, two, c0);
  __m128i low = value;
  if (block.three != 0) {
    const __m128i c2_low6 = _mm_and_si128(c2, units(0x3F));
    const __m128i v3 =
        _mm_or_si128(_mm_slli_epi16(c0, 12), _mm_or_si128(_mm_slli_epi16(c1_low6, 6), c2_low6));
    value = select(m.lead3, v3, value);
    if (block.four != 0) {
      const __m128i high = _mm_add_epi16(
          units(0xD7C0), _mm_or_si128(_mm_slli_epi16(_mm_and_si128(c0, units(0x07)), 8),
                                      _mm_or_si128(_mm_slli_epi16(c1_low6, 2),
                                                   _mm_and_si128(_mm_srli_epi16(c2, 4), units(0x03)))));
      value = select(m.lead4, high, value);
      low = _mm_or_si128(units(0xDC00),
                         _mm_or_si128(_mm_slli_epi16(_mm_and_si128(c1, units(0x0F)), 6), c2_low6));
    }
  }
  if (block.lossy) value = select(m.replace, units(0xFFFD), value);
  if (block.four != 0) value = select(m.after4, low, value);
  return value;
}

// Stores every lane and advances by each lane's keep bit (one unit of
// scratch past the kept ones); returns the count.
inline uint32_t compact(const uint16_t* lanes, uint32_t keep, uint16_t* out) {
  uint16_t* o = out;
  for (int k = 0; k < 16; ++k) {
    *o = lanes[k];
    o += (keep >> k) & 1;
  }
  return static_cast<uint32_t>(o - out);
}

struct Sse2Emitter {
  static uint32_t emit(const uint8_t* p, const Block& block, uint16_t* out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i b0 = corvane::load(p);
    if (block.ascii) {
      store(out, _mm_unpacklo_epi8(b0, zero));
      store(out + 8, _mm_unpackhi_epi8(b0, zero));
      return 16;
    }
    const __m128i b1 = corvane::load(p + 1);
    const __m128i b2 = block.three != 0 ? corvane::load(p + 2) : zero;
    const __m128i x0 = _mm_xor_si128(b0, splat(0x80));
    const __m128i lead2 = _mm_cmpgt_epi8(x0, splat(0x3F));
    const __m128i lead3 = _mm_cmpgt_epi8(x0, splat(0x5F));
    const __m128i lead4 = _mm_cmpgt_epi8(x0, splat(0x6F));
    const __m128i replace = block.lossy ? block.replace : zero;
    const __m128i after4 = block.four != 0 ? block.after4 : zero;
    alignas(16) uint16_t lanes[16];
    // Unpacking a byte mask with itself widens it to 16-bit lanes.
    const LaneMasks low_masks = {_mm_unpacklo_epi8(lead2, lead2), _mm_unpacklo_epi8(lead3, lead3),
                                 _mm_unpacklo_epi8(lead4, lead4), _mm_unpacklo_epi8(replace, replace),
                                 _mm_unpacklo_epi8(after4, after4)};
    const LaneMasks high_masks = {_mm_unpackhi_epi8(lead2, lead2), _mm_unpackhi_epi8(lead3, lead3),
                                  _mm_unpackhi_epi8(lead4, lead4), _mm_unpackhi_epi8(replace, replace),
                                  _mm_unpackhi_epi8(after4, after4)};
    store(lanes, lane_units(_mm_unpacklo_epi8(b0, zero), _mm_unpacklo_epi8(b1, zero),
                            _mm_unpacklo_epi8(b2, zero), low_masks, block));
    store(lanes + 8, lane_units(_mm_unpackhi_epi8(b0, zero), _mm_unpackhi_epi8(b1, zero),
                                _mm_unpackhi_epi8(b2, zero), high_masks, block));
    return compact(lanes, block.keep, out);
  }
};

// What the substituting blocks of utf/x86/blocks.h take from a path.
struct Sse2Blocks {
  static bool ascii32(const uint8_t* p, uint16_t* out) {
    const __m128i lo = load(p);
    const __m128i hi = load(p + 16);
    if (_mm_movemask_epi8(_mm_or_si128(lo, hi)) != 0) return false;
    const __m128i zero = _mm_setzero_si128();
    store(out, _mm_unpacklo_epi8(lo, zero));
    store(out + 8, _mm_unpackhi_epi8(lo, zero));
    store(out + 16, _mm_unpacklo_epi8(hi, zero));
    store(out + 24, _mm_unpackhi_epi8(hi, zero));
    return true;
  }
  static uint32_t emit(const uint8_t* p, const Block& block, uint16_t* out) {
    return Sse2Emitter::emit(p, block, out);
  }
};

// Out of line with the limit apart from the end, as the scalar span: the
// loop then keeps its tests as tight as the scalar kernel's.
__attribute__((noinline)) bool span(const uint8_t* limit, const uint8_t* end, DecodeCursor& c) {
  return decode_detail::decode_span<false, VectorAscii>(limit, end, c);
}

__attribute__((noinline)) bool lossy_span(const uint8_t* limit, const uint8_t* end, DecodeCursor& c) {
  return decode_detail::decode_span<true, VectorAscii>(limit, end, c);
}

int32_t decode_strict(const uint8_t* in, int32_t len, uint16_t* out) {
  DecodeCursor c{in, out};
  if (!span(in + len, in + len, c)) return ~static_cast<int32_t>(c.p - in);
  return static_cast<int32_t>(c.out - out);
}

// Dense damage (the loop's branches mispredict on every other byte) goes
// to the substituting blocks for a chunk at a time.
int32_t decode_lossy(const uint8_t* in, int32_t len, uint16_t* out) {
  const uint8_t* const end = in + len;
  DecodeCursor c{in, out};
  while (!lossy_span(end, end, c)) {
    substitute_blocks<Sse2Blocks>(end - c.p > kChunk ? c.p + kChunk : end, end, c);
  }
  return static_cast<int32_t>(c.out - out);
}

// Units per byte: 1 - (continuation) + (F0..FF), summed in byte lanes and
// folded with a sum of absolute differences before they can overflow.
int64_t utf16_len(const uint8_t* in, int32_t len) {
  int64_t total = 0;
  int32_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  while (len - i >= 16) {
    __m128i acc = zero;
    for (int round = 0; round < 127 && len - i >= 16; ++round, i += 16) {
      const __m128i b = load(in + i);
      const __m128i cont = _mm_cmpgt_epi8(splat(0xC0), b);
      const __m128i four = _mm_cmpgt_epi8(_mm_xor_si128(b, splat(0x80)), splat(0x6F));
      acc = _mm_sub_epi8(_mm_add_epi8(acc, _mm_add_epi8(splat(1), cont)), four);
    }
    const __m128i sums = _mm_sad_epu8(acc, zero);
    total += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
  }
  return total + utf16_len_scalar(in + i, len - i);
}

// ---- encoding -----------------------------------------------------------------

// The 1 to 3 bytes of four BMP units (no surrogates) in 32-bit lanes.
inline __m128i slots(__m128i u) {
  const __m128i k3f = dwords(0x3F);
  const __m128i two = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(u, 6), dwords(0x80C0)),
                                   _mm_slli_epi32(_mm_and_si128(u, k3f), 8));
  const __m128i three = _mm_or_si128(_mm_or_si128(_mm_srli_epi32(u, 12), dwords(0x8080E0)),
                                     _mm_or_si128(_mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(u, 6), k3f), 8),
                                                  _mm_slli_epi32(_mm_and_si128(u, k3f), 16)));
  return select(_mm_cmpgt_epi32(dwords(0x80), u), u, select(_mm_cmpgt_epi32(dwords(0x800), u), two, three));
}

// Eight units per step, and eight more in the range to own a slot's scratch
// (or room enough in the caller's buffer).
constexpr ptrdiff_t kEncodeRoom = 16;

int32_t encode_roomy(const uint16_t* in, int32_t len, uint8_t* const out_begin,
                     const uint8_t* const room_end) {
  const uint16_t* const end = in + len;
  EncodeCursor cursor{in, out_begin};
  const __m128i zero = _mm_setzero_si128();
  for (;;) {
    const uint16_t* p = cursor.p;
    uint8_t* out = cursor.out;
    while (end - p >= 8 && (end - p >= kEncodeRoom || room_end - out >= 32)) {
      const __m128i v = load(p);
      const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, units(0xFF80)), zero);
      if (_mm_movemask_epi8(ascii) == 0xFFFF && end - p >= 16) {
        const __m128i v2 = load(p + 8);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v2, units(0xFF80)), zero)) == 0xFFFF) {
          store(out, _mm_packus_epi16(v, v2));
          p += 16;
          out += 16;
          continue;
        }
      }
      const __m128i top5 = _mm_and_si128(v, units(0xF800));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(top5, units(0xD800))) != 0) {
        // Surrogates: only four whole pairs, high halves at even lanes.
        const __m128i top6 = _mm_and_si128(v, units(0xFC00));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(top6, units(0xD800))) != 0x3333 ||
            _mm_movemask_epi8(_mm_cmpeq_epi16(top6, units(0xDC00))) != 0xCCCC) {
          break;
        }
        const __m128i h = _mm_and_si128(v, dwords(0xFFFF));
        const __m128i l = _mm_srli_epi32(v, 16);
        const __m128i s =
            _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(h, 10), l), dwords(0x10000 - (0xD800 << 10) - 0xDC00));
        const __m128i k3f = dwords(0x3F);
        store(out,
              _mm_or_si128(
                  _mm_or_si128(_mm_srli_epi32(s, 18), dwords(static_cast<int>(0x808080F0u))),
                  _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(s, 12), k3f), 8),
                                            _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(s, 6), k3f), 16)),
                               _mm_slli_epi32(_mm_and_si128(s, k3f), 24))));
        p += 8;
        out += 16;
        continue;
      }
      // Lengths 3 - (ASCII) - (below 0x800), masks being -1.
      alignas(16) uint32_t slot[8];
      alignas(16) uint16_t length[8];
      store(length, _mm_add_epi16(_mm_add_epi16(units(3), ascii), _mm_cmpeq_epi16(top5, zero)));
      store(slot, slots(_mm_unpacklo_epi16(v, zero)));
      store(slot + 4, slots(_mm_unpackhi_epi16(v, zero)));
      for (int k = 0; k < 8; ++k) {
        std::memcpy(out, &slot[k], 4);
        out += length[k];
      }
      p += 8;
    }
    cursor = {p, out};
    if (p >= end) break;
    const uint16_t* const limit = end - p > 2 * kEncodeRoom ? p + 8 : end;
    if (!utf8_encode_span(limit, end, cursor)) return ~static_cast<int32_t>(cursor.p - in);
    if (cursor.p >= end) break;
  }
  return static_cast<int32_t>(cursor.out - out_begin);
}

int32_t encode(const uint16_t* in, int32_t len, uint8_t* out) { return encode_roomy(in, len, out, out); }

// Bytes per unit: 3 - (ASCII) - (below 0x800 or a surrogate half), summed
// in 16-bit lanes and folded before they can overflow.
int64_t utf8_len(const uint16_t* in, int32_t len) {
  int64_t total = 0;
  int32_t i = 0;
  const __m128i zero = _mm_setzero_si128();
  while (len - i >= 8) {
    __m128i acc = zero;
    for (int round = 0; round < 8192 && len - i >= 8; ++round, i += 8) {
      const __m128i v = load(in + i);
      const __m128i top5 = _mm_and_si128(v, units(0xF800));
      const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(v, units(0xFF80)), zero);
      const __m128i short2 = _mm_or_si128(_mm_cmpeq_epi16(top5, zero), _mm_cmpeq_epi16(top5, units(0xD800)));
      acc = _mm_add_epi16(acc, _mm_add_epi16(_mm_add_epi16(units(3), ascii), short2));
    }
    alignas(16) uint16_t lanes[8];
    store(lanes, acc);
    for (uint16_t lane : lanes) total += lane;
  }
  return total + utf8_len_scalar(in + i, len - i);
}

}  // namespace

const UtfKernels utf_sse2_kernels = {decode_strict, decode_lossy, utf16_len, encode, utf8_len, encode_roomy};

}  // namespace corvane

#endif  // __x86_64__
