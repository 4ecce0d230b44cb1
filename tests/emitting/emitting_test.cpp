// The examples of docs/EMITTING.md, extracted at build time and compiled as
// one C main module: run through the guide's own process entry in complete
// cycle mode, the program prints what the guide shows and leaves nothing
// allocated.
#include <gtest/gtest.h>

#include "corvane.h"
#include "emitting_expected.h"
#include "tests/support/fake_host.h"

extern "C" int emitting_doc_main(int argc, char** argv);

namespace {

using namespace corvane::testing;

TEST(EmittingGuide, ExamplesRunAndLeaveNothingBehind) {
  FakeConsole console;
  console.set_console(corvane::host::kStdOutputHandle, false);
  StreamCapture capture;
  CountingAllocator alloc;
  char name[] = "emitting";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(emitting_doc_main(1, argv), 0);
  EXPECT_EQ(corvane_cycle_mode(), CORVANE_CYCLES_COMPLETE);
  corvane_set_cycle_mode(CORVANE_CYCLES_RECORDED);
  EXPECT_EQ(capture.out(), EMITTING_EXPECTED_OUTPUT);
  EXPECT_GT(alloc.allocations(), 4000u);  // the rings were really built
  EXPECT_EQ(alloc.live(), 0u);
  EXPECT_EQ(corvane_cycle.roots, nullptr);
}

}  // namespace
