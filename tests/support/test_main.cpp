// The main of every test program: GoogleTest with one listener that checks,
// after each test, what every test must leave behind: no block alive in a
// CountingAllocator when it ended, no pool block alive at all in pool mode,
// the collector idle (no roots, no deferred work, no open walk) and the root
// buffer consistent.
//
// CORVANE_TEST_ALLOCATOR=pool runs the whole program with the pool as the
// allocator of object blocks (unset or "system": the system allocator).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/cycle.h"
#include "runtime/pool.h"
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
    if (corvane::use_pool) {
      if (const uint64_t blocks = corvane::pool::live_blocks(); blocks != 0) {
        ADD_FAILURE() << blocks << " pool block(s) still alive after the test";
      }
    }
    if (const char* broken = corvane::check_root_buffer()) ADD_FAILURE() << "root buffer: " << broken;
    if (!corvane::testing::collector_idle()) ADD_FAILURE() << "the collector holds roots or deferred work";
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const char* mode = std::getenv("CORVANE_TEST_ALLOCATOR");
  if (mode != nullptr && std::strcmp(mode, "pool") == 0) {
    corvane_set_allocator(CORVANE_ALLOCATOR_POOL);
  } else if (mode != nullptr && *mode != '\0' && std::strcmp(mode, "system") != 0) {
    std::fprintf(stderr, "CORVANE_TEST_ALLOCATOR=%s: neither \"system\" nor \"pool\"\n", mode);
    return 2;
  }
  corvane_allocator_init();
  // End events reach listeners in reverse order: appended after the result
  // printer, the check runs before the test's result is printed.
  ::testing::UnitTest::GetInstance()->listeners().Append(new LeftBehind);
  return RUN_ALL_TESTS();
}
