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
#include <cstring>

#include "host/host.h"
#include "runtime/cycle.h"
#include "runtime/object.h"

namespace {

inline void* load_slot(const char* field) {
  void* value;
  std::memcpy(&value, field, sizeof value);
  return value;
}
inline uint32_t load_word(const char* field) {
  uint32_t value;
  std::memcpy(&value, field, sizeof value);
  return value;
}
inline char* field_at(char* start, uint32_t descriptor) {
  return start + 4 * static_cast<uintptr_t>(descriptor >> 1);
}

// Walks the entry's descriptors in table order: `on_slot` for each non-null
// reference slot, `on_inline` for each nested value (its header untested).
template <typename OnSlot, typename OnInline>
inline void walk_value(char* start, const uint32_t* entry, OnSlot on_slot, OnInline on_inline) {
  const uint32_t descriptors = entry[1];
  for (uint32_t d = 0; d < descriptors; ++d) {
    const uint32_t descriptor = entry[2 + d];
    char* field = field_at(start, descriptor);
    if (descriptor & 1u) {
      on_inline(field);
    } else if (void* obj = load_slot(field)) {
      on_slot(obj);
    }
  }
}

[[noreturn]] __attribute__((noinline, cold)) void count_limit_passed() { corvane_panic(); }

// The value, held once so far, is now held n times (n >= 2): every counted
// object gains n - 1 owners; statics and released objects stay as they are.
void raise_owners(char* start, const uint32_t* entry, int32_t n) {
  const uint32_t extra = static_cast<uint32_t>(n) - 1;
  walk_value(
      start, entry,
      [extra](void* obj) {
        corvane_header* h = corvane_header_of(obj);
        const int32_t rc = h->rc;
        if (rc < CORVANE_RC_ONE) return;
        // count <= 2^26 - 1 and extra <= 2^31 - 2: the sum fits in 32 bits.
        const uint32_t count = static_cast<uint32_t>(corvane::count_of(rc)) + extra;
        if (count > CORVANE_MAX_COUNT) count_limit_passed();
        h->rc = static_cast<int32_t>((static_cast<uint32_t>(rc) & CORVANE_RC_LOW_MASK) |
                                     (count << CORVANE_RC_COUNT_SHIFT));
      },
      [n](char* field) { corvane_update_ref_enum_valtype_rc(n, field); });
}

void release_owner(char* start, const uint32_t* entry) {
  walk_value(
      start, entry, [](void* obj) { corvane::release_recording(obj); },
      [](char* field) { corvane_update_ref_enum_valtype_rc(0, field); });
}

void update_owners(int32_t n, char* start, const uint32_t* entry) {
  if (n == 0) {
    release_owner(start, entry);
  } else if (n >= 2) {
    raise_owners(start, entry, n);
  }
  // n == 1 or negative: the value keeps its single set of owners.
}

}  // namespace

void corvane_incref_value_enum(void* value) {
  if (corvane::is_layout_word(load_word(static_cast<char*>(value)))) {
    corvane_incref_value_enum_loop(value);
  }
}

void corvane_incref_value_enum_loop(void* value) {
  char* start = static_cast<char*>(value);
  walk_value(
      start, corvane::layout_entry(load_word(start)), [](void* obj) { corvane_incref(obj); },
      [](char* field) {
        if (corvane::is_layout_word(load_word(field))) corvane_incref_value_enum_loop(field);
      });
}

void corvane_decref_value_enum(void* value) {
  if (corvane::is_layout_word(load_word(static_cast<char*>(value)))) {
    corvane_decref_value_enum_loop(value);
  }
}

void corvane_decref_value_enum_loop(void* value) {
  char* start = static_cast<char*>(value);
  walk_value(
      start, corvane::layout_entry(load_word(start)), [](void* obj) { corvane::release_recording(obj); },
      [](char* field) {
        if (corvane::is_layout_word(load_word(field))) corvane_decref_value_enum_loop(field);
      });
}

void corvane_update_ref_enum_valtype_rc(int32_t n, void* value) {
  char* start = static_cast<char*>(value);
  const uint32_t header = load_word(start);
  if (corvane::is_layout_word(header)) update_owners(n, start, corvane::layout_entry(header));
}

void corvane_update_ref_valtype_rc(int32_t n, void* value, uint32_t layout) {
  update_owners(n, static_cast<char*>(value), corvane::layout_entry(layout));
}
