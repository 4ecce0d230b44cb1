// Internal: the single-scalar UTF-8 decoder the two exported decoders share.
#pragma once

#include <cstdint>

namespace corvane {

// Decodes one scalar from the `avail` bytes at `p` (avail >= 1), looking at
// no byte beyond them. Returns the sequence length (1 to 4) and stores the
// scalar, or returns -1 and stores nothing when the bytes do not start a
// well-formed sequence (including one cut short by the end of the range).
int32_t utf8_decode_scalar_one(const uint8_t* p, int32_t avail, uint32_t* scalar);

}  // namespace corvane
