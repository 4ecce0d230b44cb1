// The run-time's broken-contract reports: one cold, out-of-line function per
// rule. Each writes one line naming `call`, the exported call the program
// made (a rule broken deep inside, such as a count limit met during a blit,
// still names the blit), the rule and the values, then ends the run
// (backtrace/panic.h). A check passes the call's name as a constant, so
// only the cold branch that calls one of these ever loads it.
#pragma once

#include <cstdint>

#define CORVANE_COLD __attribute__((noinline, cold))

namespace corvane {

// "out of memory: <bytes> bytes for <call>": the allocator returned null.
// The one report of a failed allocation. The collector's root and
// deferred-stack blocks, which any call that records or collects may need,
// name "a block of the cycle collector" instead of a call. When the pool
// failed because the system refused it a region, the line says so instead:
// "out of memory: a pool region of <n> bytes for <call>".
[[noreturn]] CORVANE_COLD void out_of_memory(uint64_t bytes, const char* call);
// The same for an array block of len elements (runtime/sequence.h).
[[noreturn]] CORVANE_COLD void array_out_of_memory(const char* call, int32_t elem_size_shift, uint64_t len);
// A block of count elements of elem_size bytes plus prefix bytes passes 2^64.
[[noreturn]] CORVANE_COLD void block_size_overflow(const char* call, uint64_t count, uint64_t elem_size,
                                                   uint64_t prefix);
[[noreturn]] CORVANE_COLD void negative_length(const char* call, int64_t len);
[[noreturn]] CORVANE_COLD void negative_part_count(const char* call, int32_t n);
[[noreturn]] CORVANE_COLD void negative_element_size(const char* call, int64_t elem_size);
// A negative length or an element size shift outside 0-3.
[[noreturn]] CORVANE_COLD void array_block_refused(const char* call, int32_t len, int32_t shift);
// A string result of total units, beyond 2^31 - 1.
[[noreturn]] CORVANE_COLD void length_limit(const char* call, uint64_t total);
// obj's count plus `adding` owners passes CORVANE_MAX_COUNT.
[[noreturn]] CORVANE_COLD void count_limit(const char* call, const void* obj, uint64_t adding);
// [offset, offset + len) is not inside an object of `length` elements;
// `which` says which argument ("source", "destination").
[[noreturn]] CORVANE_COLD void range_outside(const char* call, const char* which, int32_t offset, int32_t len,
                                             uint32_t length);
// corvane_unsafe_string_substring's range start..end over a string of `length` units.
[[noreturn]] CORVANE_COLD void substring_outside(int32_t start, int32_t end, uint32_t length);
[[noreturn]] CORVANE_COLD void external_size_limit(const char* call, uint32_t size);
[[noreturn]] CORVANE_COLD void unknown_cycle_mode(int32_t mode);
[[noreturn]] CORVANE_COLD void unknown_allocator_mode(int32_t mode);
// corvane_set_allocator after corvane_allocator_init chose the allocator.
[[noreturn]] CORVANE_COLD void allocator_chosen_late(int32_t mode, int32_t chosen);
// A collector phase met a root in a status it cannot have there.
[[noreturn]] CORVANE_COLD void impossible_root_status(const void* root, int32_t rc, const char* phase);

}  // namespace corvane
