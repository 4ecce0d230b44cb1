// UTF-8 decoding: the strict and the lossy decoder of every kernel path
// (scalar, SSE2, AVX2, as far as the processor has them) against the
// byte-by-byte reference of tests/support/utf_reference.h, on inputs
// placed at the alignment the input's first byte picks, inside guarded
// blocks and into destinations sized exactly, so that AddressSanitizer sees
// any byte read or unit stored outside what the input produces.
//
// Properties, on every path:
//  - lossy: the reference's output (one U+FFFD per maximal subpart), at most
//    one unit per byte;
//  - strict on well-formed input: the lossy output, sized exactly by the
//    length function (the same count on every path);
//  - strict on ill-formed input: fails at offset k where the lossy decoder
//    first substitutes, having written exactly the units of bytes [0, k),
//    into a destination of exactly those units;
//  - a sub-range at start offsets decodes as that range on its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "corvane.h"
#include "tests/support/utf_reference.h"
#include "utf/kernels.h"
#include "utf/scalar/decode.h"

namespace {

using corvane::testing::Guarded;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_path(const uint8_t* data, size_t size, const corvane::testing::Utf8Reference& ref) {
  const auto len = static_cast<int32_t>(size);
  const size_t misalign = size == 0 ? 0 : data[0] % 64;
  Guarded<uint8_t> in(data, size, misalign);

  Guarded<uint16_t> lossy(ref.lossy.size(), 0);
  const int32_t lossy_n = corvane_utf8_decode_lossy_into_utf16(in.data(), 0, len, lossy.data(), 0);
  check(lossy_n == static_cast<int32_t>(ref.lossy.size()));
  check(lossy.prefix(ref.lossy.size()) == ref.lossy);

  const int64_t counted = corvane_utf16_len_from_utf8(in.data(), 0, len);
  check(counted >= 0 && counted <= 2 * static_cast<int64_t>(size));
  if (ref.well_formed()) {
    check(counted == static_cast<int64_t>(ref.lossy.size()));
    Guarded<uint16_t> strict(static_cast<size_t>(counted), 0);
    check(corvane_utf8_decode_into_utf16(in.data(), 0, len, strict.data(), 0) == lossy_n);
    check(strict.prefix(ref.lossy.size()) == ref.lossy);
  } else {
    check(ref.units_before_bad <= static_cast<size_t>(counted));
    Guarded<uint16_t> strict(ref.units_before_bad, 0);
    check(corvane_utf8_decode_into_utf16(in.data(), 0, len, strict.data(), 0) ==
          ~static_cast<int32_t>(ref.first_bad));
    for (size_t k = 0; k < ref.units_before_bad; ++k) check(strict.data()[k] == ref.lossy[k]);
    check(ref.lossy[ref.units_before_bad] == 0xFFFD);
    uint32_t scalar = 0;
    check(corvane::utf8_decode_scalar_one(in.data() + ref.first_bad,
                                          static_cast<int32_t>(size - ref.first_bad), &scalar) == -1);
  }

  // A sub-range at both start offsets decodes as that range on its own.
  if (size >= 2) {
    const size_t from = data[0] % size;
    const size_t to = from + (data[size - 1] % (size - from + 1));
    const corvane::testing::Utf8Reference piece = corvane::testing::reference_decode(data + from, to - from);
    std::vector<uint16_t> out(3 + (to - from) + 3, 0xAAAA);
    const int32_t n = corvane_utf8_decode_lossy_into_utf16(in.data(), static_cast<int32_t>(from),
                                                           static_cast<int32_t>(to - from), out.data(), 3);
    check(n == static_cast<int32_t>(piece.lossy.size()));
    check(std::vector<uint16_t>(out.begin() + 3, out.begin() + 3 + n) == piece.lossy);
    check(out[2] == 0xAAAA && out[3 + static_cast<size_t>(n)] == 0xAAAA);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  const corvane::testing::Utf8Reference ref = corvane::testing::reference_decode(data, size);
  check(ref.lossy.size() <= size);
  for (corvane::UtfPath path :
       {corvane::UtfPath::kScalar, corvane::UtfPath::kSse2, corvane::UtfPath::kAvx2}) {
    if (!corvane::utf_use_path(path)) continue;
    check_path(data, size, ref);
  }
  corvane::utf_use_path(corvane::utf_best_path());
  return 0;
}
