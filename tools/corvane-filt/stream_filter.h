// Stream mode of corvane-filt: copies standard input to standard output and
// replaces every _Q0 name found in the text with its readable form.
//
// A name is replaced when
//  - it begins with "_Q0" or "$_Q0" at a word start: the byte before it is
//    none, or not a letter, digit, "_", "$" or a byte above 127;
//  - the demangler reads a complete name there (what its grammar consumes,
//    within the line and at most kMaxTextName bytes);
//  - the name ends at a word end: the next byte is none, or not a letter,
//    digit, "_" or a byte above 127.
// Exactly the bytes of the name are replaced; everything after it (a ".cold"
// or "@plt" suffix, "+0x1c", a full stop) is copied as it is, so no byte of
// the input is ever lost. Everything else passes through unchanged, byte for
// byte: NUL bytes, invalid UTF-8, lines of any length.
//
// Memory is fixed (two static buffers); reads return whatever input is
// ready, and all output so far is written before every read, so each line
// comes out as soon as it has come in.
#pragma once

#include <cstddef>

namespace corvane::filt {

// The longest name, in bytes, that is replaced in text; longer ones pass
// through unchanged.
inline constexpr size_t kMaxTextName = 4096;

// Expects both streams in binary mode (set_binary_mode). Returns 0 at the
// end of input, 1 when reading or writing failed.
int filter_stream();

}  // namespace corvane::filt
