// UTF-8 decoding: the strict and the lossy decoder against each other and
// against a byte-by-byte reference, on destinations sized exactly so that
// AddressSanitizer sees any unit stored beyond what the input produces.
//
// Properties:
//  - lossy: the reference's output (one U+FFFD per maximal subpart), at most
//    one unit per byte, stored without touching anything past it;
//  - strict on well-formed input: the lossy output, sized exactly by the
//    length function;
//  - strict on ill-formed input: fails at offset k where the lossy decoder
//    first substitutes, having written exactly the units of bytes [0, k),
//    and never more units than the length function counts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "corvane.h"
#include "utf/decode.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Form {
  uint8_t lead_lo, lead_hi;
  int len;
  uint8_t lo[3], hi[3];
};
constexpr Form kForms[] = {
    {0xC2, 0xDF, 2, {0x80}, {0xBF}},
    {0xE0, 0xE0, 3, {0xA0, 0x80}, {0xBF, 0xBF}},
    {0xE1, 0xEC, 3, {0x80, 0x80}, {0xBF, 0xBF}},
    {0xED, 0xED, 3, {0x80, 0x80}, {0x9F, 0xBF}},
    {0xEE, 0xEF, 3, {0x80, 0x80}, {0xBF, 0xBF}},
    {0xF0, 0xF0, 4, {0x90, 0x80, 0x80}, {0xBF, 0xBF, 0xBF}},
    {0xF1, 0xF3, 4, {0x80, 0x80, 0x80}, {0xBF, 0xBF, 0xBF}},
    {0xF4, 0xF4, 4, {0x80, 0x80, 0x80}, {0x8F, 0xBF, 0xBF}},
};

// Lossy reference; `first_bad` receives the offset of the first ill-formed
// sequence (or size) and `units_before` the units decoded before it.
std::vector<uint16_t> reference(const uint8_t* in, size_t size, size_t* first_bad, size_t* units_before) {
  std::vector<uint16_t> out;
  *first_bad = size;
  for (size_t pos = 0; pos < size;) {
    if (in[pos] < 0x80) {
      out.push_back(in[pos++]);
      continue;
    }
    const Form* form = nullptr;
    for (const Form& f : kForms) {
      if (in[pos] >= f.lead_lo && in[pos] <= f.lead_hi) form = &f;
    }
    size_t matched = 1;
    while (form != nullptr && matched < static_cast<size_t>(form->len) && pos + matched < size &&
           in[pos + matched] >= form->lo[matched - 1] && in[pos + matched] <= form->hi[matched - 1]) {
      ++matched;
    }
    if (form == nullptr || matched < static_cast<size_t>(form->len)) {
      if (*first_bad == size) {
        *first_bad = pos;
        *units_before = out.size();
      }
      out.push_back(0xFFFD);
      pos += matched;
      continue;
    }
    uint32_t v = in[pos] & (form->len == 2 ? 0x1F : form->len == 3 ? 0x0F : 0x07);
    for (int k = 1; k < form->len; ++k) v = (v << 6) | (in[pos + k] & 0x3F);
    if (v > 0xFFFF) {
      out.push_back(static_cast<uint16_t>(0xD800 + ((v - 0x10000) >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + ((v - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(v));
    }
    pos += static_cast<size_t>(form->len);
  }
  if (*first_bad == size) *units_before = out.size();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  const auto len = static_cast<int32_t>(size);
  const std::vector<uint8_t> in(data, data + size);  // exactly sized

  size_t first_bad = 0, units_before = 0;
  const std::vector<uint16_t> expect = reference(in.data(), size, &first_bad, &units_before);

  // Lossy: at most one unit per byte, into a destination of exactly the
  // reference's length (stores ahead of the position must stay inside it).
  check(expect.size() <= size);
  std::vector<uint16_t> lossy(expect.size());
  const int32_t lossy_n = corvane_utf8_decode_lossy_into_utf16(in.data(), 0, len, lossy.data(), 0);
  check(lossy_n == static_cast<int32_t>(expect.size()));
  check(lossy == expect);

  // Strict, into exactly the length function's count.
  const int64_t counted = corvane_utf16_len_from_utf8(in.data(), 0, len);
  check(counted >= 0 && counted <= 2 * static_cast<int64_t>(size));
  std::vector<uint16_t> strict(static_cast<size_t>(counted));
  const int32_t strict_n = corvane_utf8_decode_into_utf16(in.data(), 0, len, strict.data(), 0);
  if (first_bad == size) {
    check(strict_n == lossy_n && strict_n == counted);
    check(std::vector<uint16_t>(strict.begin(), strict.begin() + strict_n) == lossy);
  } else {
    check(strict_n == ~static_cast<int32_t>(first_bad));
    check(units_before <= static_cast<size_t>(counted));
    for (size_t k = 0; k < units_before; ++k) check(strict[k] == lossy[k]);
    check(lossy[units_before] == 0xFFFD);
    uint32_t scalar = 0;
    check(corvane::utf8_decode_scalar_one(in.data() + first_bad, static_cast<int32_t>(size - first_bad),
                                          &scalar) == -1);
  }

  // A sub-range at both start offsets decodes as that range on its own.
  if (size >= 2) {
    const size_t from = data[0] % size;
    const size_t to = from + (data[size - 1] % (size - from + 1));
    const std::vector<uint8_t> piece(data + from, data + to);
    size_t piece_bad = 0, piece_before = 0;
    const std::vector<uint16_t> piece_expect =
        reference(piece.data(), piece.size(), &piece_bad, &piece_before);
    std::vector<uint16_t> out(3 + piece.size() + 3, 0xAAAA);
    const int32_t n = corvane_utf8_decode_lossy_into_utf16(in.data(), static_cast<int32_t>(from),
                                                           static_cast<int32_t>(to - from), out.data(), 3);
    check(n == static_cast<int32_t>(piece_expect.size()));
    check(std::vector<uint16_t>(out.begin() + 3, out.begin() + 3 + n) == piece_expect);
    check(out[2] == 0xAAAA && out[static_cast<size_t>(3 + n)] == 0xAAAA);
  }
  return 0;
}
