// The AVX2 kernels. Everything after the includes lies in one target region
// (AVX2, BMI1, BMI2, POPCNT, LZCNT), which gives every function here and
// in the shared headers it includes the target attribute: the file builds
// with the baseline flags and runs only where CPUID says so
// (utf/dispatch.cpp).
//
// Decoding validates a chunk of up to 4 KiB first, 32 bytes a step: three
// table lookups by nibble classify each byte with the one before it, and
// leads 2 and 3 bytes back must claim exactly the continuation bytes they
// call for. Clean chunks are then decoded in windows that give the units
// of the sequences ending in them (no step depends on where the last one
// stopped): 32-byte windows build each unit's two bytes in byte lanes and
// keep the lanes that end a sequence with a compressing byte shuffle per
// eight lanes; near a 4-byte lead, 16-byte windows compute 16-bit lanes
// (the high half of a pair at its third byte, the low half at its fourth);
// ten 3-byte sequences in a row (CJK text) take a 30-byte step with a
// fixed shuffle. The substituting decoder validates and decodes sparse
// damage 32 bytes a step, resuming right after each bad sequence; dense
// damage goes to 16-byte blocks that start on a sequence boundary and
// classify their bytes with compares. What none of these take goes to the
// scalar span, which finds the error or substitutes.
//
// Encoding takes 16 units at a time: ASCII packs to bytes; a block of units
// below U+0800 makes each unit one 16-bit lane of its one or two bytes and
// a shuffle per eight lanes drops the unused high bytes; a block without
// surrogates spreads each unit's 1 to 3 bytes over a 4-byte slot and a
// shuffle per four slots closes the gaps; a block of whole pairs computes
// the four bytes of each pair in place. Other blocks go to the scalar span.
//
// Stores of a compressed block run up to 8 units (decoding) or 12 bytes
// (encoding) past the block's own output; the loops run only while enough
// clean input follows to own those places (see the contract in
// utf/kernels.h).
#if defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "utf/kernels.h"
#include "utf/scalar/decode.h"
#include "utf/scalar/spans.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,popcnt,lzcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt,lzcnt")
#endif

#include "utf/avx2/chunks.h"
#include "utf/x86/blocks.h"

