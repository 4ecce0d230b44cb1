// Destruction of dead objects without recursion and without allocation.
//
// A dying object that can hold references is turned, in place, into a
// destruction node (corvane::DestructionNode, runtime/drop.h), in the
// object's own block:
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
// A suspended node's header words are its cursor and count, not an rc word,
// so no collection may run while one exists: destructions are counted
// (the collector's nesting record, runtime/collector.h), and a collection asked for during one (a finalizer
// that collects, or trips the helper's trigger) runs when the outermost
// destruction ends.
// A dying child found in a node's last slot is a tail step: the node is freed
// first and the chain does not grow, so a long list needs no chain at all.
// The cursor and count are written to a node only when it is suspended.
//
// Shortcuts that keep the order of frees unchanged: a run of objects of one
// layout whose only reference is one slot (a list) is followed in a tight
// loop; so are objects of one layout made of exactly two slots (a binary
// tree), whose dying children with both slots empty are freed on sight and
// whose suspended nodes the loop finishes itself; a dying child
// without references or finalizer in a slot before the last is freed where
// it is found instead of being dispatched; headers of slots ahead are
// prefetched; a leaf handed to corvane_drop_object itself (the usual release
// of a string) is freed before any destruction state is set up.
//
// Two extensions serve the cycle collector:
//  - a slot with bit 0 set is marked (the collector has already taken the
//    unit of count it stands for); it is passed over without reading its
//    target. Outside a collection no slot is marked, and during one only
//    the objects of the dead sets hold marked slots (DEAD, or still PENDING
//    when the pass skips its scan), which nothing outside the sets refers
//    to; the collector frees those itself (corvane::release_from_dead brings
//    destruction only their children outside the dead set).
//  - an object whose in-root flag is set is still referred to by the root
//    buffer. Its references are released as usual, but its block is not
//    freed: it is left as count 0, status LIVE, in-root flag set, and the
//    collector frees it later. The flag is remembered in the low bits of the
//    chain pointer while its node is suspended (blocks are 8-byte aligned),
//    so objects outside the buffer pay for it only with one test where a
//    block is freed.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/drop.h"

#include "runtime/checked.h"
#include "runtime/collector.h"
#include "runtime/object.h"
#include "runtime/root_buffer.h"

// Destruction works on tagged pointers throughout: the suspended chain keeps
// a node's in-root tag in the low bits of the link, and a slot's bit 0 marks
// it for the collector. Blocks are 8-byte aligned, so those bits are free;
// the integer-to-pointer casts that strip them are the point, not a slip.
// NOLINTBEGIN(performance-no-int-to-ptr)

