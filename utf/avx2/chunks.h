// Internal to utf/avx2/kernels.cpp, which includes it inside its AVX2
// target region: the chunk loop of the AVX2 decoders and the loop that
// validates and decodes sparse damage, with the windows' masks. They are
// written over a Steps type (utf/x86/blocks.h names ascii32 and emit):
//   clean_until(p, e)    the first byte of [p, e) whose checks fail (the bytes
//                        before it are well-formed up to the sequence it
//                        cuts), or e
//   three30(p, out)      the 10 units of ten 3-byte sequences in a row from
//                        the one that holds p (well-formed input), returns
//                        the byte after them; null for other bytes
//   failing32(p)         bit k set when byte k of the 32 at p fails the
//                        checks of clean_until
//   window(p, out, lanes) the units of the sequences that end in the lanes
//                        set in `lanes` of the kWindow (32) bytes at p
//                        (well-formed input up to the last such lane),
//                        returns their count
// Each may store up to 8 units of scratch past the units it gives.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "utf/scalar/decode.h"
#include "utf/scalar/spans.h"
#include "utf/x86/blocks.h"

namespace corvane {

namespace {

// Where the sequences of well-formed input end in the 16 bytes at j (the
// 3 bytes before j inside the range): a byte ends one when it is ASCII, a
// 2-byte lead is 1 back or a 3-byte lead 2 back; of a 4-byte sequence the
// third byte gives the high half and the fourth the low half. The windows
// build their units from these masks.
struct WindowEnds {
  __m128i b0, b1, b2;   // the bytes at j, j - 1 and j - 2
  __m128i end2;         // lanes ending a 2-byte sequence
  __m128i lead3_back2;  // lanes 2 after a lead of 3 or 4 bytes
  __m128i third4;       // lanes 2 after a 4-byte lead (the high half)
  __m128i end4;         // lanes 3 after a 4-byte lead (the low half)
  uint32_t keep;        // bit k: lane k gives a unit
};

__attribute__((always_inline)) inline WindowEnds window_ends(const uint8_t* j) {
  WindowEnds w;
  w.b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(j));
  w.b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(j - 1));
  w.b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(j - 2));
  const __m128i x1 = _mm_xor_si128(w.b1, splat(0x80));
  const __m128i x2 = _mm_xor_si128(w.b2, splat(0x80));
  const __m128i x3 = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(j - 3)), splat(0x80));
  w.end2 = _mm_andnot_si128(_mm_cmpgt_epi8(x1, splat(0x5F)), _mm_cmpgt_epi8(x1, splat(0x3F)));
  w.lead3_back2 = _mm_cmpgt_epi8(x2, splat(0x5F));
  w.third4 = _mm_cmpgt_epi8(x2, splat(0x6F));
  w.end4 = _mm_cmpgt_epi8(x3, splat(0x6F));
  const __m128i ascii = _mm_cmpgt_epi8(w.b0, splat(0xFF));
  w.keep = static_cast<uint32_t>(
      _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(ascii, w.end2), _mm_or_si128(w.lead3_back2, w.end4))));
  return w;
}

// The start of the sequence that e cuts, or e (well-formed bytes from the
// boundary p to e).
inline const uint8_t* last_boundary(const uint8_t* p, const uint8_t* e) {
  if (e - p >= 1 && e[-1] >= 0xC0) return e - 1;
  if (e - p >= 2 && e[-2] >= 0xE0) return e - 2;
  if (e - p >= 3 && e[-3] >= 0xF0) return e - 3;
  return e;
}

// Clean bytes before a bad sequence for the lossy decoder to take what
// follows as sparse damage; shorter runs mean dense damage, taken in blocks.
constexpr ptrdiff_t kResumeAfter = 32;