namespace corvane {

namespace {

// ---- shuffle controls ---------------------------------------------------------

// Keeps the 16-bit lanes whose bit is set in an 8-bit mask, packed to the
// front (byte pairs 2k, 2k + 1); the rest of the register is don't-care.
struct LaneCompress {
  alignas(16) uint8_t control[256][16];
};

constexpr LaneCompress make_lane_compress() {
  LaneCompress t{};
  for (int mask = 0; mask < 256; ++mask) {
    int at = 0;
    for (int lane = 0; lane < 8; ++lane) {
      if ((mask >> lane) & 1) {
        t.control[mask][at++] = static_cast<uint8_t>(2 * lane);
        t.control[mask][at++] = static_cast<uint8_t>(2 * lane + 1);
      }
    }
    while (at < 16) t.control[mask][at++] = 0x80;
  }
  return t;
}

constexpr LaneCompress kLaneCompress = make_lane_compress();

// Closes the gaps between fixed-width groups of a 16-byte register whose
// leading bytes are used; the rest of the register is zero.
struct GroupCompress {
  alignas(16) uint8_t control[256][16];
  uint8_t length[256];
};

// `used(index, group)` is the bytes group `group` keeps for `index`.
template <typename Used>
constexpr GroupCompress make_group_compress(int groups, Used used) {
  GroupCompress t{};
  const int width = 16 / groups;
  for (int index = 0; index < 256; ++index) {
    int at = 0;
    for (int group = 0; group < groups; ++group) {
      for (int k = 0; k < used(index, group); ++k)
        t.control[index][at++] = static_cast<uint8_t>(width * group + k);
    }
    t.length[index] = static_cast<uint8_t>(at);
    while (at < 16) t.control[index][at++] = 0x80;
  }
  return t;
}

// Four 4-byte slots holding 1 to 3 bytes each. Index: two bits per slot,
// the slot's length minus one (3 does not occur).
constexpr GroupCompress kSlotCompress =
    make_group_compress(4, [](int index, int slot) { return ((index >> (2 * slot)) & 3) + 1; });

// Eight 16-bit lanes holding one (ASCII) or two bytes each. Index: bit k
// set when lane k holds two.
constexpr GroupCompress kPairCompress =
    make_group_compress(8, [](int index, int lane) { return 1 + ((index >> lane) & 1); });

__attribute__((always_inline)) inline __m128i load128(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
__attribute__((always_inline)) inline __m256i load256(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}
__attribute__((always_inline)) inline void store128(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}
__attribute__((always_inline)) inline void store256(void* p, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i*>(p), v);
}
__attribute__((always_inline)) inline __m128i bytes(int v) { return _mm_set1_epi8(static_cast<char>(v)); }
__attribute__((always_inline)) inline __m256i units(int v) {
  return _mm256_set1_epi16(static_cast<short>(v));
}

// ---- decoding -----------------------------------------------------------------

// Stores the units of `value` whose bits are set in `keep` (16 lanes, low
// lane first) one after the other at out; returns how many were stored.
__attribute__((always_inline)) inline uint32_t compress_store(__m256i value, uint32_t keep, uint16_t* out) {
  const uint32_t keep_low = keep & 0xFF;
  const uint32_t keep_high = keep >> 8;
  const __m256i control =
      _mm256_inserti128_si256(_mm256_castsi128_si256(load128(kLaneCompress.control[keep_low])),
                              load128(kLaneCompress.control[keep_high]), 1);
  const __m256i packed = _mm256_shuffle_epi8(value, control);
  const auto n_low = static_cast<uint32_t>(_mm_popcnt_u32(keep_low));
  store128(out, _mm256_castsi256_si128(packed));
  store128(out + n_low, _mm256_extracti128_si256(packed, 1));
  return n_low + static_cast<uint32_t>(_mm_popcnt_u32(keep_high));
}

// Writes the units of a block (and up to 8 lanes of scratch past them);
// returns the number of units.
__attribute__((always_inline)) inline uint32_t emit_block(const uint8_t* p, const Block& block,
                                                          uint16_t* out) {
  const __m128i b0 = load128(p);
  const __m256i c0 = _mm256_cvtepu8_epi16(b0);
  if (block.ascii) {
    store256(out, c0);
    return 16;
  }
  const __m128i x0 = _mm_xor_si128(b0, bytes(0x80));
  const __m256i c1 = _mm256_cvtepu8_epi16(load128(p + 1));
  const __m256i c1_low6 = _mm256_and_si256(c1, units(0x3F));
  // ASCII as is; a 2-byte lead (and, replaced below, every longer one).
  const __m256i two = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(c0, units(0x1F)), 6), c1_low6);
  __m256i value = _mm256_blendv_epi8(c0, two, _mm256_cvtepi8_epi16(_mm_cmpgt_epi8(x0, bytes(0x3F))));
  __m256i low = value;
  if (block.three != 0) {
    const __m256i c2 = _mm256_cvtepu8_epi16(load128(p + 2));
    const __m256i c2_low6 = _mm256_and_si256(c2, units(0x3F));
    const __m256i three =
        _mm256_or_si256(_mm256_slli_epi16(c0, 12), _mm256_or_si256(_mm256_slli_epi16(c1_low6, 6), c2_low6));
    value = _mm256_blendv_epi8(value, three, _mm256_cvtepi8_epi16(_mm_cmpgt_epi8(x0, bytes(0x5F))));
    if (block.four != 0) {
      // High half at the lead: 0xD7C0 + (scalar >> 10). Low half at the
      // next lane, whose following two bytes end the sequence.
      const __m256i high = _mm256_add_epi16(
          units(0xD7C0),
          _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(c0, units(0x07)), 8),
                          _mm256_or_si256(_mm256_slli_epi16(c1_low6, 2),
                                          _mm256_and_si256(_mm256_srli_epi16(c2, 4), units(0x03)))));
      value = _mm256_blendv_epi8(value, high, _mm256_cvtepi8_epi16(_mm_cmpgt_epi8(x0, bytes(0x6F))));
      low = _mm256_or_si256(
          units(0xDC00), _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(c1, units(0x0F)), 6), c2_low6));
    }
  }
  if (block.lossy) value = _mm256_blendv_epi8(value, units(0xFFFD), _mm256_cvtepi8_epi16(block.replace));
  if (block.four != 0) value = _mm256_blendv_epi8(value, low, _mm256_cvtepi8_epi16(block.after4));
  return compress_store(value, block.keep, out);
}

// ---- whole chunks of well-formed input ---------------------------------------