namespace {

using Node = corvane::DestructionNode;

using corvane::collector;
using corvane::free_or_leave_released;
using corvane::kNodeTagMask;
using corvane::kReleasedNodeTag;
using corvane::LayoutCache;
using corvane::load_slot;
using corvane::store_slot;

// The node being worked on, unpacked into locals.
struct Work {
  Node* node;
  void** slots;
  uint32_t count;
  uint32_t index;  // next slot to examine
  uint32_t tag;    // 0, or kReleasedNodeTag | kind for an object in the root buffer
  bool suspended;  // the node is the top of the suspended chain
};

// An object without a node (kind 0 or 1: its block starts at its header).
inline void free_unnoded(char* obj, int32_t rc, uint32_t kind) {
  free_or_leave_released(obj - sizeof(corvane_header), kind, (rc & CORVANE_RC_IN_ROOT) != 0);
}

// A block of kind 0 (its rc word is the block's first word).
inline void free_tree_block(char* block, bool recorded) {
  free_or_leave_released(block, CORVANE_KIND_REGULAR, recorded);
}

inline void free_node(const Work& w) {
  free_or_leave_released(w.node, w.tag & CORVANE_RC_KIND_MASK, w.tag != 0);
}

inline void resume_top(uintptr_t chain, Work& w) {
  w.node = reinterpret_cast<Node*>(chain & ~kNodeTagMask);
  w.tag = static_cast<uint32_t>(chain & kNodeTagMask);
  w.slots = corvane::node_slots(w.node);
  w.index = w.node->cursor;
  w.count = w.node->count;
  w.suspended = true;
  // A node is suspended below its last slot, after examining at least one.
  CORVANE_ASSERT(w.count >= 2 && w.index >= 1 && w.index < w.count);
  CORVANE_ASSERT(w.tag == 0 || ((w.tag & kReleasedNodeTag) != 0 &&
                                (w.tag & CORVANE_RC_KIND_MASK) != CORVANE_KIND_SCALAR_ARRAY));
}

// Copies every reference field of the value at `start` (null or not) to
// slots[n], slots[n + 1], ... and returns the new n. The walker never visits
// a field below one already written, so compaction in place is safe.
inline uint32_t compact_fields(char* start, const uint32_t* entry, void** slots, uint32_t n) {
  auto append = [slots, &n](void** field) { store_slot(&slots[n++], load_slot(field)); };
  corvane::for_each_ref_field(start, entry, append);
  return n;
}

// The one place where destruction takes an owner away from a child it found
// in a slot of a dying object. True when that was the child's last owner:
// the child is dying (rc word unchanged) and destruction goes on with it.
// Only the list run below bypasses it, for successors whose whole header
// says count 1, which it would report dying without any change.
// In complete mode a child that keeps owners is recorded as a possible root,
// in the room the root buffer keeps in reserve; when the root buffer answers
// that the room is used up, the destruction suspends itself at its next
// step so that its caller can refill it: nothing is allocated while a
// destruction runs.
enum class Released {
  kKept,        // the child keeps other owners
  kDying,       // that was its last owner
  kReserveOut,  // it keeps owners, and recording it used up the reserve
};
inline Released release_child(char* child) {
  corvane_header* h = corvane_header_of(child);
  if (corvane_rc_release_one(h) != 0) {
    corvane::note_dying(child, nullptr);
    return Released::kDying;
  }
  if (CORVANE_UNLIKELY(collector.complete) && corvane_rc_is_counted(h->rc) &&
      !corvane::record_in_reserve(child)) {
    return Released::kReserveOut;
  }
  return Released::kKept;
}

// Turns `obj` into a node and fills `w`; returns false when the object holds
// no references, in which case it has been finished (finalized, freed).
inline bool open_node(char* obj, Work& w, LayoutCache& cache) {
  corvane_header* h = corvane_header_of(obj);
  const int32_t rc = h->rc;
  const uint32_t meta = h->meta;
  const uint32_t kind = corvane::kind_of(rc);
  if (CORVANE_LIKELY(kind == CORVANE_KIND_REGULAR)) {
    if (meta != cache.meta) {
      if (!corvane::is_layout_word(meta)) {
        if (corvane::is_external_word(meta)) corvane::finalize(obj, meta);
        free_unnoded(obj, rc, kind);
        return false;
      }
      cache.fill(meta);
    }
    w.node = reinterpret_cast<Node*>(obj - 8);
    w.slots = reinterpret_cast<void**>(obj);
    w.count = cache.all_refs ? cache.slots : compact_fields(obj, cache.entry, w.slots, 0);
    CORVANE_ASSERT(2 * uint64_t{w.count} <= cache.entry[0]);  // slots fit in the payload
  } else if (kind == CORVANE_KIND_REF_ARRAY) {
    w.node = reinterpret_cast<Node*>(obj - 8);
    w.slots = reinterpret_cast<void**>(obj);
    w.count = meta;
  } else if (kind == CORVANE_KIND_SCALAR_ARRAY) {
    free_unnoded(obj, rc, kind);
    return false;
  } else {
    w.node = reinterpret_cast<Node*>(obj - 16);
    w.slots = reinterpret_cast<void**>(obj - 8);
    uint32_t n = 0;
    if (meta != 0) {
      // The element entry is read before slot 0 overwrites the header.
      void** slots = w.slots;
      auto append = [slots, &n](void** field) { store_slot(&slots[n++], load_slot(field)); };
      corvane::for_each_element_ref_field(obj, meta, append);
      // The slots fit in the elements plus the header's word pair.
      CORVANE_ASSERT(2 * uint64_t{n} <=
                     uint64_t{meta} * corvane::layout_entry(corvane_valtype_prefix_of(obj)->elem_layout)[0] +
                         2);
    }
    w.count = n;
  }
  // The cursor and count reach the node's memory only when it is suspended.
  w.index = 0;
  w.tag = (rc & CORVANE_RC_IN_ROOT) ? (kReleasedNodeTag | kind) : 0;
  w.suspended = false;
  return true;
}

// A finalizer may have used the reserve's room.
inline bool reserve_used_up() { return collector.complete && !corvane::reserve_has_room(); }

// Returned by next_dying_child when a survivor used up the reserve: the
// address of a byte that is no object.
char suspend_marker = 0;
char* const kSuspend = &suspend_marker;

// Whether a slot holds a reference to examine: not null, not marked. Only a
// collection marks slots.
inline bool is_plain_reference(uintptr_t value) {
  CORVANE_ASSERT((value & 1u) == 0 || collector.nesting.collecting);
  return value != 0 && (value & 1u) == 0;
}

// An object outside the root buffer that holds no references and has no
// finalizer: kind 1, or kind 0 whose meta word's top bits are 00 or 11.
inline bool is_plain_leaf(int32_t rc, uint32_t meta) {
  const int32_t low = rc & (CORVANE_RC_KIND_MASK | CORVANE_RC_IN_ROOT);
  return low == CORVANE_KIND_SCALAR_ARRAY ||
         (low == CORVANE_KIND_REGULAR && ((meta + CORVANE_META_LAYOUT) & 0x80000000u) == 0);
}

// Slots ahead whose target's header is fetched early while a dying child is
// destroyed, so that a long array does not wait on one cache miss per element.
constexpr uint32_t kPrefetchDistance = 16;

// Examines every slot but the last from w.index on. Shared children lose one
// count; statics, released objects, nulls and marked slots are passed over.
// Returns the first child whose count is 1, with w.index at its slot, or null
// when only the last slot is left, or kSuspend with w.index at the slot of a
// survivor that used up the root reserve.
inline char* next_dying_child(Work& w) {
  const uint32_t before_last = w.count - 1;  // the caller ensures count >= 1
  for (uint32_t i = w.index; i < before_last; ++i) {
    const auto value = reinterpret_cast<uintptr_t>(load_slot(&w.slots[i]));
    if (!is_plain_reference(value)) continue;
    char* child = reinterpret_cast<char*>(value);
    const Released released = release_child(child);
    if (released != Released::kDying) {
      if (CORVANE_UNLIKELY(released == Released::kReserveOut)) {
        w.index = i;
        return kSuspend;
      }
      continue;
    }
    if (i + kPrefetchDistance < w.count) {
      // Computed as an integer: the slot may be null or marked.
      __builtin_prefetch(reinterpret_cast<const char*>(
          reinterpret_cast<uintptr_t>(load_slot(&w.slots[i + kPrefetchDistance])) - sizeof(corvane_header)));
    }
    const corvane_header* h = corvane_header_of(child);
    if (is_plain_leaf(h->rc, h->meta)) {
      corvane::give_back_block(child - sizeof(corvane_header));  // destroyed in place
      continue;
    }
    w.index = i;
    return child;
  }
  return nullptr;
}

// Destroys a run of list nodes from `current` on (objects of the cached
// layout whose only reference is one slot, outside the root buffer, count
// 1): each node's block goes before its successor is examined.
enum class ListExit {
  kEnded,       // the run ended without a dying successor
  kDispatch,    // `current` is a dying object that needs a full dispatch
  kReserveOut,  // the run ended at a survivor that used up the root reserve
};
inline ListExit follow_list(char*& current, int32_t rc, const LayoutCache& cache) {
  constexpr int32_t kLowBits = CORVANE_RC_KIND_MASK | CORVANE_RC_IN_ROOT;
  if (cache.list_meta == UINT64_MAX) return ListExit::kDispatch;
  auto is_list_node = [&](int32_t node_rc, uint32_t meta) {
    return (node_rc & kLowBits) == CORVANE_KIND_REGULAR && meta == cache.list_meta;
  };
  if (!is_list_node(rc, corvane_header_of(current)->meta)) return ListExit::kDispatch;
  // The whole header of the usual next node: count 1, CANDIDATE, the layout.
  const uint64_t usual = (cache.list_meta << 32) | CORVANE_RC_ONE;
  for (;;) {
    // The successor's header is fetched while the node is freed; a prefetch
    // of a null or marked value is harmless (prefetches never fault), so the
    // test waits until the free is done and the loop has one exit test. The
    // header's address is computed as an integer: null - 8 as pointer
    // arithmetic would be undefined.
    const auto next = reinterpret_cast<uintptr_t>(load_slot(current + cache.list_offset));
    __builtin_prefetch(reinterpret_cast<const char*>(next - sizeof(corvane_header)));
    corvane::give_back_block(current - sizeof(corvane_header));
    if (!is_plain_reference(next)) return ListExit::kEnded;
    current = reinterpret_cast<char*>(next);
    uint64_t header;
    std::memcpy(&header, current - sizeof(corvane_header), sizeof header);
    if (CORVANE_LIKELY(header == usual)) continue;  // count 1: release_child would only report it dying
    const Released released = release_child(current);
    if (released != Released::kDying) {
      return released == Released::kKept ? ListExit::kEnded : ListExit::kReserveOut;
    }
    rc = static_cast<int32_t>(static_cast<uint32_t>(header));
    if (!is_list_node(rc, static_cast<uint32_t>(header >> 32))) return ListExit::kDispatch;
  }
}

// Fetches the header of a slot's target early. A null or marked value is
// fetched too: a prefetch never faults, and leaving out the test saves two
// branches per slot.
inline void prefetch_header(void* value) {
  __builtin_prefetch(reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(value) - sizeof(corvane_header)));
}

