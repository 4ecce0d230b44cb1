// The collector's checks for tests: the root-buffer validator and the root
// dump. Neither allocates nor changes what it looks at for longer than the
// check.
#include <cstdint>

#include "corvane.h"
#include "host/host.h"
#include "runtime/collector.h"
#include "runtime/cycle.h"
#include "runtime/object.h"

void corvane_dump_root_for_testing(void) {
  unsigned line = 0;
  for (corvane_root_block* b = corvane_cycle.roots; b != nullptr; b = b->next) {
    for (uint32_t i = 0; i < b->count; ++i) {
      const void* root = b->entries[i];
      if (root == nullptr) continue;
      const int32_t rc = corvane::rc_word(root);
      corvane::host::printf("root[%u]: rc=%d kind=%u status=%s in_root=%u\n", line++, corvane::count_of(rc),
                            corvane::kind_of(rc), cycle_status_names[corvane::status_of(rc)],
                            (static_cast<uint32_t>(rc) & CORVANE_RC_IN_ROOT) ? 1u : 0u);
    }
  }
}

// Borrowed during the check: status bit 2 (PENDING or DEAD, never legal in
// the buffer between collections) says "this object was met already".
const char* corvane::check_root_buffer() {
  constexpr int32_t kSeen = 1 << CORVANE_RC_STATUS_SHIFT;
  const char* broken = nullptr;
  corvane_root_block* stop_block = nullptr;
  uint32_t stop_index = 0;
  for (corvane_root_block* b = corvane_cycle.roots; b != nullptr && broken == nullptr; b = b->next) {
    for (uint32_t i = 0; i < b->count; ++i) {
      void* root = b->entries[i];
      if (root == nullptr) continue;
      const int32_t rc = corvane::rc_word(root);
      const uint32_t status = corvane::status_of(rc);
      if ((rc & CORVANE_RC_IN_ROOT) == 0) {
        broken = "a recorded object has no in-root flag";
      } else if ((rc & kSeen) != 0) {
        // Statuses seen so far were CANDIDATE or LIVE; an odd one met now is
        // either a stray PENDING/DEAD or the mark of this check.
        broken = "an object is recorded twice, or a PENDING or DEAD status survived a collection";
      } else if (corvane::count_of(rc) < 0) {
        broken = "a static object is recorded";
      } else if (corvane::count_of(rc) == 0 && status != CORVANE_STATUS_LIVE) {
        broken = "a released recorded object is not LIVE";
      }
      if (broken != nullptr) {
        stop_block = b;
        stop_index = i;
        break;
      }
      corvane_header_of(root)->rc = rc | kSeen;
    }
  }
  // Give every borrowed bit back, up to where the check stopped.
  for (corvane_root_block* b = corvane_cycle.roots; b != nullptr; b = b->next) {
    const bool last = b == stop_block;
    const uint32_t end = last ? stop_index : b->count;
    for (uint32_t i = 0; i < end; ++i) {
      if (b->entries[i] != nullptr) corvane_header_of(b->entries[i])->rc &= ~kSeen;
    }
    if (last) break;
  }
  if (broken == nullptr && !corvane::walks_idle())
    broken = "the deferred stack is not empty or a walk is open";
  if (broken == nullptr && corvane::collector.nesting.collecting) broken = "a collection is running";
  if (broken == nullptr && corvane::collector.nesting.destructions != 0) broken = "a destruction is running";
  if (broken == nullptr && corvane::collector.nesting.collection_asked)
    broken = "an asked-for collection did not run";
  return broken;
}
