// The doors of utf/: the five exported calls and the internal calls of
// utf/transcode.h. Argument rules live here; the work is done by the
// selected kernel set (utf/dispatch.cpp).
#include "utf/transcode.h"

#include "corvane.h"
#include "utf/kernels.h"
#include "utf/scalar/decode.h"

int64_t corvane_utf16_len_from_utf8(const uint8_t* src, int32_t start, int32_t len) {
  if (len <= 0) return 0;
  return corvane::utf_kernels().utf16_len(src + start, len);
}

int32_t corvane_utf8_decode_into_utf16(const uint8_t* src, int32_t start, int32_t len, uint16_t* dst,
                                       int32_t dst_start) {
  if (len <= 0) return 0;
  return corvane::utf_kernels().decode(src + start, len, dst + dst_start);
}

int32_t corvane_utf8_decode_lossy_into_utf16(const uint8_t* src, int32_t start, int32_t len, uint16_t* dst,
                                             int32_t dst_start) {
  if (len <= 0) return 0;
  return corvane::utf_kernels().decode_lossy(src + start, len, dst + dst_start);
}

int32_t corvane_utf8_encode_from_utf16(const uint16_t* src, int32_t start, int32_t len, uint8_t* dst,
                                       int32_t dst_start) {
  if (len <= 0) return 0;
  return corvane::utf_kernels().encode(src + start, len, dst + dst_start);
}

int64_t corvane_utf8_len_from_utf16(const uint16_t* src, int32_t start, int32_t len) {
  if (len <= 0) return 0;
  return corvane::utf_kernels().utf8_len(src + start, len);
}

int32_t corvane::utf::encode_utf8(const uint16_t* src, int32_t len, uint8_t* dst) {
  return corvane_utf8_encode_from_utf16(src, 0, len, dst, 0);
}

int32_t corvane::utf::encode_utf8_within(const uint16_t* src, int32_t len, uint8_t* dst,
                                         const uint8_t* room_end) {
  if (len <= 0) return 0;
  return utf_kernels().encode_roomy(src, len, dst, room_end);
}

int32_t corvane::utf::decode_utf8_lossy(const uint8_t* src, int32_t len, uint16_t* dst) {
  return corvane_utf8_decode_lossy_into_utf16(src, 0, len, dst, 0);
}

// The lossy decoder's units, sequence by sequence: a well-formed sequence
// gives one unit (two above U+FFFF), an ill-formed maximal subpart one U+FFFD.
int64_t corvane::utf::utf16_length_lossy(const uint8_t* src, int32_t len) {
  int64_t units = 0;
  int32_t i = 0;
  while (i < len) {
    uint32_t scalar;
    const int32_t n = utf8_decode_scalar_one(src + i, len - i, &scalar);
    if (n > 0) {
      units += scalar > 0xFFFF ? 2 : 1;
      i += n;
    } else {
      units += 1;
      i += maximal_subpart(src + i, len - i);
    }
  }
  return units;
}
