// Internal: the transcoding kernels behind the five exported UTF calls, one
// set per instruction-set path, and the dispatch pointer that selects one.
//
// Every path gives exactly the results of the portable (scalar) path, which
// stays as the fallback for other processors and as the reference. The
// vector paths hand every stretch they cannot prove clean (ill-formed bytes,
// lone surrogates, the last few elements of a range) to the scalar spans
// declared here, so errors, substitutions and offsets come from one place.
//
// Memory contract, the same on every path:
//  - nothing is read outside [start, start + len);
//  - the strict decoder stores no unit beyond the units before the first
//    ill-formed sequence (all of them on success);
//  - the lossy decoder stores no unit beyond the count it returns;
//  - the encoder stores no byte beyond the count its length function gives
//    for the whole range (exactly the result on success; on a lone
//    surrogate, bytes after the ones before it may hold scratch values, but
//    only within the bytes the following units would take).
// No scratch byte is used beyond those bounds.
#pragma once

#include <cstdint>

namespace corvane {

enum class UtfPath : int32_t { kScalar = 0, kSse2 = 1, kAvx2 = 2 };

// Ranges are given as (first element, length >= 1); results as exported.
struct UtfKernels {
  int32_t (*decode)(const uint8_t* in, int32_t len, uint16_t* out);
  int32_t (*decode_lossy)(const uint8_t* in, int32_t len, uint16_t* out);
  int64_t (*utf16_len)(const uint8_t* in, int32_t len);
  int32_t (*encode)(const uint16_t* in, int32_t len, uint8_t* out);
  int64_t (*utf8_len)(const uint16_t* in, int32_t len);
  // The encoder into a buffer the caller owns up to `room_end` (at least
  // 3 * len bytes from out): vector steps may then leave scratch up to
  // room_end, which lets short ranges take them too. Same results.
  int32_t (*encode_roomy)(const uint16_t* in, int32_t len, uint8_t* out, const uint8_t* room_end);
};

// Constant-initialized tables of function addresses (utf/*.cpp).
extern const UtfKernels corvane__utf_scalar_kernels;  // NOLINT(bugprone-dynamic-static-initializers)
#if defined(__x86_64__)
extern const UtfKernels corvane__utf_sse2_kernels;  // NOLINT(bugprone-dynamic-static-initializers)
extern const UtfKernels corvane__utf_avx2_kernels;  // NOLINT(bugprone-dynamic-static-initializers)
#endif

// The kernels in use. Starts at a set whose calls first pick the best path
// the processor offers (CPUID) and then forward; plain global, no guard.
extern const UtfKernels* corvane__utf_active;  // NOLINT(bugprone-dynamic-static-initializers)

// The best path this processor runs.
UtfPath corvane__utf_best_path();

// Forces a path for tests and benchmarks. Returns false, changing nothing,
// when the processor lacks it.
bool corvane__utf_use_path(UtfPath path);

// The path in use (after picking it, if nothing was called yet).
UtfPath corvane__utf_current_path();

// ---- scalar spans the vector paths fall back to ------------------------------

// Decodes from c.p (a sequence boundary) until the first sequence boundary
// at or after `limit` (limit <= end), never reading at or past `end`.
// Strict: returns false with c.p at the first ill-formed sequence (the units
// before it stored). Lossy: substitutes and always returns true.
struct DecodeCursor {
  const uint8_t* p;
  uint16_t* out;
};
bool corvane__utf8_decode_span(const uint8_t* limit, const uint8_t* end, DecodeCursor& c);
void corvane__utf8_decode_lossy_span(const uint8_t* limit, const uint8_t* end, DecodeCursor& c);

// Encodes from c.p (not the low half of a pair) until the first unit
// boundary at or after `limit`; returns false with c.p at a lone surrogate.
struct EncodeCursor {
  const uint16_t* p;
  uint8_t* out;
};
bool corvane__utf8_encode_span(const uint16_t* limit, const uint16_t* end, EncodeCursor& c);

// The scalar length functions, for the tails of the vector ones.
int64_t corvane__utf16_len_scalar(const uint8_t* in, int32_t len);
int64_t corvane__utf8_len_scalar(const uint16_t* in, int32_t len);

}  // namespace corvane
