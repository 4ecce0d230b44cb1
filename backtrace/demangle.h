// The _Q0 symbol demangler: turns a mangled name back into the readable
// form that backtraces show ("_Q0FPB7printlnGsE" reads
// "@corvanelang/core/builtin.println[String]").
//
// Internal to the run-time and its tools; nothing here is exported through
// corvane.h. Results come from host::malloc/realloc and go back with
// host::free. Both entry points are reentrant: a call keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane {

// Deepest nesting of type codes a name may use ("AAAA...i" counts one level
// per code); deeper names have no readable form. It bounds the stack a
// decode needs (one level costs about 150 bytes in an optimised build, so
// about 10 KiB in all), which matters because the backtrace printer may run
// on a small signal stack. Real names nest a handful of levels.
inline constexpr uint32_t kCvnMaxTypeDepth = 64;

// Readable form of the NUL-terminated `name`, or null when it has none: not
// in the scheme, malformed, followed by a character other than NUL, "@", "."
// or "$", or decoding to nothing. Never contains a NUL byte: a byte 0 that
// an escape decodes to is shown as the four characters "\x00".
char* cvn_demangle_symbol(const char* name);

// For scanners of running text: decodes the name that begins at text[0]
// (optional "$", "_Q0", tag, body) within text[0, size), which ends early at
// the first NUL byte. On success stores in *consumed how many bytes the name
// took and returns its readable form; what follows the name is not looked
// at. Null (and *consumed untouched) when no complete name begins there.
char* cvn_demangle_prefix(const char* text, size_t size, size_t* consumed);

}  // namespace corvane