// The node words (cursor, count) of a two-slot node suspended after its
// first slot, as one 64-bit load reads them.
constexpr uint64_t kSecondOfTwo = (uint64_t{2} << 32) | 1u;
static_assert(sizeof(Node) == 8 && offsetof(Node, count) == 4 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "cursor in the low half, count in the high half");

// The in-root flag of a kind-0 rc word, shifted right by this, is the tag of
// its node on the chain.
constexpr uint32_t kInRootToTag = 2;
static_assert((CORVANE_RC_IN_ROOT >> kInRootToTag) == (kReleasedNodeTag | CORVANE_KIND_REGULAR),
              "tag of a recorded node");

// How follow_tree ended.
enum class TreeExit {
  kDone,      // nothing left: the chain is empty
  kDispatch,  // `current` is a dying object that needs the full dispatch
  kResume,    // the chain's top is a node only the general loop resumes
  kReserve,   // a survivor used up the root reserve: the chain waits for a refill
};

// Destroys objects of the cached two-slot layout (a binary tree) from
// `current` on, in the order of the general loop: a node whose first child
// dies is suspended on the chain in the general format (cursor 1, count 2,
// link in slot 0, the in-root tag on the link), the node's block goes before
// its second child is followed, and a suspended node with only its last slot
// left is finished here whether this loop or the general one suspended it.
// A dying child of the layout whose slots are both empty (a leaf) is
// finished where it is found. Every object this loop finishes unexamined has
// the usual header (count 1, any status), in the root buffer or not; a
// recorded one is left released instead of freed. Any other dying object
// goes back to the general dispatch. Children of any other header go through
// release_child, and when a survivor among them uses up the root reserve
// the loop stops with everything left to do on the chain.
inline TreeExit follow_tree(char*& current, uintptr_t& chain, const LayoutCache& cache) {
  const uint64_t usual = (cache.tree_meta << 32) | CORVANE_RC_ONE;
  // Bits that do not change how a node of count 1 is destroyed: its status
  // (a collection destroys DEAD objects; an examined one stays LIVE) and the
  // in-root flag, which only decides between free and release.
  constexpr uint64_t kAnyStatus = CORVANE_RC_STATUS_MASK | CORVANE_RC_IN_ROOT;
  // Releases the reference `value` of a slot. Returns the child when it dies
  // and needs destroying, with `tree` telling whether it is a node of the
  // layout; returns null when it kept other owners, was a leaf of the layout
  // (finished here), or is not to be touched.
  bool reserve_out = false;
  auto release = [usual, &reserve_out](void* value, bool& tree) -> char* {
    if (!is_plain_reference(reinterpret_cast<uintptr_t>(value))) return nullptr;
    char* child = static_cast<char*>(value);
    uint64_t word;
    std::memcpy(&word, child - sizeof(corvane_header), sizeof word);
    // Count 1: release_child would only report it dying.
    if ((word & ~kAnyStatus) == usual) {
      corvane::note_dying(child, nullptr);
      if (load_slot(child) != nullptr || load_slot(child + 8) != nullptr) {
        tree = true;
        return child;
      }
      free_tree_block(child - sizeof(corvane_header), (word & CORVANE_RC_IN_ROOT) != 0);
      return nullptr;
    }
    tree = false;
    const Released released = release_child(child);
    if (released == Released::kDying) return child;
    reserve_out = __builtin_expect(released == Released::kReserveOut, 0);
    return nullptr;
  };
  char* node = current;
  for (;;) {
    void* const right = load_slot(node + 8);
    prefetch_header(right);
    // The in-root flag shifted into place is the node's tag on the chain.
    const uint32_t node_tag =
        static_cast<uint32_t>(corvane::rc_word(node) & CORVANE_RC_IN_ROOT) >> kInRootToTag;
    const bool recorded = node_tag != 0;
    bool tree = false;
    char* child = release(load_slot(node), tree);
    if (child != nullptr || reserve_out) {
      auto* suspended = reinterpret_cast<Node*>(node - 8);
      *suspended = Node{1, 2};
      store_slot(node, reinterpret_cast<void*>(chain));
      chain = reinterpret_cast<uintptr_t>(suspended) | node_tag;
      if (child == nullptr) return TreeExit::kReserve;
      if (!tree) {
        current = child;
        return TreeExit::kDispatch;
      }
      node = child;
      continue;
    }
    free_tree_block(node - sizeof(corvane_header), recorded);
    void* last = right;
    for (;;) {
      if (char* next = release(last, tree)) {
        if (!tree) {
          current = next;
          return TreeExit::kDispatch;
        }
        node = next;
        break;
      }
      if (reserve_out) return TreeExit::kReserve;
      // The subtree is finished: take the chain's top when only its last
      // slot is left and it is a plain object, recorded or not.
      if (chain == 0) return TreeExit::kDone;
      const uintptr_t tag = chain & kNodeTagMask;
      if (tag != 0 && tag != (kReleasedNodeTag | CORVANE_KIND_REGULAR)) return TreeExit::kResume;
      // Only a node of two slots with its second left (cursor 1, count 2,
      // one comparison of both words) is finished here; any other node goes
      // back to the general loop.
      auto* top = reinterpret_cast<Node*>(chain & ~kNodeTagMask);
      uint64_t state;
      std::memcpy(&state, top, sizeof state);
      if (state != kSecondOfTwo) return TreeExit::kResume;
      void** slots = corvane::node_slots(top);
      last = load_slot(&slots[1]);
      chain = reinterpret_cast<uintptr_t>(load_slot(&slots[0]));
      prefetch_header(last);
      free_tree_block(reinterpret_cast<char*>(top), tag != 0);
    }
  }
}

}  // namespace

