// The one way tests assert a panic. A panic ends the run through abort:
//  - EXPECT_PANIC(statement) runs the statement in a death test and accepts
//    only that ending (not a crash); EXPECT_PANIC_MESSAGE also checks what
//    was printed;
//  - PanicTrap turns the platform's abort into a jump back into panics(), so
//    a test can then look at the state a panicking operation leaves behind
//    (a panic must come before anything changes). Only run-time frames are
//    skipped by the jump, and they hold nothing with a destructor.
#pragma once

#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>

#include "host/host.h"
#include "tests/support/fake_host.h"

// EXPECT_PANIC_MESSAGE(statement, pattern) also matches what the statement
// wrote to standard error against the pattern (a regular expression).
#if defined(_WIN32)
// msvcrt's abort ends the process with exit code 3.
#define EXPECT_PANIC_MESSAGE(statement, pattern) EXPECT_EXIT(statement, ::testing::ExitedWithCode(3), pattern)
#else
#define EXPECT_PANIC_MESSAGE(statement, pattern) \
  EXPECT_EXIT(statement, ::testing::KilledBySignal(SIGABRT), pattern)
#endif
#define EXPECT_PANIC(statement) EXPECT_PANIC_MESSAGE(statement, "")

namespace corvane::testing {

class PanicTrap {
 public:
  PanicTrap() : saved_(host::table.abort) { host::table.abort = jump_back; }
  ~PanicTrap() { host::table.abort = saved_; }
  PanicTrap(const PanicTrap&) = delete;
  PanicTrap& operator=(const PanicTrap&) = delete;

  // True when fn ended in corvane_panic; fn must not own anything that needs
  // a destructor.
  template <typename F>
  bool panics(F fn) {
    if (setjmp(target_) != 0) return true;
    fn();
    return false;
  }

 private:
  static void jump_back() { std::longjmp(target_, 1); }
  inline static std::jmp_buf target_;
  void (*saved_)();
};

}  // namespace corvane::testing
