// Definitional UTF-8 and UTF-16 references shared by the unit tests and the
// fuzz targets, written from the table of well-formed sequences and kept
// deliberately plain (no word tricks, no vectors), plus guarded buffers
// that let AddressSanitizer see any access outside a range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_TEST_ASAN 1
#endif
#if defined(CORVANE_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace corvane::testing {

// The well-formed byte sequences, one row per lead range: the ranges each
// following byte must lie in.
struct Utf8Form {
  uint8_t lead_lo, lead_hi;
  int len;
  uint8_t lo[3], hi[3];
};
inline constexpr Utf8Form kUtf8Forms[] = {
    {0x00, 0x7F, 1, {}, {}},
    {0xC2, 0xDF, 2, {0x80}, {0xBF}},
    {0xE0, 0xE0, 3, {0xA0, 0x80}, {0xBF, 0xBF}},
    {0xE1, 0xEC, 3, {0x80, 0x80}, {0xBF, 0xBF}},
    {0xED, 0xED, 3, {0x80, 0x80}, {0x9F, 0xBF}},
    {0xEE, 0xEF, 3, {0x80, 0x80}, {0xBF, 0xBF}},
    {0xF0, 0xF0, 4, {0x90, 0x80, 0x80}, {0xBF, 0xBF, 0xBF}},
    {0xF1, 0xF3, 4, {0x80, 0x80, 0x80}, {0xBF, 0xBF, 0xBF}},
    {0xF4, 0xF4, 4, {0x80, 0x80, 0x80}, {0x8F, 0xBF, 0xBF}},
};

struct Utf8Reference {
  std::vector<uint16_t> lossy;  // one U+FFFD per maximal subpart
  size_t first_bad = 0;         // offset of the first ill-formed sequence, or the size
  size_t units_before_bad = 0;  // units decoded before it (all of them if none)
  bool well_formed() const { return first_bad == size; }
  size_t size = 0;
};

// Byte by byte: a sequence is the longest prefix of some well-formed form;
// if it is complete it decodes, otherwise that prefix (at least one byte)
// is one maximal subpart and becomes one U+FFFD.
inline Utf8Reference reference_decode(const uint8_t* in, size_t size) {
  Utf8Reference r;
  r.size = size;
  r.first_bad = size;
  size_t pos = 0;
  while (pos < size) {
    const Utf8Form* form = nullptr;
    for (const Utf8Form& f : kUtf8Forms) {
      if (in[pos] >= f.lead_lo && in[pos] <= f.lead_hi) form = &f;
    }
    size_t matched = form == nullptr ? 0 : 1;
    while (form != nullptr && matched < static_cast<size_t>(form->len) && pos + matched < size &&
           in[pos + matched] >= form->lo[matched - 1] && in[pos + matched] <= form->hi[matched - 1]) {
      ++matched;
    }
    if (form == nullptr || matched < static_cast<size_t>(form->len)) {
      if (r.first_bad == size) {
        r.first_bad = pos;
        r.units_before_bad = r.lossy.size();
      }
      r.lossy.push_back(0xFFFD);
      pos += matched == 0 ? 1 : matched;
      continue;
    }
    uint32_t v = in[pos] & (form->len == 1 ? 0x7F : form->len == 2 ? 0x1F : form->len == 3 ? 0x0F : 0x07);
    for (int k = 1; k < form->len; ++k) v = (v << 6) | (in[pos + k] & 0x3F);
    if (v > 0xFFFF) {
      r.lossy.push_back(static_cast<uint16_t>(0xD800 + ((v - 0x10000) >> 10)));
      r.lossy.push_back(static_cast<uint16_t>(0xDC00 + ((v - 0x10000) & 0x3FF)));
    } else {
      r.lossy.push_back(static_cast<uint16_t>(v));
    }
    pos += static_cast<size_t>(form->len);
  }
  if (r.first_bad == size) r.units_before_bad = r.lossy.size();
  return r;
}