// Classes of byte pairs (the byte before, this byte) that no well-formed
// text holds, one bit each; a pair is in a class when the high nibble of
// the byte before, its low nibble and the high nibble of this byte are all
// in the class's sets (16-bit masks over nibble values). Two continuation
// bytes in a row are the one class that is right where a 3- or 4-byte lead
// 2 or 3 bytes back claims the second one.
struct PairClass {
  uint8_t bit;
  uint16_t before_high, before_low, high;
};

constexpr PairClass kPairClasses[] = {
    {0x01, 0xF000, 0xFFFF, 0xF0FF},  // lead, then no continuation
    {0x02, 0x00FF, 0xFFFF, 0x0F00},  // ASCII, then a continuation
    {0x04, 0x1000, 0x0003, 0x0F00},  // C0, C1 (overlong)
    {0x08, 0x4000, 0x0001, 0x0300},  // E0, then 80..9F (overlong)
    {0x10, 0x4000, 0x2000, 0x0C00},  // ED, then A0..BF (surrogate)
    {0x20, 0x8000, 0xFFE1, 0x0100},  // F0 (overlong) or F5..FF, then 80..8F
    {0x40, 0x8000, 0xFFF0, 0x0E00},  // F4..FF, then 90..BF (above U+10FFFF)
    {0x80, 0x0F00, 0xFFFF, 0x0F00},  // two continuation bytes
};

// The three lookup tables, each 16 entries twice (one per 128-bit lane).
struct NibbleTables {
  alignas(32) uint8_t before_high[32];
  alignas(32) uint8_t before_low[32];
  alignas(32) uint8_t high[32];
};

constexpr NibbleTables make_nibble_tables() {
  NibbleTables t{};
  for (int n = 0; n < 32; ++n) {
    for (const PairClass& c : kPairClasses) {
      if ((c.before_high >> (n & 15)) & 1) t.before_high[n] |= c.bit;
      if ((c.before_low >> (n & 15)) & 1) t.before_low[n] |= c.bit;
      if ((c.high >> (n & 15)) & 1) t.high[n] |= c.bit;
    }
  }
  return t;
}

constexpr NibbleTables kNibbleTables = make_nibble_tables();

// The first byte of [p, e) whose checks fail, or e: the bytes before it
// are well-formed except that a lead among the last 3 may be left
// unchecked (the caller sets aside the sequence it cuts). p is a sequence
// boundary at least 3 bytes into the range and e - p a multiple of 32. Each byte is checked against the three
// before it (loaded again from memory, so 32-byte steps are independent): the pair it makes with the byte
// before is in no class above (three table lookups by nibble), except two continuation bytes exactly where a
// lead 2 or 3 back claims the second one.
__attribute__((always_inline)) inline __m256i pair_errors(const uint8_t* p) {
  const __m256i k0f = units(0x0F0F);
  const __m256i v0 = load256(p);
  const __m256i v1 = load256(p - 1);
  const __m256i classes = _mm256_and_si256(
      _mm256_and_si256(_mm256_shuffle_epi8(load256(kNibbleTables.before_high),
                                           _mm256_and_si256(_mm256_srli_epi16(v1, 4), k0f)),
                       _mm256_shuffle_epi8(load256(kNibbleTables.before_low), _mm256_and_si256(v1, k0f))),
      _mm256_shuffle_epi8(load256(kNibbleTables.high), _mm256_and_si256(_mm256_srli_epi16(v0, 4), k0f)));
  // Bit 7 where a lead 2 back (E0 and up) or 3 back (F0 and up) claims
  // this byte.
  const __m256i claimed = _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(load256(p - 2), units(0x6060)),
                                                           _mm256_subs_epu8(load256(p - 3), units(0x7070))),
                                           units(0x8080));
  return _mm256_xor_si256(classes, claimed);
}

// Bit k set when byte k of the 32 at p fails its checks.
__attribute__((always_inline)) inline uint32_t failing_bytes(__m256i err) {
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(err, _mm256_setzero_si256())));
}

__attribute__((noinline)) const uint8_t* clean_until(const uint8_t* p, const uint8_t* e) {
  for (; p < e; p += 32) {
    const __m256i err = pair_errors(p);
    if (!_mm256_testz_si256(err, err)) return p + _tzcnt_u32(failing_bytes(err));
  }
  return e;
}

