// The object model's globals and the walker's out-of-line entry for tests.
#include "runtime/object.h"

#include "backtrace/panic.h"

const uint32_t* corvane_layout_table = nullptr;

const char* const cycle_status_names[4] = {"CANDIDATE", "PENDING", "LIVE", "DEAD"};

namespace corvane {

void assertion_failed(const char* condition, const char* file, int line) {
  fail(PanicLine()
           .text("check failed: ")
           .text(condition)
           .text(" (")
           .text(file)
           .text(":")
           .number(line)
           .text(")"));
}

void visit_children(void* obj, corvane_visitor visit) {
  LayoutCache cache;
  walk_children(obj, cache, [visit](void** slot) { visit(slot); });
}

}  // namespace corvane
