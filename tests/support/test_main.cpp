// The main of every test program: GoogleTest with one listener that checks,
// after each test, what every test must leave behind: no block alive in a
// CountingAllocator when it ended, the collector idle (no roots, no deferred
// work, no open walk) and the root buffer consistent.
#include <gtest/gtest.h>

#include "runtime/cycle.h"
#include "tests/support/fake_host.h"
#include "tests/support/graph_objects.h"

namespace {

class LeftBehind : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { corvane::testing::take_blocks_left(); }

  // A failure added here belongs to the test that just ended.
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (const size_t blocks = corvane::testing::take_blocks_left(); blocks != 0) {
      ADD_FAILURE() << blocks << " block(s) still alive when the test's CountingAllocator ended";
    }
    if (const char* broken = corvane::check_root_buffer()) ADD_FAILURE() << "root buffer: " << broken;
    if (!corvane::testing::collector_idle()) ADD_FAILURE() << "the collector holds roots or deferred work";
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // End events reach listeners in reverse order: appended after the result
  // printer, the check runs before the test's result is printed.
  ::testing::UnitTest::GetInstance()->listeners().Append(new LeftBehind);
  return RUN_ALL_TESTS();
}