// Units of the sequences that END in the 16 bytes at j (well-formed input;
// the 3 bytes before j inside the range; `window_ends` says which lanes).
// No step depends on where the last one stopped. Only the lanes set in
// `lanes` give units (the bytes of the others may be anything). Stores up
// to 8 units of scratch past the units; returns their count.
__attribute__((always_inline)) inline uint32_t window_units(const uint8_t* j, uint16_t* out, uint32_t lanes) {
  const WindowEnds w = window_ends(j);
  const __m256i c0 = _mm256_cvtepu8_epi16(w.b0);
  const __m256i c1 = _mm256_cvtepu8_epi16(w.b1);
  const __m256i c0_low6 = _mm256_and_si256(c0, units(0x3F));
  const __m256i c1_low6 = _mm256_and_si256(c1, units(0x3F));
  const __m256i two = _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(c1, units(0x1F)), 6), c0_low6);
  __m256i value = _mm256_blendv_epi8(c0, two, _mm256_cvtepi8_epi16(w.end2));
  const __m128i longer = _mm_or_si128(w.lead3_back2, w.end4);
  if (_mm_movemask_epi8(longer) != 0) {
    const __m256i c2 = _mm256_cvtepu8_epi16(w.b2);
    const __m256i three =
        _mm256_or_si256(_mm256_slli_epi16(c2, 12), _mm256_or_si256(_mm256_slli_epi16(c1_low6, 6), c0_low6));
    value = _mm256_blendv_epi8(value, three, _mm256_cvtepi8_epi16(w.lead3_back2));
    if (_mm_movemask_epi8(_mm_or_si128(w.third4, w.end4)) != 0) {
      const __m256i high = _mm256_add_epi16(
          units(0xD7C0),
          _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(c2, units(0x07)), 8),
                          _mm256_or_si256(_mm256_slli_epi16(c1_low6, 2),
                                          _mm256_and_si256(_mm256_srli_epi16(c0, 4), units(0x03)))));
      const __m256i low = _mm256_or_si256(
          units(0xDC00), _mm256_or_si256(_mm256_slli_epi16(_mm256_and_si256(c1, units(0x0F)), 6), c0_low6));
      value = _mm256_blendv_epi8(value, high, _mm256_cvtepi8_epi16(w.third4));
      value = _mm256_blendv_epi8(value, low, _mm256_cvtepi8_epi16(w.end4));
    }
  }
  return compress_store(value, w.keep & lanes, out);
}

// Ten 3-byte sequences (U+0800..U+FFFF) in a row from the one that holds
// the byte at j (well-formed input, the 2 bytes before j and 32 bytes
// from j in the range): their units at out (and 3 units of scratch past
// them); returns the byte after them. Returns null, storing nothing, for
// other bytes. Text of one script in that block (most of CJK) takes this
// step: each 128-bit lane holds five whole sequences, and a fixed shuffle
// per lane lines their bytes up with the units.
__attribute__((always_inline)) inline const uint8_t* three_run(const uint8_t* j, uint16_t* out) {
  // 3-byte leads from j - 2: the first one (at most 2 back) starts the
  // sequence that holds j.
  const auto lead3 = static_cast<uint32_t>(_mm256_movemask_epi8(
      _mm256_cmpeq_epi8(_mm256_and_si256(load256(j - 2), units(0xF0F0)), units(0xE0E0))));
  const uint32_t back = _tzcnt_u32(lead3);
  if (back > 2 || ((lead3 >> back) & 0x09249249u) != 0x09249249u) return nullptr;
  const uint8_t* const s = j - 2 + back;
  const __m256i b = _mm256_inserti128_si256(_mm256_castsi128_si256(load128(s)), load128(s + 15), 1);
  // Per unit k of a lane: lead << 8 | second byte, and the third byte.
  const __m256i lead_second =
      _mm256_shuffle_epi8(b, _mm256_setr_epi8(1, 0, 4, 3, 7, 6, 10, 9, 13, 12, -1, -1, -1, -1, -1, -1,  //
                                              1, 0, 4, 3, 7, 6, 10, 9, 13, 12, -1, -1, -1, -1, -1, -1));
  const __m256i third =
      _mm256_shuffle_epi8(b, _mm256_setr_epi8(2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1,  //
                                              2, -1, 5, -1, 8, -1, 11, -1, 14, -1, -1, -1, -1, -1, -1, -1));
  const __m256i value =
      _mm256_or_si256(_mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(lead_second, 4), units(0xF000)),
                                      _mm256_and_si256(_mm256_slli_epi16(lead_second, 6), units(0x0FC0))),
                      _mm256_and_si256(third, units(0x3F)));
  store128(out, _mm256_castsi256_si128(value));
  store128(out + 5, _mm256_extracti128_si256(value, 1));
  return s + 30;
}

