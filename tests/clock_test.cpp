// The stopwatch and the wall clock: against a scripted counter and file
// time, then against the real ones.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "corvane.h"
#include "env/clock.h"
#include "tests/support/fake_host.h"

using corvane::testing::CountingAllocator;
namespace host = corvane::host;

namespace {

// Scripted performance counter, frequency and file time. Every call is
// logged ('C' counter, 'F' frequency) so the order can be checked.
struct FakeClock {
  // The replacement functions below capture nothing, so the script they read has to be static. It
  // therefore outlives each FakeClock, and the constructor has to reset it.
  static inline std::vector<int64_t> counts;  // successive counter readings
  static inline size_t next_count = 0;
  static inline int64_t frequency = 0;
  static inline bool counter_fails = false;
  static inline bool frequency_fails = false;
  static inline uint64_t file_time = 0;
  static inline std::string calls;

  FakeClock() {
    counts.clear();
    next_count = 0;
    frequency = 0;
    counter_fails = frequency_fails = false;
    calls.clear();
    host::table.QueryPerformanceCounter = [](int64_t* count) -> int32_t {
      calls += 'C';
      // A failed call is logged but uses up no scripted reading and leaves the output untouched.
      // On success, at() throws if a test reads the counter more often than it scripted.
      if (counter_fails) return 0;
      *count = counts.at(next_count++);
      return 1;
    };
    host::table.QueryPerformanceFrequency = [](int64_t* f) -> int32_t {
      calls += 'F';
      if (frequency_fails) return 0;
      *f = frequency;
      return 1;
    };
    host::table.GetSystemTimeAsFileTime = [](uint64_t* t) { *t = file_time; };
    // The frequency is cached outside this struct; a value left by an earlier test would give
    // wrong times and no 'F' in the log.
    corvane::forget_clock_frequency_for_testing();
  }
  // Puts the real functions back and drops the scripted frequency, which the tests on the real
  // clocks would otherwise divide by.
  ~FakeClock() {
    host::table.QueryPerformanceCounter = host::real_table.QueryPerformanceCounter;
    host::table.QueryPerformanceFrequency = host::real_table.QueryPerformanceFrequency;
    host::table.GetSystemTimeAsFileTime = host::real_table.GetSystemTimeAsFileTime;
    corvane::forget_clock_frequency_for_testing();
  }
};

TEST(Stopwatch, StartIsA24ByteExternalObjectHoldingTheReading) {
  FakeClock clock;
  // All eight bytes differ, so a truncated or reordered copy of the reading would show.
  FakeClock::counts = {0x0123456789ABCDEF};
  CountingAllocator alloc;
  void* start = corvane_monotonic_clock_start();
  const corvane_header* h = corvane_header_of(start);
  EXPECT_EQ(h->rc, 32);
  EXPECT_EQ(h->meta, 0x80000008u);
  // 8 bytes of reading and 8 of finalizer pointer leave 8 for the header in front of them.
  EXPECT_EQ(alloc.size_of(h), 24u);
  int64_t reading;
  // start is an untyped pointer, so the fields are copied out by offset: the reading at 0, the
  // finalizer at 8.
  std::memcpy(&reading, start, 8);
  EXPECT_EQ(reading, 0x0123456789ABCDEF);
  corvane_finalizer finalizer;
  std::memcpy(&finalizer, static_cast<char*>(start) + 8, sizeof finalizer);
  EXPECT_EQ(finalizer, &corvane::timestamp_finalizer);
  corvane_decref(start);
}

TEST(Stopwatch, StopReadsTheCounterFirstAndAsksForTheFrequencyOnce) {
  FakeClock clock;
  // Both stops measure from the same start at 1000: 3000 ticks at 3 per microsecond give 1000,
  // then 6000000 ticks give 2000000.
  FakeClock::counts = {1000, 4000, 1000 + 6000000};
  FakeClock::frequency = 3000000;  // 3 MHz: 3 ticks per microsecond
  void* start = corvane_monotonic_clock_start();
  EXPECT_DOUBLE_EQ(corvane_monotonic_clock_stop(start), 1000.0);
  EXPECT_DOUBLE_EQ(corvane_monotonic_clock_stop(start), 2000000.0);
  // Reading the counter first keeps the time spent asking for the frequency out of the result. The
  // last stop has no 'F' because the frequency is cached by then.
  EXPECT_EQ(FakeClock::calls, "CCFC");  // start, stop (counter, then frequency), stop
  // Stopping neither consumes nor retains the start object, so it can be stopped again and the
  // caller still has to release it.
  EXPECT_EQ(corvane_count_of(start), 1);
  corvane_decref(start);
}

TEST(Stopwatch, ElapsedTimeIsNotRounded) {
  FakeClock clock;
  FakeClock::counts = {0, 1};
  FakeClock::frequency = 3;
  void* start = corvane_monotonic_clock_start();
  // One tick at 3 Hz is a third of a second, 333333.33... microseconds; integer division would
  // lose the fraction.
  EXPECT_DOUBLE_EQ(corvane_monotonic_clock_stop(start), 1000000.0 / 3.0);
  corvane_decref(start);
}

TEST(Stopwatch, FailedCounterQueriesMeasureNothing) {
  FakeClock clock;
  FakeClock::counts = {10, 20, 30};
  FakeClock::frequency = 1000;
  void* start = corvane_monotonic_clock_start();

  FakeClock::frequency_fails = true;
  // This stop still uses up the reading 20, because the counter is read before the frequency query
  // fails.
  EXPECT_EQ(corvane_monotonic_clock_stop(start), 0.0);
  FakeClock::frequency_fails = false;  // asked again, and now cached
  // Reading 30 minus start 10 is 20 ticks at 1000 Hz, or 20000 microseconds. The second 'F' in the
  // log shows that the failure was not remembered.
  EXPECT_DOUBLE_EQ(corvane_monotonic_clock_stop(start), 20000.0);
  EXPECT_EQ(FakeClock::calls, "CCFCF");

  FakeClock::counter_fails = true;
  // The scripted readings are used up by now, which is fine since a failing counter takes none.
  EXPECT_EQ(corvane_monotonic_clock_stop(start), 0.0);
  corvane_decref(start);
}

TEST(Stopwatch, ZeroFrequencyIsNeverCached) {
  FakeClock clock;
  FakeClock::counts = {0, 5, 10};
  FakeClock::frequency = 0;
  void* start = corvane_monotonic_clock_start();
  // The query succeeds but reports 0, which must give 0.0 instead of a division by zero.
  EXPECT_EQ(corvane_monotonic_clock_stop(start), 0.0);
  FakeClock::frequency = 5;
  // Only possible if the 0 was not kept: 10 ticks at 5 Hz are two seconds.
  EXPECT_DOUBLE_EQ(corvane_monotonic_clock_stop(start), 2000000.0);
  corvane_decref(start);
}

TEST(WallClock, FileTimeBecomesMillisecondsSinceTheEpoch) {
  struct Case {
    const char* name;
    uint64_t file_time;
    int64_t ms;
  };
  // File time counts 100 ns units from 1601, so 10000 make a millisecond and 11644473600000 ms lie
  // before 1970. The last row divides before subtracting, because UINT64_MAX itself does not fit
  // in a signed 64-bit value.
  const Case cases[] = {
      {"the epoch", 116444736000000000ull, 0},
      {"just below the next millisecond", 116444736000009999ull, 0},
      {"one millisecond", 116444736000010000ull, 1},
      {"before the epoch", 116444735999990000ull, -1},
      {"file-time origin", 0, -11644473600000},
      {"largest file time", UINT64_MAX, 1844674407370955 - 11644473600000},
  };
  FakeClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock::file_time = c.file_time;
    EXPECT_EQ(corvane_get_ms_since_epoch(), c.ms);
  }
}

TEST(RealClocks, TwoStopsOfOneStartDoNotDecrease) {
  void* start = corvane_monotonic_clock_start();
  const double first = corvane_monotonic_clock_stop(start);
  const double second = corvane_monotonic_clock_stop(start);
  EXPECT_GE(first, 0.0);
  EXPECT_LT(first, 60e6);  // a minute is far more than a direct stop takes
  // Both stops count from the same start, so the second also covers the time taken by the first.
  EXPECT_LE(first, second);
  EXPECT_EQ(corvane_count_of(start), 1);
  corvane_decref(start);
}

TEST(RealClocks, WallClockAgreesWithTheCLibrary) {
  const int64_t before = static_cast<int64_t>(std::time(nullptr)) * 1000;
  const int64_t ms = corvane_get_ms_since_epoch();
  // time() drops the fraction of a second, so the upper bound needs one more second: at 12.7 s,
  // before is 12000, ms about 12700 and after 13000.
  const int64_t after = static_cast<int64_t>(std::time(nullptr)) * 1000 + 1000;
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
}

}  // namespace
