// Internal view of the object model shared by the run-time's modules.
//
// Memory block of an object (offsets from the payload address):
//
//   -16  element layout word   (kind 3 only)
//   -12  zero word             (kind 3 only)
//    -8  rc word               kind | status << 2 | in_root << 4 | count << 5
//    -4  meta word             length, or a kind-0 class selector
//     0  payload
//
// The block handed to free() starts at payload - 16 for kind 3 and at
// payload - 8 for every other kind.
#pragma once

#include <cstdint>

#include "corvane.h"

namespace corvane {

inline corvane_header* header(const void* obj) { return corvane_header_of(obj); }
inline int32_t rc_word(const void* obj) { return header(obj)->rc; }
inline uint32_t kind_of(int32_t rc) { return static_cast<uint32_t>(rc) & CORVANE_RC_KIND_MASK; }
inline uint32_t status_of(int32_t rc) {
  return (static_cast<uint32_t>(rc) & CORVANE_RC_STATUS_MASK) >> CORVANE_RC_STATUS_SHIFT;
}
inline int32_t count_of(int32_t rc) { return rc >> CORVANE_RC_COUNT_SHIFT; }

// Bits 30-31 of a meta or value header word, compared exactly.
inline bool is_layout_word(uint32_t word) { return (word & CORVANE_META_CLASS_MASK) == CORVANE_META_LAYOUT; }
inline bool is_external_word(uint32_t word) {
  return (word & CORVANE_META_CLASS_MASK) == CORVANE_META_EXTERNAL;
}

// The layout entry named by a layout, meta or value header word.
inline const uint32_t* layout_entry(uint32_t word) {
  return corvane_layout_table + CORVANE_LAYOUT_OFFSET(word);
}

// Where the allocator's block begins for an object of the given kind.
inline void* block_of(void* obj, uint32_t kind) {
  return static_cast<char*>(obj) - (kind == CORVANE_KIND_REF_VALTYPE_ARRAY ? 16 : 8);
}

// Calls `visit` for every non-null reference slot of `obj`, in slot order:
// kind 2 elements, kind 3 element fields, a layout object's fields. The
// visitor may rewrite the slot and change counts and statuses; it must not
// change kinds, meta words, element layout words or the layout table.
void visit_children(void* obj, corvane_visitor visit);

// The same for the value described by `entry` at `start`, descending into
// inline values whose value header word has top bits 01.
void visit_children_layout(void* start, const uint32_t* entry, corvane_visitor visit);

}  // namespace corvane
