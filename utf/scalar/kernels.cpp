// The scalar kernel set: each kernel is one scalar span over the whole
// range. It is the path of processors without a vector path and the
// reference the vector paths are tested against.
#include "utf/kernels.h"
#include "utf/scalar/spans.h"

namespace corvane {

namespace {

int32_t decode_scalar(const uint8_t* in, int32_t len, uint16_t* out) {
  DecodeCursor c{in, out};
  if (!utf8_decode_span(in + len, in + len, c)) return ~static_cast<int32_t>(c.p - in);
  return static_cast<int32_t>(c.out - out);
}

int32_t decode_lossy_scalar(const uint8_t* in, int32_t len, uint16_t* out) {
  DecodeCursor c{in, out};
  utf8_decode_lossy_span(in + len, in + len, c);
  return static_cast<int32_t>(c.out - out);
}

int32_t encode_scalar(const uint16_t* in, int32_t len, uint8_t* out) {
  EncodeCursor c{in, out};
  if (!utf8_encode_span(in + len, in + len, c)) return ~static_cast<int32_t>(c.p - in);
  return static_cast<int32_t>(c.out - out);
}

int32_t encode_roomy_scalar(const uint16_t* in, int32_t len, uint8_t* out, const uint8_t*) {
  return encode_scalar(in, len, out);
}

}  // namespace

const UtfKernels utf_scalar_kernels = {decode_scalar, decode_lossy_scalar, utf16_len_scalar,
                                       encode_scalar, utf8_len_scalar,     encode_roomy_scalar};

}  // namespace corvane
