// Test-build hook of start-up (only with CORVANE_HOST_SWAPPABLE).
#pragma once

namespace corvane {
// Back to the state before corvane_allocator_init: system allocator, no
// choice made. Only while no object block is live.
void forget_allocator_choice_for_testing();
}  // namespace corvane
