// Destruction of dead objects without recursion and without allocation.
//
// A dying object that can hold references is turned, in place, into a
// destruction node. The node is the object's own block:
//
//   node + 0   cursor   index of the next slot to examine
//   node + 4   count    number of slots
//   node + 8   slots    references still to be released; slot 0 doubles as
//                       the link to the node below once the node is suspended
//
//   object                 node at      slots at     count
//   kind 2 ref array       payload - 8  payload      the length (meta word)
//   layout object, only    payload - 8  payload      N of the entry
//     reference slots
//   other layout object    payload - 8  payload      references compacted
//                                                    to the payload's front
//   kind 3 array           payload - 16 payload - 8  references of all
//                                                    elements, compacted
//
// Nodes that still have slots to examine are chained through slot 0 into a
// suspended chain whose top lives in a local of the running call, so a
// finalizer that releases objects starts an independent, nested destruction.
// A dying child found in a node's last slot is a tail step: the node is freed
// first and the chain does not grow, so a long list needs no chain at all.
//
// Two extensions serve the cycle collector:
//  - a slot with bit 0 set is marked (the collector has already taken the
//    unit of count it stands for); it is passed over without reading its
//    target. Outside a collection no slot is marked.
//  - an object whose in-root flag is set is still referred to by the root
//    buffer. Its references are released as usual, but its block is not
//    freed: it is left as count 0, status LIVE, in-root flag set, and the
//    collector frees it later. The flag is remembered in the low bits of the
//    chain pointer while its node is suspended (blocks are 8-byte aligned),
//    so objects outside the buffer pay for it only with one test where a
//    block is freed.
#include <cstdint>
#include <cstring>

#include "host/host.h"
#include "runtime/drop.h"
#include "runtime/object.h"