namespace {

// The general destruction: nodes, the suspended chain, finalizers, objects in
// the root buffer. Out of line so that the common release of a leaf (below)
// needs no stack frame. Starts with `obj`, or (obj null) resumes the chain
// `chain`; returns the chain left to resume when it suspended itself for the
// root reserve, 0 when everything is destroyed. The layout cache starts as a
// copy of `seed` when there is one (any cache filled from the current table).
__attribute__((noinline)) uintptr_t drop_general(void* obj, uintptr_t chain,
                                                 const LayoutCache* seed = nullptr) {
  char* current = static_cast<char*>(obj);
  Work w;
  LayoutCache cache = seed != nullptr ? *seed : LayoutCache{};
  bool resume = current == nullptr;
  for (;;) {
    if (resume) {
      resume = false;
      resume_top(chain, w);
    } else if (!open_node(current, w, cache)) {
      if (reserve_used_up()) return chain;
      if (chain == 0) return 0;
      resume_top(chain, w);
    } else if (corvane_header_of(current)->meta == cache.tree_meta &&
               corvane::kind_of(corvane_header_of(current)->rc) == CORVANE_KIND_REGULAR) {
      switch (follow_tree(current, chain, cache)) {
        case TreeExit::kDone:
          return 0;
        case TreeExit::kReserve:
          return chain;
        case TreeExit::kDispatch:
          continue;
        case TreeExit::kResume:
          resume_top(chain, w);
          break;
      }
    }
    for (;;) {
      if (w.count != 0) {
        if (char* child = next_dying_child(w)) {
          // Suspend the node (it is below the last slot) and destroy the
          // child, or return for a refill of the root reserve.
          CORVANE_ASSERT(w.index + 1 < w.count);
          w.node->cursor = w.index + 1;
          if (!w.suspended) {
            w.node->count = w.count;
            store_slot(&w.slots[0], reinterpret_cast<void*>(chain));
            chain = reinterpret_cast<uintptr_t>(w.node) | w.tag;
          }
          if (child == kSuspend) return chain;
          current = child;
          break;
        }
      }
      // Only the last slot is left: the node is finished whatever its target
      // turns out to be, so its block goes first (the tail step) while the
      // target's header is on its way into the cache.
      const uintptr_t last = w.count != 0 ? reinterpret_cast<uintptr_t>(load_slot(&w.slots[w.count - 1])) : 0;
      if (w.suspended) chain = reinterpret_cast<uintptr_t>(load_slot(&w.slots[0]));
      const bool follow = is_plain_reference(last);
      if (follow) __builtin_prefetch(reinterpret_cast<char*>(last) - 8);
      free_node(w);
      // A survivor of the tail step or of the list run may use up the root
      // reserve.
      bool reserve_out = false;
      if (follow) {
        const Released released = release_child(reinterpret_cast<char*>(last));
        if (released == Released::kDying) {
          current = reinterpret_cast<char*>(last);
          const ListExit exit = follow_list(current, corvane_header_of(current)->rc, cache);
          if (exit == ListExit::kDispatch) break;
          reserve_out = exit == ListExit::kReserveOut;
        } else {
          reserve_out = released == Released::kReserveOut;
        }
      }
      if (CORVANE_UNLIKELY(reserve_out)) return chain;
      if (chain == 0) return 0;
      resume_top(chain, w);
    }
  }
}

// Complete mode: the destruction starts with room for a root and returns
// whenever it has used the room up; the reserve is refilled here, between
// its steps, and once more at the end for a destruction still running
// around this one (this call may come from a finalizer).
void drop_in_complete_mode(void* obj, const LayoutCache* seed) {
  corvane::reserve_root_room();
  for (uintptr_t chain = drop_general(obj, 0, seed); chain != 0; chain = drop_general(nullptr, chain)) {
    corvane::reserve_root_room();
  }
  corvane::reserve_root_room();
}

// Every destruction that may run a finalizer, in both modes, is counted
// while it runs (finalizers nest them): no collection starts inside one,
// and when the outermost ends, a collection asked for meanwhile runs, or
// else the purge of released roots when it is due (complete mode).
inline void destroy(void* obj, const LayoutCache* seed) {
  corvane::begin_destruction();
  if (CORVANE_LIKELY(!collector.complete)) {
    drop_general(obj, 0, seed);
  } else {
    drop_in_complete_mode(obj, seed);
  }
  corvane::end_destruction();
}

}  // namespace