// Lossy decoding of sparse damage from the boundary cursor.p: 32 bytes a
// step, each validated and, when clean, decoded as one window. A step that
// holds an ill-formed byte gives the units of the sequences before the bad
// one (a window keeping only their lanes) and one U+FFFD for its maximal
// subpart, and the next step starts right after that; a step whose 3 bytes
// before are not the end of a sequence (after a substituted lead) reads a
// copy with zeros (ASCII) before it. Returns near the end of the range, or
// after four bad sequences in a row that each came less than kResumeAfter
// bytes after the one before (dense damage, which the blocks take).
template <typename Steps>
__attribute__((noinline)) void decode_sparse(const uint8_t* const in, const uint8_t* const end,
                                             DecodeCursor& cursor) {
  const uint8_t* j = cursor.p;
  uint16_t* out = cursor.out;
  alignas(32) uint8_t copy[64];
  const uint8_t* resumed = j;
  int close = 0;
  // At a boundary whose bytes before may not end a sequence.
  const auto starts_fresh = [in](const uint8_t* at) {
    return at - in < 3 || at[-1] >= 0xC0 || at[-2] >= 0xE0 || at[-3] >= 0xF0;
  };
  bool fresh = starts_fresh(j);
  bool cut = false;  // the last step was a window, which may end inside a sequence
  // A window's scratch (up to 8 units) is owned by the units of any 24
  // bytes that follow it (no sequence or maximal subpart takes more than 3
  // bytes a unit).
  while (end - j >= 32 + 24) {
    // ASCII ends a sequence the last window cut only as an error.
    if ((!cut || !starts_fresh(j)) && Steps::ascii32(j, out)) {
      j += 32;
      out += 32;
      fresh = false;
      cut = false;
      continue;
    }
    const uint8_t* src = j;
    if (fresh) {
      std::memset(copy, 0, 3);
      std::memcpy(copy + 3, j, 32);
      src = copy + 3;
    }
    const uint32_t failing = Steps::failing32(src);
    if (failing == 0) {
      out += Steps::window(src, out, ~0u);
      j += 32;
      fresh = false;
      cut = true;
      continue;
    }
    cut = false;
    // The bad sequence starts at b, before j when the last window cut it
    // (a 4-byte one cut after its third byte has given its high half).
    const uint8_t* const b = last_boundary(fresh ? j : j - 3, j + __builtin_ctz(failing));
    if (b > j) out += Steps::window(src, out, (1u << (b - j)) - 1);
    if (j - b == 3 && *b >= 0xF0) --out;
    *out++ = 0xFFFD;
    close = b - resumed < kResumeAfter ? close + 1 : 0;
    j = b + maximal_subpart(b, static_cast<int32_t>(end - b));
    resumed = j;
    fresh = starts_fresh(j);
    if (close == 4) break;
  }
  if (cut) {
    // Back to the lead of the sequence the last window cut (whatever
    // follows it).
    const uint8_t* const at = j;
    j = last_boundary(j - 3, j);
    if (at - j == 3 && *j >= 0xF0) --out;
  }
  cursor = {j, out};
}

