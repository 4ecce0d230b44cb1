// The doors of utf/: the five exported calls and the internal calls of
// utf/transcode.h. Argument rules live here; the work is done by the
// selected kernel set (utf/dispatch.cpp), except the lossy UTF-16 length,
// which utf/scalar/decode.cpp counts beside the decoder it follows.
#include "utf/transcode.h"

#include "corvane.h"
#include "utf/kernels.h"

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
