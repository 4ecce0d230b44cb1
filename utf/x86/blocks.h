// Shared by the x86 kernel sets (utf/sse2/, utf/avx2/): the 16-byte block
// classifier, written with SSE2 instructions only, and the substituting
// block loop both lossy decoders take dense damage to. Everything here has
// internal linkage and no target attribute of its own: an including file
// compiles it with its own instruction set (the AVX2 file includes it
// inside its target region), so each kernel set gets its own copy.
//
// The block loop is written over a Steps type the kernel set supplies:
//   ascii32(p, out)   the 32 bytes at p as 32 units if all are ASCII, or false
//   emit(p, b, out)   the units of the classified block b at p, returns
//                     their count
// Each may store up to 8 units of scratch past the units it gives.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "utf/scalar/spans.h"

namespace corvane {

namespace {

// What a block gives: the lanes that start a unit, the bytes it takes (up
// to its last complete sequence or maximal subpart), which lanes hold the
// low half of a pair, and (lossy) which lanes become U+FFFD.
struct Block {
  uint32_t keep;
  uint32_t consumed;
  uint32_t three;   // some lane decodes a sequence of 3 or more bytes
  uint32_t four;    // some lane decodes a 4-byte sequence
  bool ascii;       // all 16 bytes are ASCII
  bool lossy;       // `replace` is not empty
  __m128i after4;   // byte lanes after a 4-byte lead: the low half of its pair
  __m128i replace;  // byte lanes that start a maximal subpart
};

inline __m128i splat(int v) { return _mm_set1_epi8(static_cast<char>(v)); }

// The continuation bytes of `b`.
inline __m128i continuation(__m128i b) { return _mm_cmpeq_epi8(_mm_and_si128(b, splat(0xC0)), splat(0x80)); }

// Lanes whose lead in b0 narrows the range of its second byte b1 and b1 is
// outside it: E0 below A0, ED above 9F, F0 below 90, F4 above 8F. (y1 is b1
// with the top bit flipped, so that signed order is unsigned order.)
inline __m128i outside_narrow_range(__m128i b0, __m128i y1) {
  __m128i bad = _mm_and_si128(_mm_cmpeq_epi8(b0, splat(0xE0)), _mm_cmpgt_epi8(splat(0x20), y1));
  bad = _mm_or_si128(bad, _mm_and_si128(_mm_cmpeq_epi8(b0, splat(0xED)), _mm_cmpgt_epi8(y1, splat(0x1F))));
  bad = _mm_or_si128(bad, _mm_and_si128(_mm_cmpeq_epi8(b0, splat(0xF0)), _mm_cmpgt_epi8(splat(0x10), y1)));
  return _mm_or_si128(bad, _mm_and_si128(_mm_cmpeq_epi8(b0, splat(0xF4)), _mm_cmpgt_epi8(y1, splat(0x0F))));
}

// Where a block ends given the positions its sequences claim after their
// leads (bit k: byte k is claimed): a sequence that runs past the 16 bytes
// is left for the next block, which starts at its lead, the last byte that
// is not a continuation (at 13 or later).
inline uint32_t block_end(uint32_t claimed, uint32_t cont) {
  const uint32_t last_lead = 31 - static_cast<uint32_t>(__builtin_clz((~cont & 0xFFFF) | 1));
  return (claimed >> 16) != 0 ? last_lead : 16;
}

// Classifies the 16 bytes at p, a sequence boundary (p + 17 inside the
// range; the bytes after the block are looked at only for a sequence that
// crosses its end). Returns false unless the block is clean: the
// continuation bytes are exactly the ones the leads claim, no byte is C0,
// C1 or F5..FF, and no second byte lies outside a narrowed range.
__attribute__((always_inline)) inline bool analyze(const uint8_t* p, Block& block) {
  const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto non_ascii = static_cast<uint32_t>(_mm_movemask_epi8(b0));
  if (non_ascii == 0) {
    block.keep = 0xFFFF;
    block.consumed = 16;
    block.ascii = true;
    return true;
  }
  const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const __m128i x0 = _mm_xor_si128(b0, splat(0x80));
  const __m128i y1 = _mm_xor_si128(b1, splat(0x80));
  const __m128i lead4 = _mm_cmpgt_epi8(x0, splat(0x6F));
  const auto cont = static_cast<uint32_t>(_mm_movemask_epi8(continuation(b0)));
  const auto two = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(x0, splat(0x3F))));
  const auto three = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(x0, splat(0x5F))));
  const auto four = static_cast<uint32_t>(_mm_movemask_epi8(lead4));
  // C0, C1, F5..FF, narrowed second bytes.
  const __m128i bad = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_and_si128(b0, splat(0xFE)), splat(0xC0)),
                                                _mm_cmpgt_epi8(x0, splat(0x74))),
                                   outside_narrow_range(b0, y1));
  // Each lead claims the 1 to 3 positions after it.
  const uint32_t claimed = (two << 1) | (three << 2) | (four << 3);
  if ((claimed & 0xFFFF) != cont || _mm_movemask_epi8(bad) != 0) return false;
  const uint32_t consumed = block_end(claimed, cont);
  block.consumed = consumed;
  // The lanes that start a unit, and the lane after a 4-byte lead, which
  // carries the low half of the pair.
  block.keep = (~cont | (four << 1)) & ((1u << consumed) - 1);
  block.three = three;
  block.four = four;
  block.ascii = false;
  block.lossy = false;
  block.after4 = _mm_slli_si128(lead4, 1);
  block.replace = _mm_setzero_si128();
  return true;
}