namespace {

struct Node {
  uint32_t cursor;
  uint32_t count;
};

// Tag of a node whose object is in the root buffer: kReleasedTag | kind.
constexpr uintptr_t kTagMask = 7;
constexpr uint32_t kReleasedTag = 4;

using corvane::released_rc_word;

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

// The node being worked on, unpacked into locals.
struct Work {
  Node* node;
  void** slots;
  uint32_t count;
  uint32_t index;     // next slot to examine
  uint32_t tag;       // 0, or kReleasedTag | kind for an object in the root buffer
  bool suspended;     // the node is the top of the suspended chain
};

// Gives an object's block back, or leaves the object released for the root
// buffer when its in-root flag was set.
inline void free_unnoded(char* obj, int32_t rc, uint32_t kind) {
  if (__builtin_expect((rc & CORVANE_RC_IN_ROOT) != 0, 0)) {
    corvane_header_of(obj)->rc = released_rc_word(kind);
  } else {
    corvane::host::free(obj - sizeof(corvane_header));
  }
}

inline void free_node(const Work& w) {
  if (__builtin_expect(w.tag != 0, 0)) {
    const uint32_t kind = w.tag & CORVANE_RC_KIND_MASK;
    // The rc word sits 8 bytes into a kind-3 node, at its start otherwise.
    char* rc_at = reinterpret_cast<char*>(w.node) + (kind == CORVANE_KIND_REF_VALTYPE_ARRAY ? 8 : 0);
    const int32_t rc = released_rc_word(kind);
    std::memcpy(rc_at, &rc, sizeof rc);
  } else {
    corvane::host::free(w.node);
  }
}

inline void resume_top(uintptr_t chain, Work& w) {
  w.node = reinterpret_cast<Node*>(chain & ~kTagMask);
  w.tag = static_cast<uint32_t>(chain & kTagMask);
  w.slots = reinterpret_cast<void**>(reinterpret_cast<char*>(w.node) + 8);
  w.index = w.node->cursor;
  w.count = w.node->count;
  w.suspended = true;
}

// Copies the reference slots of the value at `start`, described by `entry`,
// to slots[n], slots[n + 1], ... and returns the new n. Inline values are
// followed when their header word has top bits 01. A slot is never written
// above the field it is read from (entries list fields in increasing,
// non-overlapping order), so compaction in place reads every field intact.
uint32_t scan_regular_object(char* start, const uint32_t* entry, void** slots, uint32_t n) {
  using corvane::is_layout_word;
  using corvane::layout_entry;
  const uint32_t descriptors = entry[1];
  for (uint32_t d = 0; d < descriptors; ++d) {
    const uint32_t descriptor = entry[2 + d];
    char* field = start + 4 * static_cast<uintptr_t>(descriptor >> 1);
    if (descriptor & 1u) {
      const uint32_t value_header = load_word(field);
      if (is_layout_word(value_header)) {
        n = scan_regular_object(field, layout_entry(value_header), slots, n);
      }
    } else {
      store_slot(&slots[n], load_slot(field));
      ++n;
    }
  }
  return n;
}

// Turns `obj` into a node and fills `w`; returns false when the object holds
// no references, in which case it has been finished (finalized, freed).
inline bool open_node(char* obj, Work& w) {
  corvane_header* h = corvane_header_of(obj);
  const int32_t rc = h->rc;
  const uint32_t meta = h->meta;
  const uint32_t kind = corvane::kind_of(rc);
  switch (kind) {
    case CORVANE_KIND_REGULAR: {
      if (!corvane::is_layout_word(meta)) {
        if (corvane::is_external_word(meta)) {
          auto finalizer = reinterpret_cast<corvane_finalizer>(
              load_slot(obj + (meta & CORVANE_META_SIZE_MASK)));
          finalizer(obj);
        }
        free_unnoded(obj, rc, kind);
        return false;
      }
      const uint32_t* entry = corvane::layout_entry(meta);
      w.node = reinterpret_cast<Node*>(obj - 8);
      w.slots = reinterpret_cast<void**>(obj);
      // An entry made only of reference slots is already a slot array.
      if (4 * static_cast<uint64_t>(entry[0]) == 8 * static_cast<uint64_t>(entry[1])) {
        w.count = entry[1];
      } else {
        w.count = scan_regular_object(obj, entry, w.slots, 0);
      }
      break;
    }
    case CORVANE_KIND_REF_ARRAY:
      w.node = reinterpret_cast<Node*>(obj - 8);
      w.slots = reinterpret_cast<void**>(obj);
      w.count = meta;
      break;
    case CORVANE_KIND_REF_VALTYPE_ARRAY: {
      w.node = reinterpret_cast<Node*>(obj - 16);
      w.slots = reinterpret_cast<void**>(obj - 8);
      uint32_t n = 0;
      if (meta != 0) {
        // Read the element entry before slot 0 overwrites the header.
        const uint32_t* entry = corvane::layout_entry(corvane_valtype_prefix_of(obj)->elem_layout);
        const uintptr_t stride = 4 * static_cast<uintptr_t>(entry[0]);
        char* element = obj;
        for (uint32_t e = 0; e < meta; ++e, element += stride) {
          n = scan_regular_object(element, entry, w.slots, n);
        }
      }
      w.count = n;
      break;
    }
    default:  // kind 1: no references
      free_unnoded(obj, rc, kind);
      return false;
  }
  w.node->cursor = 0;
  w.node->count = w.count;
  w.index = 0;
  w.tag = (rc & CORVANE_RC_IN_ROOT) ? (kReleasedTag | kind) : 0;
  w.suspended = false;
  return true;
}

// Examines slots from w.index on. Shared children lose one count, statics,
// released objects, nulls and marked slots are passed over. Returns the
// first child whose count is 1, with w.index at its slot, or null when the
// node is exhausted.
inline char* next_dying_child(Work& w) {
  for (uint32_t i = w.index; i < w.count; ++i) {
    const auto value = reinterpret_cast<uintptr_t>(load_slot(&w.slots[i]));
    if (value == 0 || (value & 1u) != 0) continue;
    char* child = reinterpret_cast<char*>(value);
    corvane_header* h = corvane_header_of(child);
    const int32_t rc = h->rc;
    if (rc >= CORVANE_RC_TWO) {
      h->rc = rc - CORVANE_RC_ONE;
    } else if (rc >= CORVANE_RC_ONE) {
      w.index = i;
      return child;
    }
  }
  return nullptr;
}

}  // namespace

void corvane_drop_object(void* obj) {
  uintptr_t chain = 0;  // top of the suspended chain, tagged
  char* current = static_cast<char*>(obj);
  Work w;
  for (;;) {
    if (!open_node(current, w)) {
      if (chain == 0) return;
      resume_top(chain, w);
    }
    for (;;) {
      char* child = next_dying_child(w);
      if (child != nullptr) {
        if (w.index + 1 == w.count) {
          // Last slot: finish this node before the child (tail step).
          if (w.suspended) chain = reinterpret_cast<uintptr_t>(load_slot(&w.slots[0]));
          free_node(w);
        } else {
          w.node->cursor = w.index + 1;
          if (!w.suspended) {
            store_slot(&w.slots[0], reinterpret_cast<void*>(chain));
            chain = reinterpret_cast<uintptr_t>(w.node) | w.tag;
          }
        }
        current = child;
        break;
      }
      if (w.suspended) chain = reinterpret_cast<uintptr_t>(load_slot(&w.slots[0]));
      free_node(w);
      if (chain == 0) return;
      resume_top(chain, w);
    }
  }
}
