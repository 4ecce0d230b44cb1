// Internal parts of the clocks that tests look at.
#pragma once

namespace corvane {

// The finalizer of stopwatch start objects: does nothing (the payload is a
// plain counter reading).
void timestamp_finalizer(void* payload);

#if defined(CORVANE_HOST_SWAPPABLE)
// Forgets the cached counter frequency, so the next stop asks again.
void forget_clock_frequency_for_testing();
#endif

}  // namespace corvane
