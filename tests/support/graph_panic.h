// A death test that accepts only the run-time's panic (abort), not a crash.
#pragma once

#include <gtest/gtest.h>

#include <csignal>

#if defined(_WIN32)
// msvcrt's abort ends the process with exit code 3.
#define EXPECT_PANIC(statement) EXPECT_EXIT(statement, ::testing::ExitedWithCode(3), "")
#else
#define EXPECT_PANIC(statement) EXPECT_EXIT(statement, ::testing::KilledBySignal(SIGABRT), "")
#endif