// Units of the sequences that end in the 32 bytes at j (as window_units,
// twice as wide; stores up to 8 units of scratch past them). Text of 1- to
// 3-byte sequences computes each unit's two bytes in byte lanes and
// interleaves them; a 4-byte lead near the window takes two 16-byte
// windows instead.
__attribute__((always_inline)) inline uint32_t window32_units(const uint8_t* j, uint16_t* out,
                                                              uint32_t lanes) {
  const __m256i k80 = units(0x8080);
  const __m256i b0 = load256(j);
  const __m256i b3 = load256(j - 3);
  if (_mm256_movemask_epi8(
          _mm256_cmpgt_epi8(_mm256_xor_si256(_mm256_max_epu8(b0, b3), k80), units(0x6F6F))) != 0) {
    const uint32_t n = window_units(j, out, lanes & 0xFFFF);
    return n + window_units(j + 16, out + n, lanes >> 16);
  }
  const __m256i b1 = load256(j - 1);
  const __m256i b2 = load256(j - 2);
  const __m256i ascii = _mm256_cmpgt_epi8(b0, units(-1));
  const __m256i lead2_back1 = _mm256_cmpeq_epi8(_mm256_and_si256(b1, units(0xE0E0)), units(0xC0C0));
  const __m256i lead3_back2 = _mm256_cmpeq_epi8(_mm256_and_si256(b2, units(0xF0F0)), units(0xE0E0));
  const auto keep = lanes & static_cast<uint32_t>(_mm256_movemask_epi8(
                                _mm256_or_si256(ascii, _mm256_or_si256(lead2_back1, lead3_back2))));
  // Low byte: the last byte's 6 bits and 2 from the byte before; high byte:
  // 4 more bits from the byte before and, for 3 bytes, 4 from the lead.
  const __m256i low =
      _mm256_blendv_epi8(_mm256_or_si256(_mm256_and_si256(b0, units(0x3F3F)),
                                         _mm256_and_si256(_mm256_slli_epi16(b1, 6), units(0xC0C0))),
                         b0, ascii);
  const __m256i high = _mm256_andnot_si256(
      ascii, _mm256_or_si256(
                 _mm256_and_si256(_mm256_srli_epi16(b1, 2), units(0x0F0F)),
                 _mm256_and_si256(lead3_back2, _mm256_and_si256(_mm256_slli_epi16(b2, 4), units(0xF0F0)))));
  // Units of bytes 0-7 and 16-23, then of 8-15 and 24-31.
  const __m256i first = _mm256_unpacklo_epi8(low, high);
  const __m256i second = _mm256_unpackhi_epi8(low, high);
  const uint32_t k0 = keep & 0xFF;
  const uint32_t k1 = (keep >> 8) & 0xFF;
  const uint32_t k2 = (keep >> 16) & 0xFF;
  const uint32_t k3 = keep >> 24;
  const __m256i a = _mm256_shuffle_epi8(
      first, _mm256_inserti128_si256(_mm256_castsi128_si256(load128(kLaneCompress.control[k0])),
                                     load128(kLaneCompress.control[k2]), 1));
  const __m256i b = _mm256_shuffle_epi8(
      second, _mm256_inserti128_si256(_mm256_castsi128_si256(load128(kLaneCompress.control[k1])),
                                      load128(kLaneCompress.control[k3]), 1));
  const auto n0 = static_cast<uint32_t>(_mm_popcnt_u32(k0));
  const auto n1 = n0 + static_cast<uint32_t>(_mm_popcnt_u32(k1));
  const auto n2 = n1 + static_cast<uint32_t>(_mm_popcnt_u32(k2));
  store128(out, _mm256_castsi256_si128(a));
  store128(out + n0, _mm256_castsi256_si128(b));
  store128(out + n1, _mm256_extracti128_si256(a, 1));
  store128(out + n2, _mm256_extracti128_si256(b, 1));
  return n2 + static_cast<uint32_t>(_mm_popcnt_u32(k3));
}

