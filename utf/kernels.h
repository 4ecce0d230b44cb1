// Internal: the kernel table behind the exported UTF calls, the kernel sets
// (one per instruction-set path, each in its own directory: utf/scalar/,
// utf/sse2/, utf/avx2/) and the selected set (utf/dispatch.cpp says how it
// is chosen). Modules outside utf/ call utf/transcode.h instead.
//
// Every path gives exactly the results of the portable (scalar) path, which
// stays as the fallback for other processors and as the reference. The
// vector paths hand every stretch they cannot prove clean to the scalar
// spans (utf/scalar/spans.h).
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

#include <atomic>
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

// Constant-initialized tables of function addresses, one per kernel set.
extern const UtfKernels utf_scalar_kernels;  // NOLINT(bugprone-dynamic-static-initializers)
#if defined(__x86_64__)
extern const UtfKernels utf_sse2_kernels;  // NOLINT(bugprone-dynamic-static-initializers)
extern const UtfKernels utf_avx2_kernels;  // NOLINT(bugprone-dynamic-static-initializers)
#endif

// The selected set (utf/dispatch.cpp). Threads may make their first calls
// at once, so it is read and written as a relaxed atomic: a plain load and
// store on x86-64, no lock, no guard.
extern std::atomic<const UtfKernels*> utf_active;  // NOLINT(bugprone-dynamic-static-initializers)

inline const UtfKernels& utf_kernels() { return *utf_active.load(std::memory_order_relaxed); }

// The best path this processor runs.
UtfPath utf_best_path();

// Forces a path for tests and benchmarks. Returns false, changing nothing,
// when the processor lacks it.
bool utf_use_path(UtfPath path);

// The path in use (after picking it, if nothing was called yet).
UtfPath utf_current_path();

}  // namespace corvane
