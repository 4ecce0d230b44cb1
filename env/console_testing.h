// Test-build hook of the console output (only with CORVANE_HOST_SWAPPABLE).
#pragma once

namespace corvane {
// Empties both per-stream handle caches.
void reset_console_cache_for_testing();
}  // namespace corvane