// The decoders: ASCII runs widened 32 bytes at a time; other input in
// chunks that are validated first and then decoded window by window (each
// step runs only while enough clean bytes follow it to own its scratch;
// strict: the last few dozen bytes of a chunk go to the scalar span). The
// ill-formed sequence that ends the clean bytes goes to the scalar span
// (strict: it finds the error); lossy, after a clean run of kResumeAfter
// bytes the sparse loop above takes it and what follows, else the
// block loop substitutes.
template <bool kLossy, typename Steps>
int32_t decode_chunks(const uint8_t* in, int32_t len, uint16_t* const out_begin) {
  const uint8_t* const end = in + len;
  DecodeCursor cursor{in, out_begin};
  ptrdiff_t stretch = 32;
  while (cursor.p < end) {
    const uint8_t* p = cursor.p;
    uint16_t* out = cursor.out;
    while (end - p >= 32 && Steps::ascii32(p, out)) {
      p += 32;
      out += 32;
    }
    cursor = {p, out};
    // The chunk and window steps read the 3 bytes before p and take them as
    // the end of what came before: not so at the start of the range, nor
    // (lossy) after a lead that was substituted.
    if (end - p < 2 * kDecodeRoom || p - in < 3 || p[-1] >= 0xC0 || p[-2] >= 0xE0 || p[-3] >= 0xF0) {
      const uint8_t* const limit = end - p < 2 * kDecodeRoom ? end : p + 16;
      if constexpr (kLossy) {
        utf8_decode_lossy_span(limit, end, cursor);
      } else if (!utf8_decode_span(limit, end, cursor)) {
        return ~static_cast<int32_t>(cursor.p - in);
      }
      continue;
    }
    const uint8_t* const e = p + ((end - p < kChunk ? end - p : kChunk) & ~ptrdiff_t{31});
    const uint8_t* const bad = Steps::clean_until(p, e);
    // The well-formed bytes end at the start of the sequence `bad` cuts.
    const uint8_t* const b = last_boundary(p, bad);
    const uint8_t* j = p;
    // A step's scratch (up to 8 units) must be owned by units that follow.
    // Strict: a window runs only while 32 clean bytes follow it (at least
    // 10 units). Lossy: any 24 bytes left in the range give at least 8 units
    // (no sequence or maximal subpart takes more than 3 bytes a unit), so
    // the steps run up to b.
    const uint8_t* const stop = kLossy && end - b < 24 ? end - 24 : b;
    constexpr ptrdiff_t kAfter = kLossy ? 0 : 32;
    // Units the last window gave: a third of its bytes or fewer when 3-byte
    // sequences fill it, and only then is the 30-byte step tried.
    uint32_t last = Steps::kWindow;
    while (stop - j >= (kLossy ? 32 : 48)) {
      if (Steps::ascii32(j, out)) {
        j += 32;
        out += 32;
        last = Steps::kWindow;
        continue;
      }
      if (3 * last <= Steps::kWindow + 2) {
        if (const uint8_t* const next = Steps::three30(j, out)) {
          j = next;
          out += 10;
          continue;
        }
      }
      if (stop - j < kAfter + Steps::kWindow) break;
      last = Steps::window(j, out, ~0u);
      out += last;
      j += Steps::kWindow;
    }
    if constexpr (kLossy) {
      // The last bytes before b in windows that keep only their lanes.
      while (j < b && end - j >= 32 + 24) {
        const ptrdiff_t n = b - j < Steps::kWindow ? b - j : Steps::kWindow;
        out += Steps::window(j, out, n == Steps::kWindow ? ~0u : (1u << n) - 1);
        j += n;
      }
    }
    // Back to the lead of the sequence the last window cut (none when the
    // windows ended at b); a 4-byte one cut before its last byte has given
    // its high half already.
    if (j != b) {
      const uint8_t* const cut = j;
      while (j > p && (*j & 0xC0) == 0x80) --j;
      if (cut - j == 3 && *j >= 0xF0) --out;
    }
    cursor = {j, out};
    if constexpr (kLossy) {
      if (j != b) utf8_decode_lossy_span(b, end, cursor);
      if (bad != e && b - p >= kResumeAfter) {
        decode_sparse<Steps>(in, end, cursor);
        stretch = 32;
        continue;
      }
    } else {
      utf8_decode_span(b, end, cursor);
    }
    if (bad == e) {
      stretch = 32;
      continue;
    }
    // An ill-formed byte in the step at `bad`. Lossy input that keeps failing
    // is taken in longer stretches of blocks, which substitute without
    // validating ahead.
    if constexpr (kLossy) stretch = stretch < kChunk ? 2 * stretch : kChunk;
    const uint8_t* const past = end - bad > stretch ? bad + stretch : end;
    if (cursor.p >= past) continue;
    if constexpr (kLossy) {
      substitute_blocks<Steps>(past, end, cursor);
    } else if (!utf8_decode_span(past, end, cursor)) {
      return ~static_cast<int32_t>(cursor.p - in);
    }
  }
  return static_cast<int32_t>(cursor.out - out_begin);
}

}  // namespace

}  // namespace corvane
