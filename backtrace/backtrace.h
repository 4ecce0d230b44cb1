// The backtrace printer's internal entry, for the library's own diagnostics.
#pragma once

#include <cstdint>

namespace corvane {

// Prints the calling stack as corvane_print_backtrace does, starting at the
// program's frame. library_frames is how many library functions stand
// between the program's call and this call, the exported function the
// program called included (1 when that function calls this one directly);
// every function counted must keep its frame (not inlined, no tail call).
// program_return, when known, is the exported function's own return
// address (__builtin_return_address(0) there): the trace then starts at the
// frame that returns to it, however many library frames the unwinder saw,
// and shows at least that frame when the unwinder cannot pass the library.
// Prints nothing while a trace is being printed (a panic raised inside a
// trace ends the process without a second one) and nothing when the
// program's run-time prints its own trace at abort (TinyCC's -bt).
void cvn_print_backtrace(uint32_t library_frames, const void* program_return);

// The trace of a library panic, printed after its line. The library's
// frames above the failing check are many and depend on inlining, so the
// trace starts after the frame of call, the exported call the program made,
// when a symbol table names that frame among the innermost ones; otherwise
// (no name for it, or a call without a name) it starts at the failing
// function's caller and shows the library's frames too.
void cvn_print_panic_backtrace(const char* call);

}  // namespace corvane
