// The scalar kernel set and the choice of kernels: the first call through
// the starting set asks the processor (CPUID) for its best path, points
// the global dispatch pointer at it and forwards. A plain pointer, no
// guarded static: picking twice would give the same answer.
#include "utf/kernels.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace corvane {

namespace {

// Limit and end are both in + len, so one span call covers the whole input. Failure returns the
// complement of the byte offset, which is negative even at offset 0: an error at byte 0 gives -1,
// at byte 5 gives -6.
int32_t decode_scalar(const uint8_t* in, int32_t len, uint16_t* out) {
  DecodeCursor c{in, out};
  if (!corvane__utf8_decode_span(in + len, in + len, c)) return ~static_cast<int32_t>(c.p - in);
  return static_cast<int32_t>(c.out - out);
}

// No result to check: ill-formed input becomes U+FFFD, and the scalar ASCII policy has kDenseExit
// 0, so the span does not stop early on dense damage.
int32_t decode_lossy_scalar(const uint8_t* in, int32_t len, uint16_t* out) {
  DecodeCursor c{in, out};
  corvane__utf8_decode_lossy_span(in + len, in + len, c);
  return static_cast<int32_t>(c.out - out);
}

// On failure the complemented offset counts UTF-16 units, not bytes, and points at the unpaired
// surrogate.
int32_t encode_scalar(const uint16_t* in, int32_t len, uint8_t* out) {
  EncodeCursor c{in, out};
  if (!corvane__utf8_encode_span(in + len, in + len, c)) return ~static_cast<int32_t>(c.p - in);
  return static_cast<int32_t>(c.out - out);
}

// The room bound goes unused because encode_scalar stores nothing beyond what the input range can
// produce.
int32_t encode_roomy_scalar(const uint16_t* in, int32_t len, uint8_t* out, const uint8_t*) {
  return encode_scalar(in, len, out);
}

const UtfKernels& kernels_of(UtfPath path) {
#if defined(__x86_64__)
  if (path == UtfPath::kAvx2) return corvane__utf_avx2_kernels;
  if (path == UtfPath::kSse2) return corvane__utf_sse2_kernels;
#endif
  (void)path;
  return corvane__utf_scalar_kernels;
}

// The pointer must be replaced before a *_first function forwards through it; otherwise that
// function would call itself without end.
UtfPath pick() {
  const UtfPath path = corvane__utf_best_path();
  corvane__utf_active = &kernels_of(path);
  return path;
}

int32_t decode_first(const uint8_t* in, int32_t len, uint16_t* out) {
  pick();
  return corvane__utf_active->decode(in, len, out);
}
int32_t decode_lossy_first(const uint8_t* in, int32_t len, uint16_t* out) {
  pick();
  return corvane__utf_active->decode_lossy(in, len, out);
}
int64_t utf16_len_first(const uint8_t* in, int32_t len) {
  pick();
  return corvane__utf_active->utf16_len(in, len);
}
int32_t encode_first(const uint16_t* in, int32_t len, uint8_t* out) {
  pick();
  return corvane__utf_active->encode(in, len, out);
}
int64_t utf8_len_first(const uint16_t* in, int32_t len) {
  pick();
  return corvane__utf_active->utf8_len(in, len);
}

int32_t encode_roomy_first(const uint16_t* in, int32_t len, uint8_t* out, const uint8_t* room_end) {
  pick();
  return corvane__utf_active->encode_roomy(in, len, out, room_end);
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

const UtfKernels corvane__utf_scalar_kernels = {
    decode_scalar, decode_lossy_scalar,      corvane__utf16_len_scalar,
    encode_scalar, corvane__utf8_len_scalar, encode_roomy_scalar};

// Constant-initialised with an address, so calls made from other static constructors already find
// a usable table.
const UtfKernels* corvane__utf_active = &kFirstCall;

UtfPath corvane__utf_best_path() {
#if defined(__x86_64__)
  return has_avx2() ? UtfPath::kAvx2 : UtfPath::kSse2;  // SSE2 is part of x86-64
#else
  return UtfPath::kScalar;
#endif
}

// Relies on the enumerators' numeric order rising with capability. A refused path leaves the
// current selection untouched; an accepted one also replaces the starting set, so no automatic
// pick follows.
bool corvane__utf_use_path(UtfPath path) {
  if (static_cast<int32_t>(path) > static_cast<int32_t>(corvane__utf_best_path())) return false;
  corvane__utf_active = &kernels_of(path);
  return true;
}

// Before any selection this makes one, so the answer names the kernels later calls will use.
// Afterwards the path is recognised by the table's address.
UtfPath corvane__utf_current_path() {
  if (corvane__utf_active == &kFirstCall) return pick();
#if defined(__x86_64__)
  if (corvane__utf_active == &corvane__utf_avx2_kernels) return UtfPath::kAvx2;
  if (corvane__utf_active == &corvane__utf_sse2_kernels) return UtfPath::kSse2;
#endif
  return UtfPath::kScalar;
}

}  // namespace corvane
