// Reference helpers for inline values (values of value types and value
// enums) that have no header of their own: copying or dropping such a value
// counts every reference inside it up or down. A release that leaves an
// object with owners records it in complete mode.
//
// A value enum begins with a value header word; when its top bits are 01,
// bits 8-29 name the layout entry, with offsets counted from the header
// word itself. A plain value type gets its layout word from the caller.
// Inline values nested in a value are always value enums.
#include <cstdint>

#include "runtime/object.h"
#include "runtime/panics.h"
#include "runtime/root_buffer.h"

namespace {

using corvane::layout_entry;
using corvane::load_slot;
using corvane::load_word;

// The value, held once so far, is now held n times (n >= 2): every counted
// object gains n - 1 owners; statics and released objects stay as they are.
void raise_owners(char* start, const uint32_t* entry, int32_t n, const char* call) {
  const uint32_t extra = static_cast<uint32_t>(n) - 1;
  corvane::walk_value(start, entry, [extra, call](void** slot) {
    void* obj = load_slot(slot);
    if (CORVANE_UNLIKELY(!corvane_rc_add(corvane_header_of(obj), extra)))
      corvane::count_limit(call, obj, extra);
  });
}

void release_owner(char* start, const uint32_t* entry) {
  corvane::walk_value(start, entry, [](void** slot) { corvane::release_recording(load_slot(slot)); });
}

void update_owners(int32_t n, char* start, const uint32_t* entry, const char* call) {
  if (n == 0) {
    release_owner(start, entry);
  } else if (n >= 2) {
    raise_owners(start, entry, n, call);
  }
  // n == 1 or negative: the value keeps its single set of owners.
}

// each(obj) for every reference held by a value enum whose header word has
// top bits 01.
template <typename Each>
inline void for_each_ref_of_enum(void* value, Each each) {
  char* start = static_cast<char*>(value);
  corvane::walk_value(start, layout_entry(load_word(start)), [each](void** slot) { each(load_slot(slot)); });
}

// One more owner for every object a value enum refers to; `call` names the
// exported call at the count limit.
void retain_enum_refs(void* value, const char* call) {
  for_each_ref_of_enum(value, [call](void* obj) {
    if (CORVANE_UNLIKELY(!corvane_rc_add_one(corvane_header_of(obj)))) corvane::count_limit(call, obj, 1);
  });
}

}  // namespace

void corvane_incref_value_enum(void* value) {
  if (corvane::is_layout_word(load_word(value))) retain_enum_refs(value, "corvane_incref_value_enum");
}

void corvane_incref_value_enum_loop(void* value) {
  retain_enum_refs(value, "corvane_incref_value_enum_loop");
}

void corvane_decref_value_enum(void* value) {
  if (corvane::is_layout_word(load_word(value))) corvane_decref_value_enum_loop(value);
}

void corvane_decref_value_enum_loop(void* value) {
  for_each_ref_of_enum(value, [](void* obj) { corvane::release_recording(obj); });
}

void corvane_update_ref_enum_valtype_rc(int32_t n, void* value) {
  char* start = static_cast<char*>(value);
  const uint32_t header = load_word(start);
  if (corvane::is_layout_word(header)) {
    update_owners(n, start, layout_entry(header), "corvane_update_ref_enum_valtype_rc");
  }
}

void corvane_update_ref_valtype_rc(int32_t n, void* value, uint32_t layout) {
  update_owners(n, static_cast<char*>(value), layout_entry(layout), "corvane_update_ref_valtype_rc");
}
