// Internal view of the object model shared by the run-time's modules: header
// accessors, the layout cache and the one child walker.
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
//
// The counting rules themselves (add owners, release one, read and write the
// count) are the inline primitives of corvane.h; nothing here re-derives them.
#pragma once

#include <cstdint>
#include <cstring>

#include "corvane.h"
#include "runtime/checked.h"

// For the walker's small layers: the collector bounds its own recursion in
// nested visits, and each visit must stay one native frame deep even in
// unoptimised builds, where the test programs walk on small stacks.
#define CORVANE_ALWAYS_INLINE inline __attribute__((always_inline))

// Checks of the object model's invariants in debug builds; release builds
// (NDEBUG) compile them away without evaluating the condition. A failed
// check names itself on standard error and ends the run like a panic.
#if defined(NDEBUG)
#define CORVANE_ASSERT(cond) ((void)sizeof(!(cond)))
#else
#define CORVANE_ASSERT(cond) \
  (CORVANE_LIKELY(cond) ? (void)0 : ::corvane::assertion_failed(#cond, __FILE__, __LINE__))
#endif

namespace corvane {

[[noreturn]] void assertion_failed(const char* condition, const char* file, int line);

inline corvane_header* header(const void* obj) { return corvane_header_of(obj); }
inline int32_t rc_word(const void* obj) { return header(obj)->rc; }
inline uint32_t kind_of(int32_t rc) { return static_cast<uint32_t>(rc) & CORVANE_RC_KIND_MASK; }
inline uint32_t status_of(int32_t rc) {
  return (static_cast<uint32_t>(rc) & CORVANE_RC_STATUS_MASK) >> CORVANE_RC_STATUS_SHIFT;
}
inline int32_t count_of(int32_t rc) { return corvane_rc_count(rc); }
// The rc word every new object is born with: its kind, count 1, CANDIDATE,
// not in the root buffer.
constexpr int32_t birth_rc_word(uint32_t kind) {
  return CORVANE_RC_ONE | static_cast<int32_t>(kind & CORVANE_RC_KIND_MASK);
}

// Bits 30-31 of a meta or value header word, compared exactly.
inline bool is_layout_word(uint32_t word) { return (word & CORVANE_META_CLASS_MASK) == CORVANE_META_LAYOUT; }
inline bool is_external_word(uint32_t word) {
  return (word & CORVANE_META_CLASS_MASK) == CORVANE_META_EXTERNAL;
}

// The layout entry named by a layout, meta or value header word.
inline const uint32_t* layout_entry(uint32_t word) {
  note_entry(word);
  return corvane_layout_table + CORVANE_LAYOUT_OFFSET(word);
}

// Where the allocator's block begins for an object of the given kind.
inline void* block_of(void* obj, uint32_t kind) {
  return static_cast<char*>(obj) - (kind == CORVANE_KIND_REF_VALTYPE_ARRAY ? 16 : 8);
}

// Fields sit at 32-bit word offsets, so an 8-byte slot may be only 4-byte
// aligned: slots and words inside payloads are read and written as bytes.
inline void* load_slot(const void* at) {
  void* value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
inline void store_slot(void* at, void* value) { std::memcpy(at, &value, sizeof value); }
inline uint32_t load_word(const void* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Calls the finalizer of an external object (meta: its external meta word),
// stored in the payload word right after the object's own bytes.
inline void run_finalizer(void* obj, uint32_t meta) {
  auto finalizer = reinterpret_cast<corvane_finalizer>(
      load_slot(static_cast<char*>(obj) + (meta & CORVANE_META_SIZE_MASK)));
  finalizer(obj);
}

// ---- the layout cache ---------------------------------------------------------

// What a walk needs to know about the layout entry of the last layout object
// it opened: chains of objects of one class (lists, trees) look their entry
// up once. A cache stays valid while the layout table does not change; every
// walk (a destruction, a collection) starts with a fresh one.
struct LayoutCache {
  uint64_t run_meta = UINT64_MAX;  // meta when all_refs: one comparison finds a slot run
  uint64_t meta = UINT64_MAX;      // matches no 32-bit meta word until filled
  const uint32_t* entry = nullptr;
  uint32_t slots = 0;               // N, the entry's descriptor count
  bool all_refs = false;            // the payload's first N words are its only reference slots
  uint64_t list_meta = UINT64_MAX;  // meta when the entry's only descriptor is a reference slot
  uint32_t list_offset = 0;         // that slot's byte offset in the payload
  uint64_t tree_meta = UINT64_MAX;  // meta when those are two slots (all_refs, N == 2)

  // Describes the entry of `layout_meta`, a meta word with top bits 01.
  void fill(uint32_t layout_meta) {
    meta = layout_meta;
    entry = layout_entry(layout_meta);
    slots = entry[1];
    // Descriptors REF(0), REF(2), ..., REF(2N - 2): the references are the
    // payload's first N words, whatever plain data follows them (no
    // descriptor lists plain data), so they can be used in place.
    all_refs = true;
    for (uint32_t i = 0; i < slots && all_refs; ++i) all_refs = entry[2 + i] == CORVANE_FIELD_REF(2 * i);
    // A chain link: one descriptor, a reference slot, wherever it sits among
    // plain data (which no descriptor lists).
    const bool one_slot = slots == 1 && (entry[2] & 1u) == 0;
    list_meta = one_slot ? layout_meta : UINT64_MAX;
    list_offset = one_slot ? 4 * (entry[2] >> 1) : 0;
    tree_meta = all_refs && slots == 2 ? layout_meta : UINT64_MAX;
    run_meta = all_refs ? layout_meta : UINT64_MAX;
  }

  // Makes the cache describe `m`; false when `m` names no layout entry.
  bool open(uint32_t m) {
    if (m == meta) return true;
    if (!is_layout_word(m)) return false;
    fill(m);
    return true;
  }
};

// ---- the child walker -----------------------------------------------------------
//
// One walk over an object's reference slots, with the visitor a template
// argument so that each use compiles to one loop without an indirect call.
// Order: kind 2 elements; kind 3 elements in turn, each by its element entry;
// a layout object's fields in table order. An inline value (descriptor bit 0
// set) is descended into when its value header word has top bits 01; its
// offsets count from that header word.
//
// Visitors receive the slot's address. They may rewrite the slot and change
// counts and statuses; they must not change kinds, meta words, element layout
// words or the layout table.

// The building block: visit(field) for EVERY reference field of the value at
// `start`, null or not. Destruction uses it to compact a dying object's
// references into its own payload (a field is never written above where it
// is read, so compaction in place reads every field intact).
template <typename Visit>
void for_each_ref_field(char* start, const uint32_t* entry, Visit& visit) {
  const uint32_t descriptors = entry[1];
  for (uint32_t d = 0; d < descriptors; ++d) {
    const uint32_t descriptor = entry[2 + d];
    char* field = start + 4 * static_cast<uintptr_t>(descriptor >> 1);
    if (descriptor & 1u) {
      const uint32_t value_header = load_word(field);
      if (is_layout_word(value_header)) for_each_ref_field(field, layout_entry(value_header), visit);
    } else {
      visit(reinterpret_cast<void**>(field));
    }
  }
}

// Every reference field of every element of a kind-3 array of `length`
// elements (length >= 1; the static empty array has no element layout word).
// The element entry is read once, before the first visit.
template <typename Visit>
inline void for_each_element_ref_field(void* obj, uint32_t length, Visit& visit) {
  const uint32_t* entry = layout_entry(corvane_valtype_prefix_of(obj)->elem_layout);
  const uintptr_t stride = 4 * static_cast<uintptr_t>(entry[0]);
  char* element = static_cast<char*>(obj);
  for (uint32_t e = 0; e < length; ++e, element += stride) for_each_ref_field(element, entry, visit);
}

// visit(slot) for every non-null reference slot of the value at `start`.
template <typename Visit>
CORVANE_ALWAYS_INLINE void walk_value(char* start, const uint32_t* entry, Visit&& visit) {
  auto non_null = [&visit](void** slot) __attribute__((always_inline)) {
    if (load_slot(slot) != nullptr) visit(slot);
  };
  for_each_ref_field(start, entry, non_null);
}

// visit(slot) for every non-null one of n consecutive slots.
template <typename Visit>
CORVANE_ALWAYS_INLINE void walk_slots(void** slots, uint32_t n, Visit& visit) {
  for (uint32_t i = 0; i < n; ++i) {
    if (load_slot(&slots[i]) != nullptr) visit(&slots[i]);
  }
}

// The common shape, found without opening a layout entry: `obj`'s reference
// slots are the payload's first n words (a kind-2 array, or a layout object
// of the class `cache` holds when that entry is a slot run). Returns the
// slots and sets n, or null when the walk needs the whole of walk_children
// (another shape, or a class the cache does not hold yet). `rc` is an rc
// word of obj, read for its kind (the caller usually has one).
CORVANE_ALWAYS_INLINE void** cached_slot_run(void* obj, int32_t rc, const LayoutCache& cache, uint32_t& n) {
  const uint32_t kind = kind_of(rc);
  const uint32_t meta = header(obj)->meta;
  if (kind == CORVANE_KIND_REGULAR && meta == cache.run_meta) {
    n = cache.slots;
    return static_cast<void**>(obj);
  }
  if (kind == CORVANE_KIND_REF_ARRAY) {
    n = meta;
    return static_cast<void**>(obj);
  }
  return nullptr;
}

// walk_children past the slot runs cached_slot_run finds: opens the layout
// entry of a regular object, walks the elements of a kind-3 array.
template <typename Visit>
CORVANE_ALWAYS_INLINE void walk_other_shapes(void* obj, LayoutCache& cache, Visit&& visit) {
  const corvane_header* h = header(obj);
  const uint32_t kind = kind_of(h->rc);
  const uint32_t meta = h->meta;
  if (kind == CORVANE_KIND_REGULAR) {
    if (!cache.open(meta)) return;  // plain data or an external object
    if (cache.all_refs) {
      walk_slots(static_cast<void**>(obj), cache.slots, visit);
    } else {
      walk_value(static_cast<char*>(obj), cache.entry, visit);
    }
  } else if (kind == CORVANE_KIND_REF_VALTYPE_ARRAY && meta != 0) {
    auto non_null = [&visit](void** slot) __attribute__((always_inline)) {
      if (load_slot(slot) != nullptr) visit(slot);
    };
    for_each_element_ref_field(obj, meta, non_null);
  }
}

// visit(slot) for every non-null reference slot of `obj`.
template <typename Visit>
CORVANE_ALWAYS_INLINE void walk_children(void* obj, LayoutCache& cache, Visit&& visit) {
  uint32_t n = 0;
  if (void** slots = cached_slot_run(obj, rc_word(obj), cache, n)) {
    walk_slots(slots, n, visit);
  } else {
    walk_other_shapes(obj, cache, visit);
  }
}

// The walk through a C visitor, for tests: a fresh cache per call.
void visit_children(void* obj, corvane_visitor visit);

}  // namespace corvane
