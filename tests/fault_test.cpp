// Fault injection through the platform layer: whichever allocation fails,
// the run ends through corvane_panic (abort) and never writes through null.
#include <gtest/gtest.h>

#include "corvane.h"
#include "tests/support/fake_host.h"
#include "tests/support/panic.h"

using corvane::testing::CountingAllocator;
using corvane::testing::FakeConsole;
using corvane::testing::StreamCapture;

namespace {

// How many allocations a full demo run makes, counted once.
size_t demo_allocations() {
  FakeConsole console;
  console.set_console(corvane::host::kStdOutputHandle, false);
  StreamCapture capture;
  CountingAllocator counter;
  corvane_init();
  // The demo must run to its end here with no failure scripted, because the number of allocations
  // it makes is the upper bound of the fault loop.
  corvane_main();
  // Read while the counter is still in scope, so a block the demo forgets fails the test before
  // any fault is injected.
  EXPECT_EQ(counter.live(), 0u);
  return counter.allocations();
}

// First counts the allocations of an undisturbed run, then repeats the run once per allocation
// with the k-th one failing. Each run has its own child process, so the state left by one panic
// cannot reach the next.
TEST(FaultInjectionDeathTest, EveryAllocationOfTheDemoRunEndsInPanicWhenItFails) {
  // The threadsafe style starts the test binary again for each death test, so every child also
  // repeats the counting run before it reaches its own statement.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const size_t n = demo_allocations();
  // Pins the count. A change in how often the demo or the runtime allocates shows up here, and the
  // assertion stops the test before the loop works with an unexpected bound.
  ASSERT_EQ(n, 24u);
  // Allocations are numbered from 1, so k runs from 1 through n: 1 fails the very first, 24 the
  // last.
  for (size_t k = 1; k <= n; ++k) {
    SCOPED_TRACE(k);
    EXPECT_PANIC({
      FakeConsole console;
      console.set_console(corvane::host::kStdOutputHandle, false);
      StreamCapture capture;
      CountingAllocator counter;
      counter.fail_allocation(k);
      corvane_init();
      corvane_main();
    });
  }
}

// Only supplies a function pointer for the external object entry. That entry's allocation is the
// one that fails, so there is no object to finalize.
void finalizer(void*) {}

// One allocating entry point with fixed arguments. Since run is a plain function pointer, its
// lambdas cannot capture; their inputs are literals or statics.
struct Maker {
  const char* name;
  void (*run)();
};

CORVANE_STATIC_STRING(lit_ab, 2, 0x61, 0x62);

// An entry belongs here only if its first allocation is made with these arguments, because the
// test fails allocation 1. Zero length is no exception for corvane_make_string_raw(0), which is
// expected to allocate too.
const Maker kMakers[] = {
    {"corvane_malloc", [] { corvane_malloc(8); }},
    {"corvane_malloc_array", [] { corvane_malloc_array(1, 1, 3); }},
    {"corvane_make_string_raw", [] { corvane_make_string_raw(0); }},
    {"corvane_make_string", [] { corvane_make_string(3, 65); }},
    {"corvane_make_bytes", [] { corvane_make_bytes(3, 1); }},
    {"corvane_add_string",
     [] { corvane_add_string(CORVANE_STRING_PAYLOAD(lit_ab), CORVANE_STRING_PAYLOAD(lit_ab)); }},
    {"corvane_unsafe_string_substring",
     [] { corvane_unsafe_string_substring(CORVANE_STRING_PAYLOAD(lit_ab), 0, 1); }},
    {"corvane_make_int32_array", [] { corvane_make_int32_array(3, 7); }},
    {"corvane_make_double_array", [] { corvane_make_double_array(3, 1.5); }},
    {"corvane_make_ref_array", [] { corvane_make_ref_array(3, nullptr); }},
    {"corvane_make_scalar_valtype_array_raw", [] { corvane_make_scalar_valtype_array_raw(2, 12); }},
    {"corvane_make_v128_array", [] { corvane_make_v128_array(2, 1, 2); }},
    {"corvane_make_ref_valtype_array_raw",
     [] { corvane_make_ref_valtype_array_raw(2, 8, CORVANE_LAYOUT_WORD(0)); }},
    {"corvane_make_external_object", [] { corvane_make_external_object(finalizer, 8); }},
    {"corvane_make_ref_array_with_blit",
     [] {
       corvane_make_ref_array_with_blit(2, nullptr, static_cast<void**>(corvane_empty_ref_array), 0, 0, 0);
     }},
    {"corvane_monotonic_clock_start", [] { corvane_monotonic_clock_start(); }},
    {"corvane_push_root",
     [] {
       // The first root of an empty buffer needs a block.
       static uint64_t object[2] = {static_cast<uint64_t>(CORVANE_RC_ONE), 0};
       // The payload starts one word after the header, so the address of the second word is the
       // object and the first word holds its count.
       corvane_push_root(&object[1]);
     }},
};

// Only the first allocation fails, so a maker that went on without checking the result would not
// end in a panic and would be named by the trace.
TEST(FaultInjectionDeathTest, EveryMakerPanicsWhenItsAllocationFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Maker& m : kMakers) {
    SCOPED_TRACE(m.name);
    EXPECT_PANIC({
      CountingAllocator counter;
      counter.fail_allocation(1);
      m.run();
    });
  }
}

}  // namespace

namespace {

TEST(PanicDeathTest, EndsThroughAbortAndPrintsNothingOfItsOwn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
#if defined(_WIN32)
  // msvcrt's abort may report itself; only the way the run ends is ours.
  EXPECT_PANIC(corvane_panic());
#else
  // The pattern is matched against what the child wrote to stderr; "^$" accepts only empty output,
  // and the signal check excludes an ordinary exit.
  EXPECT_EXIT(corvane_panic(), ::testing::KilledBySignal(SIGABRT), "^$");
#endif
}

}  // namespace
