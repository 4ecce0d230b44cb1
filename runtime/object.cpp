// The object model's globals and the walker's out-of-line entry for tests.
#include "runtime/object.h"

#include "host/host.h"

const uint32_t* corvane_layout_table = nullptr;

const char* const cycle_status_names[4] = {"CANDIDATE", "PENDING", "LIVE", "DEAD"};

namespace corvane {

void assertion_failed(const char* condition, const char* file, int line) {
  FILE* err = host::stdio_stream(2);
  auto put = [err](const char* text) { host::fwrite(text, 1, __builtin_strlen(text), err); };
  char digits[12];
  char* d = digits + sizeof digits;
  *--d = '\0';
  auto rest = static_cast<unsigned>(line);
  do {
    *--d = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0 && d > digits);
  put("corvane: check failed: ");
  put(condition);
  put(" (");
  put(file);
  put(":");
  put(d);
  put(")\n");
  host::fflush(err);
  corvane_panic();
}

void visit_children(void* obj, corvane_visitor visit) {
  LayoutCache cache;
  walk_children(obj, cache, [visit](void** slot) { visit(slot); });
}

}  // namespace corvane