// Most dying objects are leaves (strings, bytes, number arrays, plain
// objects): their block goes straight back, which is what the general path
// would do for them after its dispatch. Objects in the root buffer, external
// objects and everything that can hold references take the general path.
void corvane_drop_object(void* obj) {
  corvane::note_dying(obj, "corvane_drop_object");
  const corvane_header* h = corvane_header_of(obj);
  // Its last owner is going: the collector frees its dead sets itself.
  CORVANE_ASSERT(corvane_rc_is_unique(h->rc));
  if (CORVANE_LIKELY(is_plain_leaf(h->rc, h->meta))) {
    corvane::give_back_block(static_cast<char*>(obj) - sizeof(corvane_header));
    return;
  }
  destroy(obj, nullptr);
}

// A member of a collection's dead set lets go of a child outside the set
// (release_child: destroyed at its last owner, recorded in complete mode when
// it keeps others). The reserve has room before the release may record and
// again after it, as after any destruction; a dying child is destroyed as corvane_drop_object would, with the
// layout cache starting as a copy of `seed`, a cache the collection's walks filled.
void corvane::release_from_dead(void* child, const LayoutCache& seed) {
  CORVANE_ASSERT(collector.nesting.collecting);
  if (CORVANE_UNLIKELY(collector.complete)) corvane::reserve_root_room();
  char* obj = static_cast<char*>(child);
  const Released released = release_child(obj);
  if (released != Released::kDying) {
    if (CORVANE_UNLIKELY(released == Released::kReserveOut)) corvane::reserve_root_room();
    return;
  }
  const corvane_header* h = corvane_header_of(obj);
  if (is_plain_leaf(h->rc, h->meta)) {
    corvane::give_back_block(obj - sizeof(corvane_header));
  } else {
    destroy(obj, &seed);
  }
}

// NOLINTEND(performance-no-int-to-ptr)
