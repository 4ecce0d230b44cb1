// UTF-16 to UTF-8 encoding, on destinations sized exactly by the length
// function so that AddressSanitizer sees any byte stored beyond it.
//
// Properties:
//  - well-formed UTF-16 (every surrogate in a pair): the result is the
//    length function's count and strict decoding gives the units back;
//  - otherwise: the result is the complement of the first unpaired
//    surrogate's offset k, and the bytes written are exactly the encoding
//    of units [0, k).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "corvane.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool is_high(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Offset of the first surrogate that is not half of a pair, or n.
size_t first_unpaired(const std::vector<uint16_t>& u) {
  for (size_t k = 0; k < u.size(); ++k) {
    if (is_high(u[k]) && k + 1 < u.size() && is_low(u[k + 1])) {
      ++k;
    } else if (is_high(u[k]) || is_low(u[k])) {
      return k;
    }
  }
  return u.size();
}

std::vector<uint8_t> encode_exact(const std::vector<uint16_t>& units, int32_t* result) {
  const auto n = static_cast<int32_t>(units.size());
  const int64_t size = corvane_utf8_len_from_utf16(units.data(), 0, n);
  check(size >= 0 && size <= 3 * static_cast<int64_t>(units.size()));
  std::vector<uint8_t> out(static_cast<size_t>(size));
  *result = corvane_utf8_encode_from_utf16(units.data(), 0, n, out.data(), 0);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 17)) return 0;
  std::vector<uint16_t> units(size / 2);
  if (!units.empty()) std::memcpy(units.data(), data, 2 * units.size());
  const auto n = static_cast<int32_t>(units.size());

  int32_t r = 0;
  const std::vector<uint8_t> bytes = encode_exact(units, &r);
  const size_t bad = first_unpaired(units);
  if (bad == units.size()) {
    check(r == static_cast<int32_t>(bytes.size()));
    std::vector<uint16_t> back(bytes.size());  // one unit per byte at most
    const int32_t m = corvane_utf8_decode_into_utf16(bytes.data(), 0, r, back.data(), 0);
    check(m == n);
    check(std::equal(units.begin(), units.end(), back.begin()));
  } else {
    check(r == ~static_cast<int32_t>(bad));
    const std::vector<uint16_t> prefix(units.begin(), units.begin() + static_cast<long>(bad));
    int32_t prefix_r = 0;
    const std::vector<uint8_t> prefix_bytes = encode_exact(prefix, &prefix_r);
    check(prefix_r == static_cast<int32_t>(prefix_bytes.size()));
    check(prefix_bytes.size() <= bytes.size());
    check(std::equal(prefix_bytes.begin(), prefix_bytes.end(), bytes.begin()));
  }

  // The same units at a start offset, into a destination with guards.
  if (n >= 1) {
    const int32_t from = data[0] % n;
    std::vector<uint8_t> out(2 + 3 * static_cast<size_t>(n - from) + 2, 0xAA);
    const int32_t r2 = corvane_utf8_encode_from_utf16(units.data(), from, n - from, out.data(), 2);
    std::vector<uint16_t> tail(units.begin() + from, units.end());
    int32_t tail_r = 0;
    const std::vector<uint8_t> tail_bytes = encode_exact(tail, &tail_r);
    check(r2 == tail_r);
    check(out[0] == 0xAA && out[1] == 0xAA && out[out.size() - 2] == 0xAA && out[out.size() - 1] == 0xAA);
    if (r2 >= 0) check(std::equal(tail_bytes.begin(), tail_bytes.end(), out.begin() + 2));
  }
  return 0;
}