struct Avx2Steps {
  // Widens the 32 bytes at p into out if they are all ASCII.
  __attribute__((always_inline)) inline static bool ascii32(const uint8_t* p, uint16_t* out) {
    const __m256i w = load256(p);
    if (_mm256_movemask_epi8(w) != 0) return false;
    store256(out, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(w)));
    store256(out + 16, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(w, 1)));
    return true;
  }
  __attribute__((always_inline)) inline static const uint8_t* clean_until(const uint8_t* p,
                                                                          const uint8_t* e) {
    return corvane::clean_until(p, e);
  }
  __attribute__((always_inline)) inline static uint32_t failing32(const uint8_t* p) {
    return failing_bytes(pair_errors(p));
  }
  static constexpr ptrdiff_t kWindow = 32;
  __attribute__((always_inline)) inline static uint32_t window(const uint8_t* j, uint16_t* out,
                                                               uint32_t lanes) {
    return window32_units(j, out, lanes);
  }
  __attribute__((always_inline)) inline static const uint8_t* three30(const uint8_t* j, uint16_t* out) {
    return three_run(j, out);
  }
  __attribute__((always_inline)) inline static uint32_t emit(const uint8_t* p, const Block& block,
                                                             uint16_t* out) {
    return emit_block(p, block, out);
  }
};

int32_t decode_strict(const uint8_t* in, int32_t len, uint16_t* out) {
  return decode_chunks<false, Avx2Steps>(in, len, out);
}

int32_t decode_lossy(const uint8_t* in, int32_t len, uint16_t* out) {
  return decode_chunks<true, Avx2Steps>(in, len, out);
}

// Units per byte: 1, except 0 for a continuation byte and 2 for F0..FF.
int64_t utf16_len(const uint8_t* in, int32_t len) {
  int64_t total = 0;
  int32_t i = 0;
  for (; len - i >= 32; i += 32) {
    const __m256i b = load256(in + i);
    const auto cont = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(units(0xC0C0), b)));
    const auto four = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpgt_epi8(_mm256_xor_si256(b, units(0x8080)), units(0x6F6F))));
    total += 32 - _mm_popcnt_u32(cont) + _mm_popcnt_u32(four);
  }
  return total + utf16_len_scalar(in + i, len - i);
}

// ---- encoding -----------------------------------------------------------------

// The three bytes of each unit (U+0800 and up, no surrogates) of eight
// 32-bit lanes, first byte lowest.
__attribute__((always_inline)) inline __m256i three_slots(__m256i u) {
  const __m256i k3f = _mm256_set1_epi32(0x3F);
  return _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(u, 12), _mm256_set1_epi32(0x8080E0)),
                         _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(u, 6), k3f), 8),
                                         _mm256_slli_epi32(_mm256_and_si256(u, k3f), 16)));
}

// The 1 to 3 bytes of each BMP unit (no surrogates) of eight 32-bit lanes,
// first byte lowest.
__attribute__((always_inline)) inline __m256i slots(__m256i u) {
  const __m256i k3f = _mm256_set1_epi32(0x3F);
  const __m256i one = u;
  const __m256i two = _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi32(u, 6), _mm256_set1_epi32(0x80C0)),
                                      _mm256_slli_epi32(_mm256_and_si256(u, k3f), 8));
  const __m256i three = three_slots(u);
  const __m256i below800 = _mm256_cmpgt_epi32(_mm256_set1_epi32(0x800), u);
  const __m256i below80 = _mm256_cmpgt_epi32(_mm256_set1_epi32(0x80), u);
  return _mm256_blendv_epi8(_mm256_blendv_epi8(three, two, below800), one, below80);
}

// Writes the groups of both 128-bit lanes of s closed up, the low lane's
// by table entry i0, the high lane's by i1; returns the bytes.
__attribute__((always_inline)) inline uint32_t store_groups(const GroupCompress& table, __m256i s,
                                                            uint32_t i0, uint32_t i1, uint8_t* out) {
  const __m256i control = _mm256_inserti128_si256(_mm256_castsi128_si256(load128(table.control[i0])),
                                                  load128(table.control[i1]), 1);
  const __m256i packed = _mm256_shuffle_epi8(s, control);
  const uint32_t n0 = table.length[i0];
  store128(out, _mm256_castsi256_si128(packed));
  store128(out + n0, _mm256_extracti128_si256(packed, 1));
  return n0 + table.length[i1];
}

// Closes up four 3-byte slots per 128-bit lane to 12 bytes.
alignas(32) constexpr uint8_t kCloseThree[32] = {
    0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80,  //
    0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0x80, 0x80, 0x80, 0x80};

