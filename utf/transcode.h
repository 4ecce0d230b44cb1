// Internal: the transcoders as the run-time's own modules call them (the
// platform layer converts environment values and paths with them, console
// output encodes lines with them). The only way into utf/ from outside it.
// Offsets and destinations start at the pointers given.
#pragma once

#include <cstdint>

namespace corvane::utf {

// UTF-16 units to UTF-8: bytes written, or ~offset of a lone surrogate.
// The destination needs room for 3 bytes per unit.
int32_t encode_utf8(const uint16_t* src, int32_t len, uint8_t* dst);

// The same into a buffer the caller owns up to `room_end` (at least 3 bytes
// per unit from dst): bytes after the result up to room_end may hold
// scratch, which lets short ranges take the vector steps too.
int32_t encode_utf8_within(const uint16_t* src, int32_t len, uint8_t* dst, const uint8_t* room_end);

// UTF-8 bytes to UTF-16 with U+FFFD per maximal ill-formed subpart: units
// written (at most one per byte; nothing is stored beyond them).
int32_t decode_utf8_lossy(const uint8_t* src, int32_t len, uint16_t* dst);

// The number of units decode_utf8_lossy produces for the same bytes,
// found without storing them.
int64_t utf16_length_lossy(const uint8_t* src, int32_t len);

}  // namespace corvane::utf
