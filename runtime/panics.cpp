// The run-time's broken-contract reports (runtime/panics.h).
#include "runtime/panics.h"

#include <cstring>

#include "backtrace/panic.h"
#include "corvane.h"
#include "runtime/object.h"
#include "runtime/pool.h"
#include "runtime/sequence.h"

namespace corvane {

namespace {

// The name goes in twice: call() takes it for the trace, and text() prints it as the start of the
// message. The line is returned by value, so each report goes on chaining its own rule and values
// before fail() ends the run.
PanicLine for_call(const char* call) {
  PanicLine line;
  line.call(call).text(call).text(": ");
  return line;
}

}  // namespace

// `call` may name what the block is for instead of an exported call (the
// collector's blocks); the trace then starts at the program's outermost
// exported call.
void out_of_memory(uint64_t bytes, const char* call) {
  PanicLine line;
  // The 8 is the length of "corvane_"; a text such as "a block of the cycle collector" fails the
  // test and is only printed.
  if (std::strncmp(call, "corvane_", 8) == 0) line.call(call);
  line.text("out of memory: ");
  // Reading the failed size also resets it to 0, so it is read once and kept in region. A 24-byte
  // request that needed a new pool region reports kRegionBytes here, not 24.
  if (const size_t region = pool::take_failed_region(); region != 0) {
    line.text("a pool region of ").unsigned_number(region);
  } else {
    line.unsigned_number(bytes);
  }
  fail(line.text(" bytes for ").text(call));
}

void array_out_of_memory(const char* call, int32_t elem_size_shift, uint64_t len) {
  out_of_memory(array_block_size(elem_size_shift, len), call);
}

void block_size_overflow(const char* call, uint64_t count, uint64_t elem_size, uint64_t prefix) {
  // The factors are printed instead of their product, which does not fit: 2^61 elements of 8 bytes
  // make 2^64, which would wrap to 0.
  fail(for_call(call)
           .unsigned_number(count)
           .text(" x ")
           .unsigned_number(elem_size)
           .text(" bytes and ")
           .unsigned_number(prefix)
           .text(" header bytes pass 2^64 bytes"));
}

void negative_length(const char* call, int64_t len) {
  fail(for_call(call).text("length ").number(len).text(" is negative"));
}

void negative_part_count(const char* call, int32_t n) {
  fail(for_call(call).text("part count ").number(n).text(" is negative"));
}

void negative_element_size(const char* call, int64_t elem_size) {
  fail(for_call(call).text("element size ").number(elem_size).text(" is negative"));
}

void array_block_refused(const char* call, int32_t len, int32_t shift) {
  // negative_length does not return, so a bad length hides a bad shift: length -1 with shift 7
  // reports only the length.
  if (len < 0) negative_length(call, len);
  fail(for_call(call).text("element size shift ").number(shift).text(" is outside 0..3"));
}

void length_limit(const char* call, uint64_t total) {
  fail(for_call(call).text("total length ").unsigned_number(total).text(" passes 2147483647 units"));
}

void count_limit(const char* call, const void* obj, uint64_t adding) {
  // The count is read from the object now, so the object must still be readable and the new owners
  // not yet added.
  fail(for_call(call)
           .text("object ")
           .address(obj)
           .text(" has count ")
           .number(count_of(rc_word(obj)))
           .text(": ")
           .unsigned_number(adding)
           .text(" more would pass the limit ")
           .number(CORVANE_MAX_COUNT));
}

void range_outside(const char* call, const char* which, int32_t offset, int32_t len, uint32_t length) {
  fail(for_call(call)
           .text(which)
           .text(" range at ")
           .number(offset)
           .text(" of length ")
           .number(len)
           .text(" is outside an object of length ")
           .unsigned_number(length));
}

void substring_outside(int32_t start, int32_t end, uint32_t length) {
  PanicLine line = for_call("corvane_unsafe_string_substring");
  line.text("range ").number(start).text("..").number(end);
  // Order is tested first: 5..3 over length 4 "ends before it starts", while 2..9 is outside the
  // string. Whatever is not reversed is reported as outside, so the caller must already have found
  // the range bad.
  if (start > end) {
    line.text(" ends before it starts");
  } else {
    line.text(" is outside a string of length ").unsigned_number(length);
  }
  fail(line);
}

void external_size_limit(const char* call, uint32_t size) {
  // The limit is only wording here; the caller makes the test, so the two must change together.
  fail(for_call(call).text("size ").unsigned_number(size).text(" is 2^30 or more"));
}

void unknown_cycle_mode(int32_t mode) {
  fail(for_call("corvane_set_cycle_mode")
           .text("mode ")
           .number(mode)
           .text(" is neither CORVANE_CYCLES_RECORDED (0) nor CORVANE_CYCLES_COMPLETE (1)"));
}

void unknown_allocator_mode(int32_t mode) {
  fail(for_call("corvane_set_allocator")
           .text("mode ")
           .number(mode)
           .text(" is neither CORVANE_ALLOCATOR_SYSTEM (0) nor CORVANE_ALLOCATOR_POOL (1)"));
}

void allocator_chosen_late(int32_t mode, int32_t chosen) {
  fail(for_call("corvane_set_allocator")
           .text("mode ")
           .number(mode)
           .text(" asked for after corvane_allocator_init prepared mode ")
           .number(chosen));
}

void impossible_root_status(const void* root, int32_t rc, const char* phase) {
  // No call() is made, since no exported call is at hand to name. The cast shows the rc word's raw
  // bits even when it is negative, and phase must read on as the end of the sentence.
  fail(PanicLine()
           .text("cycle collection: impossible collector state: root ")
           .address(root)
           .text(" has status ")
           .text(cycle_status_names[status_of(rc)])
           .text(" (rc word ")
           .hex(static_cast<uint32_t>(rc))
           .text(") ")
           .text(phase));
}

}  // namespace corvane
