// The scalar spans and length functions: the scalar kernel set is built
// from them, and the vector kernel sets hand them every stretch they cannot
// prove clean (ill-formed bytes, lone surrogates, the last few elements of
// a range), so errors, substitutions and offsets come from one place.
#pragma once

#include <cstdint>

namespace corvane {

// Decodes from c.p (a sequence boundary) until the first sequence boundary
// at or after `limit` (limit <= end), never reading at or past `end`.
// Strict: returns false with c.p at the first ill-formed sequence (the units
// before it stored). Lossy: substitutes and always returns true.
struct DecodeCursor {
  const uint8_t* p;
  uint16_t* out;
};
bool utf8_decode_span(const uint8_t* limit, const uint8_t* end, DecodeCursor& c);
void utf8_decode_lossy_span(const uint8_t* limit, const uint8_t* end, DecodeCursor& c);

// Encodes from c.p (not the low half of a pair) until the first unit
// boundary at or after `limit`; returns false with c.p at a lone surrogate.
struct EncodeCursor {
  const uint16_t* p;
  uint8_t* out;
};
bool utf8_encode_span(const uint16_t* limit, const uint16_t* end, EncodeCursor& c);

// The scalar length functions, for the tails of the vector ones.
int64_t utf16_len_scalar(const uint8_t* in, int32_t len);
int64_t utf8_len_scalar(const uint16_t* in, int32_t len);

}  // namespace corvane
