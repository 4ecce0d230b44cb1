// The object model's globals and its child walker.
#include "runtime/object.h"

const uint32_t* corvane_layout_table = nullptr;

const char* const cycle_status_names[4] = {"CANDIDATE", "PENDING", "LIVE", "DEAD"};

namespace corvane {

void visit_children_layout(void* start, const uint32_t* entry, corvane_visitor visit) {
  const uint32_t n = entry[1];
  const uint32_t* descriptors = entry + 2;
  char* base = static_cast<char*>(start);
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t descriptor = descriptors[i];
    char* field = base + 4 * static_cast<uintptr_t>(descriptor >> 1);
    if (descriptor & 1u) {
      const uint32_t value_header = *reinterpret_cast<uint32_t*>(field);
      if (is_layout_word(value_header)) visit_children_layout(field, layout_entry(value_header), visit);
    } else if (*reinterpret_cast<void**>(field) != nullptr) {
      visit(reinterpret_cast<void**>(field));
    }
  }
}

void visit_children(void* obj, corvane_visitor visit) {
  const corvane_header* h = header(obj);
  const uint32_t kind = kind_of(h->rc);
  const uint32_t meta = h->meta;
  switch (kind) {
    case CORVANE_KIND_REF_ARRAY: {
      void** slots = static_cast<void**>(obj);
      for (uint32_t i = 0; i < meta; ++i) {
        if (slots[i] != nullptr) visit(&slots[i]);
      }
      break;
    }
    case CORVANE_KIND_REF_VALTYPE_ARRAY: {
      if (meta == 0) break;  // the static empty array has no valid layout word
      const uint32_t* entry = layout_entry(corvane_valtype_prefix_of(obj)->elem_layout);
      const uintptr_t stride = 4 * static_cast<uintptr_t>(entry[0]);
      char* element = static_cast<char*>(obj);
      for (uint32_t e = 0; e < meta; ++e, element += stride) visit_children_layout(element, entry, visit);
      break;
    }
    case CORVANE_KIND_REGULAR:
      if (is_layout_word(meta)) visit_children_layout(obj, layout_entry(meta), visit);
      break;
    default:
      break;
  }
}

}  // namespace corvane
