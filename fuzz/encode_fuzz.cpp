// UTF-16 to UTF-8 encoding with every kernel path (scalar, SSE2, AVX2, as
// far as the processor has them) against the unit-by-unit reference of
// tests/support/utf_reference.h, on units placed at the alignment the
// input's first byte picks, inside guarded blocks, into destinations sized
// exactly by the length function, so that AddressSanitizer sees any unit
// read or byte stored outside.
//
// Properties, on every path:
//  - the length function gives the reference's count;
//  - well-formed UTF-16 (every surrogate in a pair): the result is that
//    count, the bytes are the reference's, and strict decoding gives the
//    units back;
//  - otherwise: the result is the complement of the first unpaired
//    surrogate's offset k, and the bytes written first are exactly the
//    encoding of units [0, k);
//  - the units from a start offset, into a destination with guards, give
//    what the reference gives for them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "corvane.h"
#include "tests/support/utf_reference.h"
#include "utf/kernels.h"

namespace {

using corvane::testing::Guarded;

void check(bool ok) {
  if (!ok) std::abort();
}

void check_path(const std::vector<uint16_t>& units, size_t misalign, int32_t from,
                const corvane::testing::Utf16Reference& ref,
                const corvane::testing::Utf16Reference& tail_ref) {
  const auto n = static_cast<int32_t>(units.size());
  Guarded<uint16_t> in(units.data(), units.size(), misalign);
  const int64_t size = corvane_utf8_len_from_utf16(in.data(), 0, n);
  check(size == static_cast<int64_t>(ref.length));
  Guarded<uint8_t> out(static_cast<size_t>(size), 0);
  const int32_t r = corvane_utf8_encode_from_utf16(in.data(), 0, n, out.data(), 0);
  if (ref.first_bad == units.size()) {
    check(r == size);
    check(out.prefix(ref.bytes.size()) == ref.bytes);
    Guarded<uint16_t> back(static_cast<size_t>(n), 0);  // one unit per byte at most, n units exactly
    check(corvane_utf8_decode_into_utf16(out.data(), 0, r, back.data(), 0) == n);
    check(back.prefix(units.size()) == units);
  } else {
    check(r == ~static_cast<int32_t>(ref.first_bad));
    check(ref.bytes.size() <= out.size());
    check(out.prefix(ref.bytes.size()) == ref.bytes);
  }

  if (n >= 1) {
    // The stream output's entry, into exactly three bytes per unit.
    Guarded<uint8_t> buffer(3 * units.size(), 0);
    check(corvane::utf_kernels().encode_roomy(in.data(), n, buffer.data(), buffer.data() + buffer.size()) ==
          (ref.first_bad == units.size() ? static_cast<int32_t>(ref.bytes.size())
                                         : ~static_cast<int32_t>(ref.first_bad)));
    check(buffer.prefix(ref.bytes.size()) == ref.bytes);

    std::vector<uint8_t> guarded(2 + 3 * static_cast<size_t>(n - from) + 2, 0xAA);
    const int32_t r2 = corvane_utf8_encode_from_utf16(in.data(), from, n - from, guarded.data(), 2);
    const bool ok = tail_ref.first_bad == static_cast<size_t>(n - from);
    check(r2 ==
          (ok ? static_cast<int32_t>(tail_ref.bytes.size()) : ~static_cast<int32_t>(tail_ref.first_bad)));
    check(guarded[0] == 0xAA && guarded[1] == 0xAA && guarded[guarded.size() - 2] == 0xAA &&
          guarded[guarded.size() - 1] == 0xAA);
    check(std::equal(tail_ref.bytes.begin(), tail_ref.bytes.end(), guarded.begin() + 2));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 17)) return 0;
  std::vector<uint16_t> units(size / 2);
  if (!units.empty()) std::memcpy(units.data(), data, 2 * units.size());
  const size_t misalign = size == 0 ? 0 : 2 * (data[0] % 32);
  const int32_t from = units.empty() ? 0 : data[0] % static_cast<int32_t>(units.size());
  const corvane::testing::Utf16Reference ref = corvane::testing::reference_encode(units.data(), units.size());
  const corvane::testing::Utf16Reference tail_ref =
      corvane::testing::reference_encode(units.data() + from, units.size() - static_cast<size_t>(from));
  for (corvane::UtfPath path :
       {corvane::UtfPath::kScalar, corvane::UtfPath::kSse2, corvane::UtfPath::kAvx2}) {
    if (!corvane::utf_use_path(path)) continue;
    check_path(units, misalign, from, ref, tail_ref);
  }
  corvane::utf_use_path(corvane::utf_best_path());
  return 0;
}
