// Unbuffered standard input and output for corvane-filt: reads return what
// is available (a line typed or piped arrives without waiting for a full
// buffer), writes go straight to the descriptor, both streams are binary.
#pragma once

#include <cstddef>

namespace corvane::filt {

// Puts standard output, and standard input unless it is a console, in binary
// mode (no newline translation).
void set_binary_mode();

// Reads up to `cap` bytes from standard input: the count read, 0 at the end
// of input, -1 on error.
long read_input(char* buffer, size_t cap);

// Writes all `n` bytes to standard output; false on error.
bool write_output(const char* bytes, size_t n);

// Writes a text to standard error, errors ignored.
void write_error(const char* text);

}  // namespace corvane::filt
