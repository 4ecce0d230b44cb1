// How a kernel set is chosen. `utf_active` starts at a table whose calls
// ask the processor (CPUID) for its best path, point `utf_active` at that
// set and forward to it; every later call goes straight to the set.
//
//   path     needs                                             kernels
//   AVX2     AVX2, BMI1, BMI2, POPCNT, LZCNT, YMM state saved   utf/avx2/
//            by the operating system
//   SSE2     any x86-64 processor                              utf/sse2/
//   scalar   anything else                                     utf/scalar/
//
// Several threads may make their first calls at once. Each then picks, and
// all store the same table, so the pointer is a relaxed atomic: no data
// race, no lock, and no guarded static or thread-local state that would
// need the C++ run-time. On x86-64 its loads and stores are plain moves.
#include "utf/kernels.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace corvane {

namespace {

const UtfKernels& kernels_of(UtfPath path) {
#if defined(__x86_64__)
  if (path == UtfPath::kAvx2) return utf_avx2_kernels;
  if (path == UtfPath::kSse2) return utf_sse2_kernels;
#endif
  (void)path;
  return utf_scalar_kernels;
}

// Selects the best set and returns it (the caller forwards to it, rather
// than reading the pointer again, which a forced path may have changed).
const UtfKernels& pick() {
  const UtfKernels& best = kernels_of(utf_best_path());
  utf_active.store(&best, std::memory_order_relaxed);
  return best;
}

int32_t decode_first(const uint8_t* in, int32_t len, uint16_t* out) { return pick().decode(in, len, out); }
int32_t decode_lossy_first(const uint8_t* in, int32_t len, uint16_t* out) {
  return pick().decode_lossy(in, len, out);
}
int64_t utf16_len_first(const uint8_t* in, int32_t len) { return pick().utf16_len(in, len); }
int32_t encode_first(const uint16_t* in, int32_t len, uint8_t* out) { return pick().encode(in, len, out); }
int64_t utf8_len_first(const uint16_t* in, int32_t len) { return pick().utf8_len(in, len); }
int32_t encode_roomy_first(const uint16_t* in, int32_t len, uint8_t* out, const uint8_t* room_end) {
  return pick().encode_roomy(in, len, out, room_end);
}

// Entries are positional, so their order must match the fields of UtfKernels and the scalar table
// below.
const UtfKernels kFirstCall = {decode_first, decode_lossy_first, utf16_len_first,
                               encode_first, utf8_len_first,     encode_roomy_first};

#if defined(__x86_64__)
// AVX2 needs the processor's AVX2 (and the BMI1/BMI2/POPCNT/LZCNT the
// kernels use) and an operating system that saves the YMM registers.
bool has_avx2() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool osxsave = (c & (1u << 27)) != 0;
  const bool avx = (c & (1u << 28)) != 0;
  const bool popcnt = (c & (1u << 23)) != 0;
  // This test must precede xgetbv, which raises an invalid-opcode fault when OSXSAVE is clear.
  if (!osxsave || !avx || !popcnt) return false;
  unsigned xcr0_lo = 0, xcr0_hi = 0;
  __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  // Both bits are required: a low word of 0x3 masks to 0x2 and is rejected.
  if ((xcr0_lo & 0x6) != 0x6) return false;  // XMM and YMM state enabled
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  const bool avx2 = (b & (1u << 5)) != 0;
  const bool bmi1 = (b & (1u << 3)) != 0;
  const bool bmi2 = (b & (1u << 8)) != 0;
  if (!avx2 || !bmi1 || !bmi2) return false;
  // LZCNT needs its own check: processors lacking it run the same encoding as BSR, giving wrong
  // counts instead of a fault.
  if (!__get_cpuid(0x80000001, &a, &b, &c, &d)) return false;
  return (c & (1u << 5)) != 0;  // LZCNT
}
#endif

}  // namespace

std::atomic<const UtfKernels*> utf_active{&kFirstCall};

UtfPath utf_best_path() {
#if defined(__x86_64__)
  return has_avx2() ? UtfPath::kAvx2 : UtfPath::kSse2;  // SSE2 is part of x86-64
#else
  return UtfPath::kScalar;
#endif
}

bool utf_use_path(UtfPath path) {
  if (static_cast<int32_t>(path) > static_cast<int32_t>(utf_best_path())) return false;
  utf_active.store(&kernels_of(path), std::memory_order_relaxed);
  return true;
}

UtfPath utf_current_path() {
  const UtfKernels* active = utf_active.load(std::memory_order_relaxed);
  if (active == &kFirstCall) active = &pick();
#if defined(__x86_64__)
  if (active == &utf_avx2_kernels) return UtfPath::kAvx2;
  if (active == &utf_sse2_kernels) return UtfPath::kSse2;
#endif
  return UtfPath::kScalar;
}

}  // namespace corvane