// Classifies the 16 bytes at p, a sequence boundary, for the lossy decoder
// whatever they hold (p + 19 inside the range). Every byte that is not a
// continuation byte starts a sequence or a maximal subpart; a continuation
// byte does too unless the span of the lead before it covers it. A lead's
// span is its sequence when well-formed, else its maximal subpart: 2 bytes
// when the second byte fits the lead, 3 when the third is a continuation
// byte as well (4-byte leads only).
__attribute__((always_inline)) inline void analyze_lossy(const uint8_t* p, Block& block) {
  const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
  const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3));
  const __m128i x0 = _mm_xor_si128(b0, splat(0x80));
  const __m128i y1 = _mm_xor_si128(b1, splat(0x80));
  const __m128i not_above_f4 = _mm_cmpgt_epi8(splat(0x75), x0);
  const __m128i lead2 = _mm_and_si128(_mm_cmpgt_epi8(x0, splat(0x41)), not_above_f4);  // C2..F4
  const __m128i lead3 = _mm_and_si128(_mm_cmpgt_epi8(x0, splat(0x5F)), not_above_f4);  // E0..F4
  const __m128i lead4 = _mm_and_si128(_mm_cmpgt_epi8(x0, splat(0x6F)), not_above_f4);  // F0..F4
  const __m128i second_fits = _mm_andnot_si128(outside_narrow_range(b0, y1), continuation(b1));
  const __m128i span2 = _mm_and_si128(lead2, second_fits);
  const __m128i span3 = _mm_and_si128(_mm_and_si128(lead3, second_fits), continuation(b2));
  const __m128i span4 = _mm_and_si128(_mm_and_si128(lead4, span3), continuation(b3));
  const __m128i ascii = _mm_cmpgt_epi8(b0, splat(0xFF));
  // Well-formed: ASCII, or a lead whose span is its whole sequence.
  const __m128i valid = _mm_or_si128(_mm_or_si128(ascii, _mm_andnot_si128(lead3, span2)),
                                     _mm_or_si128(_mm_andnot_si128(lead4, span3), span4));
  const auto cont = static_cast<uint32_t>(_mm_movemask_epi8(continuation(b0)));
  const auto four = static_cast<uint32_t>(_mm_movemask_epi8(span4));
  const uint32_t claimed = (static_cast<uint32_t>(_mm_movemask_epi8(span2)) << 1) |
                           (static_cast<uint32_t>(_mm_movemask_epi8(span3)) << 2) | (four << 3);
  const uint32_t consumed = block_end(claimed, cont);
  const uint32_t starts = ~(cont & claimed) | (four << 1);
  block.consumed = consumed;
  block.keep = starts & ((1u << consumed) - 1);
  block.three = static_cast<uint32_t>(_mm_movemask_epi8(span3));
  block.four = four;
  block.ascii = false;
  block.lossy = true;
  block.after4 = _mm_slli_si128(span4, 1);
  block.replace = _mm_andnot_si128(valid, _mm_cmpeq_epi8(b0, b0));
}

// Bytes a block step needs in the range: the block, the three bytes after
// it, and enough input after it to own a compressed store's scratch.
constexpr ptrdiff_t kDecodeRoom = 64;

// The longest stretch taken at a time (it stays in the first-level cache):
// a chunk the AVX2 decoders validate and then decode, or a run of
// substituting blocks.
constexpr ptrdiff_t kChunk = 4096;

// Lossy decoding of dense damage from the boundary cursor.p to the first
// boundary at or after `past`, in 16-byte blocks that substitute without
// validating ahead.
template <typename Steps>
__attribute__((noinline)) void substitute_blocks(const uint8_t* const past, const uint8_t* const end,
                                                 DecodeCursor& cursor) {
  const uint8_t* p = cursor.p;
  uint16_t* out = cursor.out;
  while (end - p >= kDecodeRoom && p < past) {
    // Sparse damage leaves whole runs of ASCII between the bad bytes.
    if (end - p >= 32 && Steps::ascii32(p, out)) {
      p += 32;
      out += 32;
      continue;
    }
    Block block;
    if (!analyze(p, block)) analyze_lossy(p, block);
    out += Steps::emit(p, block, out);
    p += block.consumed;
  }
  cursor = {p, out};
  if (p < past) utf8_decode_lossy_span(past, end, cursor);
}

}  // namespace

}  // namespace corvane