inline bool is_high_surrogate(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool is_low_surrogate(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

struct Utf16Reference {
  std::vector<uint8_t> bytes;  // the encoding of the units before the first lone surrogate
  size_t first_bad = 0;        // offset of that surrogate, or the count of units
  size_t length = 0;           // the sizing count: 1, 2 or 3 per unit, 2 per surrogate half
};

// Unit by unit from the encoding table.
inline Utf16Reference reference_encode(const uint16_t* u, size_t n) {
  Utf16Reference r;
  r.first_bad = n;
  for (size_t k = 0; k < n; ++k) r.length += u[k] < 0x80 ? 1 : u[k] < 0x800 || (u[k] >> 11) == 0x1B ? 2 : 3;
  for (size_t k = 0; k < n; ++k) {
    uint32_t v = u[k];
    if (is_high_surrogate(u[k]) && k + 1 < n && is_low_surrogate(u[k + 1])) {
      v = 0x10000 + ((v - 0xD800) << 10) + (u[k + 1] - 0xDC00u);
      ++k;
    } else if (is_high_surrogate(u[k]) || is_low_surrogate(u[k])) {
      r.first_bad = k;
      break;
    }
    if (v < 0x80) {
      r.bytes.push_back(static_cast<uint8_t>(v));
    } else if (v < 0x800) {
      r.bytes.push_back(static_cast<uint8_t>(0xC0 | (v >> 6)));
      r.bytes.push_back(static_cast<uint8_t>(0x80 | (v & 0x3F)));
    } else if (v < 0x10000) {
      r.bytes.push_back(static_cast<uint8_t>(0xE0 | (v >> 12)));
      r.bytes.push_back(static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F)));
      r.bytes.push_back(static_cast<uint8_t>(0x80 | (v & 0x3F)));
    } else {
      r.bytes.push_back(static_cast<uint8_t>(0xF0 | (v >> 18)));
      r.bytes.push_back(static_cast<uint8_t>(0x80 | ((v >> 12) & 0x3F)));
      r.bytes.push_back(static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F)));
      r.bytes.push_back(static_cast<uint8_t>(0x80 | (v & 0x3F)));
    }
  }
  return r;
}

// A heap block holding `count` elements at a chosen misalignment (0 to 63
// bytes past a 64-byte boundary), everything around them poisoned under
// AddressSanitizer, so that any access outside [data, data + count) is
// reported even when it stays inside the block. (AddressSanitizer tracks
// 8-byte granules by their addressable prefix: bytes before `data` in its
// own granule cannot be poisoned, so reads before the start are caught
// where the misalignment is a multiple of 8; callers vary it.)
template <typename T>
class Guarded {
 public:
  Guarded(const T* from, size_t count, size_t misalign = 0) : count_(count) {
    storage_.resize(kPad + misalign + sizeof(T) * count + kPad);
    auto base = reinterpret_cast<uintptr_t>(storage_.data());
    const size_t lead = (64 - base % 64) % 64 + misalign;
    data_ = reinterpret_cast<T*>(storage_.data() + lead);
    if (count != 0) std::memcpy(data_, from, sizeof(T) * count);
#if defined(CORVANE_TEST_ASAN)
    ASAN_POISON_MEMORY_REGION(storage_.data(), storage_.size());
    ASAN_UNPOISON_MEMORY_REGION(data_, sizeof(T) * count);
#endif
  }
  Guarded(size_t count, T fill, size_t misalign = 0)
      : Guarded(std::vector<T>(count, fill).data(), count, misalign) {}
  ~Guarded() {
#if defined(CORVANE_TEST_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(storage_.data(), storage_.size());
#endif
  }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T* data() { return data_; }
  size_t size() const { return count_; }
  std::vector<T> prefix(size_t n) const { return std::vector<T>(data_, data_ + n); }

 private:
  static constexpr size_t kPad = 128;
  std::vector<uint8_t> storage_;
  T* data_;
  size_t count_;
};

}  // namespace corvane::testing