// Writes eight slots (two groups of four) closed up; returns the bytes.
__attribute__((always_inline)) inline uint32_t store_slots(__m256i s, uint32_t index, uint8_t* out) {
  return store_groups(kSlotCompress, s, index & 0xFF, (index >> 8) & 0xFF, out);
}

// 16 units per step, and 16 more in the range to own a store's scratch
// (or room enough in the caller's buffer).
constexpr ptrdiff_t kEncodeRoom = 32;

// What the 16 units of v are: all ASCII, whole pairs only (high halves at
// even lanes), units below U+0800 only, units from U+0800 only (no
// surrogates), other units without surrogates, or something else.
enum class Kind { kAscii, kPairs, kShort, kThree, kBmp, kOther };

struct Classes {
  Kind kind;
  uint32_t index;  // kShort, kThree, kBmp: byte lengths minus one, two bits per unit
};

__attribute__((always_inline)) inline Classes classify(__m256i v) {
  const auto ascii = static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_and_si256(v, units(0xFF80)), _mm256_setzero_si256())));
  if (ascii == 0xFFFFFFFF) return {Kind::kAscii, 0};
  const __m256i top5 = _mm256_and_si256(v, units(0xF800));
  if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(top5, units(0xD800))) != 0) {
    const __m256i top6 = _mm256_and_si256(v, units(0xFC00));
    const auto high = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(top6, units(0xD800))));
    const auto low = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(top6, units(0xDC00))));
    return {high == 0x33333333 && low == 0xCCCCCCCC ? Kind::kPairs : Kind::kOther, 0};
  }
  // The masks have two bits per unit: (>= 0x80) + (>= 0x800) fits them.
  const auto below800 =
      static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi16(top5, _mm256_setzero_si256())));
  if (below800 == 0xFFFFFFFF) return {Kind::kShort, ~ascii & 0x55555555u};
  if (below800 == 0) return {Kind::kThree, 0xAAAAAAAAu};
  return {Kind::kBmp, (~ascii & 0x55555555u) + (~below800 & 0x55555555u)};
}

// Bytes of the first k units (k < 16) of a block of that kind, or -1 when
// they end inside a pair.
__attribute__((always_inline)) inline int32_t prefix_bytes(const Classes& c, uint32_t k) {
  if (c.kind == Kind::kAscii) return static_cast<int32_t>(k);
  if (c.kind == Kind::kPairs) return (k & 1) != 0 ? -1 : static_cast<int32_t>(2 * k);
  const uint32_t codes = c.index & ((1u << (2 * k)) - 1);
  return static_cast<int32_t>(k + _mm_popcnt_u32(codes & 0x55555555u) +
                              2 * _mm_popcnt_u32(codes & 0xAAAAAAAAu));
}

// Encodes the 16 units of v (not kOther) at out; returns the bytes.
__attribute__((always_inline)) inline uint32_t encode_block(__m256i v, const Classes& c, uint8_t* out) {
  if (c.kind == Kind::kAscii) {
    store128(out, _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    return 16;
  }
  if (c.kind == Kind::kPairs) {
    // Each 32-bit lane: high | low << 16. Scalar = (high << 10) + low
    // - (0xD800 << 10) - 0xDC00 + 0x10000.
    const __m256i h = _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF));
    const __m256i l = _mm256_srli_epi32(v, 16);
    const __m256i s = _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(h, 10), l),
                                       _mm256_set1_epi32(0x10000 - (0xD800 << 10) - 0xDC00));
    const __m256i k3f = _mm256_set1_epi32(0x3F);
    const __m256i seq = _mm256_or_si256(
        _mm256_or_si256(_mm256_srli_epi32(s, 18), _mm256_set1_epi32(static_cast<int>(0x808080F0u))),
        _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(s, 12), k3f), 8),
                            _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(s, 6), k3f), 16)),
            _mm256_slli_epi32(_mm256_and_si256(s, k3f), 24)));
    store256(out, seq);
    return 32;
  }
  if (c.kind == Kind::kShort) {
    // Each unit as the 16-bit lane of its two bytes (lead lowest), or as
    // itself when ASCII; a shuffle per eight lanes drops ASCII's high byte.
    const __m256i ascii = _mm256_cmpgt_epi16(units(0x80), v);
    const __m256i two = _mm256_or_si256(_mm256_or_si256(_mm256_srli_epi16(v, 6), units(0x80C0)),
                                        _mm256_slli_epi16(_mm256_and_si256(v, units(0x3F)), 8));
    const __m256i value = _mm256_blendv_epi8(two, v, ascii);
    const auto one =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(ascii, _mm256_setzero_si256())));
    return store_groups(kPairCompress, value, ~one & 0xFF, (~one >> 16) & 0xFF, out);
  }
  if (c.kind == Kind::kThree) {
    // The 3-byte slots of units 0-3 and 8-11, then of 4-7 and 12-15 (no
    // blends, no table index), closed up to 12 bytes per 128-bit lane by
    // one fixed shuffle. The last store leaves 4 bytes of scratch, which the
    // 16 units that must follow (or the room) own.
    const __m256i close = load256(kCloseThree);
    const __m256i first =
        _mm256_shuffle_epi8(three_slots(_mm256_unpacklo_epi16(v, _mm256_setzero_si256())), close);
    const __m256i second =
        _mm256_shuffle_epi8(three_slots(_mm256_unpackhi_epi16(v, _mm256_setzero_si256())), close);
    store128(out, _mm256_castsi256_si128(first));
    store128(out + 12, _mm256_castsi256_si128(second));
    store128(out + 24, _mm256_extracti128_si256(first, 1));
    store128(out + 36, _mm256_extracti128_si256(second, 1));
    return 48;
  }
  const uint32_t n =
      store_slots(slots(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(v))), c.index & 0xFFFF, out);
  return n +
         store_slots(slots(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(v, 1))), c.index >> 16, out + n);
}

