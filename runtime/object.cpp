// The object model's globals and the walker's out-of-line entry for tests.
#include "runtime/object.h"

const uint32_t* corvane_layout_table = nullptr;

const char* const cycle_status_names[4] = {"CANDIDATE", "PENDING", "LIVE", "DEAD"};

namespace corvane {

void visit_children(void* obj, corvane_visitor visit) {
  LayoutCache cache;
  walk_children(obj, cache, [visit](void** slot) { visit(slot); });
}

}  // namespace corvane
