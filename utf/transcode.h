// Internal: the transcoders as the run-time's own modules call them (the
// platform layer converts environment values and paths with them). Offsets
// and destinations start at the pointers given.
#pragma once

#include <cstdint>

namespace corvane::utf {

// UTF-16 units to UTF-8: bytes written, or ~offset of a lone surrogate.
// The destination needs room for 3 bytes per unit.
int32_t encode_utf8(const uint16_t* src, int32_t len, uint8_t* dst);

// UTF-8 bytes to UTF-16 with U+FFFD per maximal ill-formed subpart: units
// written (at most one per byte; nothing is stored beyond them).
int32_t decode_utf8_lossy(const uint8_t* src, int32_t len, uint16_t* dst);

// The number of units decode_utf8_lossy produces for the same bytes,
// found without storing them.
int64_t utf16_length_lossy(const uint8_t* src, int32_t len);

}  // namespace corvane::utf