int32_t encode_roomy(const uint16_t* in, int32_t len, uint8_t* const out_begin,
                     const uint8_t* const room_end) {
  const uint16_t* const end = in + len;
  EncodeCursor cursor{in, out_begin};
  for (;;) {
    const uint16_t* p = cursor.p;
    uint8_t* out = cursor.out;
    while (end - p >= 16 && (end - p >= kEncodeRoom || room_end - out >= 64)) {
      const __m256i v = load256(p);
      const Classes c = classify(v);
      if (c.kind == Kind::kOther) break;
      out += encode_block(v, c, out);
      p += 16;
    }
    // With room, the last few units go as the last 16 of the range, the
    // ones already done written again in place.
    if (p < end && end - p < 16 && end - in >= 16 && room_end - out >= 64) {
      const uint16_t* const q = end - 16;
      const __m256i v = load256(q);
      const Classes c = classify(v);
      const int32_t redo = c.kind == Kind::kOther ? -1 : prefix_bytes(c, static_cast<uint32_t>(p - q));
      if (redo >= 0) {
        out -= redo;
        out += encode_block(v, c, out);
        p = end;
      }
    }
    cursor = {p, out};
    if (p >= end) break;
    const uint16_t* const limit = end - p > 2 * kEncodeRoom ? p + 16 : end;
    if (!utf8_encode_span(limit, end, cursor)) return ~static_cast<int32_t>(cursor.p - in);
    if (cursor.p >= end) break;
  }
  return static_cast<int32_t>(cursor.out - out_begin);
}

int32_t encode(const uint16_t* in, int32_t len, uint8_t* out) { return encode_roomy(in, len, out, out); }

// Bytes per unit: 1, plus 1 from 0x80, plus 1 more from 0x800 outside the
// surrogates (each surrogate half counts 2).
int64_t utf8_len(const uint16_t* in, int32_t len) {
  int64_t total = 0;
  int32_t i = 0;
  for (; len - i >= 16; i += 16) {
    const __m256i v = load256(in + i);
    const __m256i top5 = _mm256_and_si256(v, units(0xF800));
    const auto ascii = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi16(_mm256_and_si256(v, units(0xFF80)), _mm256_setzero_si256())));
    const auto short2 = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(
        _mm256_cmpeq_epi16(top5, _mm256_setzero_si256()), _mm256_cmpeq_epi16(top5, units(0xD800)))));
    // Two mask bits per unit.
    total += 16 + ((64 - _mm_popcnt_u32(ascii) - _mm_popcnt_u32(short2)) >> 1);
  }
  return total + utf8_len_scalar(in + i, len - i);
}

}  // namespace

const UtfKernels utf_avx2_kernels = {decode_strict, decode_lossy, utf16_len, encode, utf8_len, encode_roomy};

}  // namespace corvane

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // __x86_64__
