// Clocks for compiled code: a monotonic stopwatch over the performance
// counter and the wall-clock time in milliseconds since the Unix epoch.
//
// A stopwatch start is an external object of 24 bytes:
//
//   [rc = 32][meta = 0x80000008][int64 counter reading][timestamp_finalizer]
//
// Stopping reads the counter first, then (once per run) the frequency.
#include <cstring>

#include "corvane.h"
#include "env/clock.h"
#include "host/host.h"
#include "runtime/makers.h"

namespace host = corvane::host;

namespace {

constexpr double kMicrosecondsPerSecond = 1000000.0;
constexpr uint64_t kFileTimeTicksPerMs = 10000;  // 100-ns intervals
constexpr int64_t kMsFrom1601To1970 = 11644473600000;

// Counter ticks per second, asked for by the first stop that needs it.
int64_t freq = 0;

}  // namespace

namespace corvane {
// The start object owns nothing outside its block.
void timestamp_finalizer(void*) {}
}  // namespace corvane

void* corvane_monotonic_clock_start(void) {
  void* start = corvane::make_external_object(corvane::timestamp_finalizer, sizeof(int64_t),
                                              "corvane_monotonic_clock_start");
  int64_t now = 0;
  host::QueryPerformanceCounter(&now);
  std::memcpy(start, &now, sizeof now);
  return start;
}

// A failed counter read, or a frequency the system cannot give, measures
// nothing: the stop returns 0.0 instead of a difference against an unset
// reading or a division by zero, and a later stop asks for the frequency
// again.
double corvane_monotonic_clock_stop(void* start) {
  int64_t now = 0;
  const int32_t counter_ok = host::QueryPerformanceCounter(&now);
  if (freq == 0) {
    int64_t asked = 0;
    if (host::QueryPerformanceFrequency(&asked) != 0 && asked > 0) freq = asked;
  }
  if (counter_ok == 0 || freq == 0) return 0.0;
  int64_t then;
  std::memcpy(&then, start, sizeof then);
  // Wrapping subtraction: readings are never far apart, but a difference
  // must not be undefined behaviour when they are.
  const auto ticks = static_cast<int64_t>(static_cast<uint64_t>(now) - static_cast<uint64_t>(then));
  return static_cast<double>(ticks) / static_cast<double>(freq) * kMicrosecondsPerSecond;
}

int64_t corvane_get_ms_since_epoch(void) {
  uint64_t file_time = 0;
  host::GetSystemTimeAsFileTime(&file_time);
  return static_cast<int64_t>(file_time / kFileTimeTicksPerMs) - kMsFrom1601To1970;
}

#if defined(CORVANE_HOST_SWAPPABLE)
namespace corvane {
void forget_clock_frequency_for_testing() { freq = 0; }
}  // namespace corvane
#endif
