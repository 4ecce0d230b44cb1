// Cycle collector: trial deletion over the roots recorded in the root buffer.
//
// A collection detaches the root buffer and runs four phases over it:
//   mark     every root and what is reachable from it inside the candidate
//            graph becomes PENDING; each reference between PENDING objects
//            except the first arrival at an object is subtracted from its
//            target and its slot marked (bit 0 set); whenever the
//            PENDING objects are proven garbage, they are freed at once
//   scan     of what the mark left PENDING, an object whose remaining count
//            is what the spanning forest explains (0 for a root, 1
//            otherwise) becomes DEAD, any other LIVE; LIVE spreads and
//            gives marked units back
//   collect  the DEAD set below each DEAD root is freed (marked slots are
//            passed over, other children released), LIVE roots leave the
//            buffer
//   free     the detached blocks go back to the allocator
//
// The candidate graph is the set of objects that are in the root buffer or
// carry a status other than CANDIDATE: rc bits 2-4 not all zero. Objects
// outside it are neither marked nor counted nor walked through.
//
// Native recursion of the mark and scan walks is bounded to kMaxDepth nested
// visits; an object reached deeper is pushed on the deferred stack and its
// children are visited when the phase drains the stack after each root. The
// collect phase's walk of a dead set does not recurse.
//
// Complete mode widens the candidate graph to every counted object that may
// form cycles (a layout object not declared acyclic, a kind-2 or kind-3
// array): a collection then examines everything reachable from its roots,
// through any object, and nothing else changes. Its collections count what
// they examined and freed for the helper's trigger.
//
// The root buffer itself (blocks, spares, the reserve, the purge) is
// runtime/root_buffer.cpp; the state of both is the one record of
// runtime/collector.h.
#include "runtime/cycle.h"

#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "runtime/checked.h"
#include "runtime/collector.h"
#include "runtime/drop.h"
#include "runtime/object.h"
#include "runtime/panics.h"
#include "runtime/root_buffer.h"

corvane_deferred_stack corvane_deferred = {nullptr, 0};

namespace corvane {
Collector collector = {
    .walk_caches = {},
    .segment = {},
    .spare_blocks = nullptr,
    .young_block = nullptr,
    .tally = {0, 0, 0},
    .released_roots = 0,
    .purge_bound = kPurgeBound,
    .spare_count = 0,
    .young_index = 0,
    .trigger_blocks = kTriggerStartBlocks,
    .nesting = {0, false, false, false},
    .complete = false,
    .refilling_reserve = false,
};
}  // namespace corvane

namespace {

// Nested visits of the mark and scan walks before objects wait on the
// deferred stack.
constexpr uint32_t kMaxDepth = 128;
// Status and in-root bits together: zero means outside the candidate graph.
constexpr int32_t kGraphBits = CORVANE_RC_STATUS_MASK | CORVANE_RC_IN_ROOT;
constexpr uintptr_t kMarkBit = 1;
// The in-root flag's bit, right below the count.
constexpr int kInRootShift = 4;
static_assert(CORVANE_RC_IN_ROOT == 1 << kInRootShift && CORVANE_RC_ONE == 2 << kInRootShift);

using corvane::collector;
using corvane::kBlockEntries;

inline bool in_candidate_graph(const corvane_header* h, int32_t rc) {
  if ((rc & kGraphBits) != 0) return true;
  if (!collector.complete || rc < CORVANE_RC_ONE) return false;
  // A layout object, the common case, answers by its meta word alone.
  if (CORVANE_LIKELY(corvane::kind_of(rc) == CORVANE_KIND_REGULAR))
    return corvane_may_be_cyclic(rc, h->meta) != 0;
  return corvane_object_may_be_cyclic(h + 1) != 0;
}
inline bool in_candidate_graph(const corvane_header* h) { return in_candidate_graph(h, h->rc); }
using corvane::collection_due;
using corvane::walks_idle;
inline uint32_t status_bits(int32_t rc) { return corvane::status_of(rc); }
// status_bits(rc) == status, tested in place (one mask and compare).
inline bool has_status(int32_t rc, uint32_t status) {
  return (static_cast<uint32_t>(rc) & CORVANE_RC_STATUS_MASK) == status << CORVANE_RC_STATUS_SHIFT;
}
inline int32_t with_status(int32_t rc, uint32_t status) {
  return static_cast<int32_t>((static_cast<uint32_t>(rc) & ~static_cast<uint32_t>(CORVANE_RC_STATUS_MASK)) |
                              (status << CORVANE_RC_STATUS_SHIFT));
}
inline void clear_in_root(void* obj) { corvane_header_of(obj)->rc &= ~CORVANE_RC_IN_ROOT; }
inline void free_object_block(void* obj, int32_t rc) {
  corvane::give_back_block(corvane::block_of(obj, corvane::kind_of(rc)));
}
// A dead external object (kind 0, no references) is finalized before its
// block goes; answers whether obj (rc: its rc word) was one.
inline bool finalize_if_external(void* obj, int32_t rc) {
  if (corvane::kind_of(rc) != CORVANE_KIND_REGULAR) return false;
  const uint32_t meta = corvane_header_of(obj)->meta;
  if (!corvane::is_external_word(meta)) return false;
  corvane::finalize(obj, meta);
  return true;
}

// ---- deferred stack -----------------------------------------------------------

// Out of line: the recursive walks keep their frames small.
__attribute__((noinline)) void push_deferred(void* obj) {
  corvane_root_block* top = corvane_deferred.top;
  if (top == nullptr || top->count == kBlockEntries) {
    top = corvane::new_collector_block(top);
    corvane_deferred.top = top;
  }
  top->entries[top->count++] = obj;
}

// Last in, first out; frees every block it finds empty, so a drained stack
// holds no blocks.
void* pop_deferred() {
  for (;;) {
    corvane_root_block* top = corvane_deferred.top;
    if (top == nullptr) return nullptr;
    if (top->count != 0) return top->entries[--top->count];
    corvane_deferred.top = top->next;
    corvane::host::free(top);
  }
}

// The collector's walk caches (runtime/collector.h) are reset when a
// collection starts: the table does not change during one. The top three
// bits of the meta word's hash pick the cache; they are taken in place as
// its byte offset, so that the lookup is a multiply, a shift and a mask.
using corvane::WalkCache;
static_assert(sizeof(WalkCache) == 64 && corvane::kWalkCaches == 8);
inline corvane::LayoutCache& walk_cache_for(const void* obj) {
  const uint32_t offset = ((corvane_header_of(obj)->meta * 0x9E3779B1u) >> (29 - 6)) & (7u << 6);
  return reinterpret_cast<WalkCache*>(reinterpret_cast<char*>(collector.walk_caches) + offset)->cache;
}

// The shared walker's other shapes with the phase's visitor inlined. Out of
// line, so that the recursive walks' own frames hold only the slot-run loop
// below.
template <void (*Visit)(void**)>
__attribute__((noinline)) void walk_other(void* obj, corvane::LayoutCache& cache) {
  corvane::walk_other_shapes(
      obj, cache, [](void** slot) __attribute__((always_inline)) { Visit(slot); });
}

// obj's children (rc: an rc word of obj, for its kind), as
// corvane::walk_children visits them: a slot run the cache knows (the common
// case: one probe, no layout decode) in place, anything else out of line.
template <void (*Visit)(void**)>
CORVANE_ALWAYS_INLINE void walk_children(void* obj, int32_t rc) {
  corvane::LayoutCache& cache = walk_cache_for(obj);
  uint32_t n = 0;
  void** const slots = corvane::cached_slot_run(obj, rc, cache, n);
  if (slots == nullptr) {
    walk_other<Visit>(obj, cache);
    return;
  }
  auto visit = [](void** slot) __attribute__((always_inline)) { Visit(slot); };
  corvane::walk_slots(slots, n, visit);
}

template <void (*Visit)(void**)>
inline void visit_unbounded(void* obj) {
  ++corvane_deferred.visit_depth;
  walk_children<Visit>(obj, corvane::rc_word(obj));
  --corvane_deferred.visit_depth;
}

// The mark and scan phases set and clear bit 0 of a slot (the mark) on an
// 8-byte aligned pointer; stripping it needs an integer-to-pointer cast.
// The slot itself may be only 4-byte aligned: every slot is read and
// written through load_slot and store_slot, as in the rest of the library.
// NOLINTBEGIN(performance-no-int-to-ptr)

// ---- the recursive walk of a phase -------------------------------------------
//
// Each phase (mark, scan, live propagation) is a policy for one walk:
//   open(obj, rc)          gives obj its new status (rc: its rc word)
//   probe(slot, child, rc) does the phase's work for one slot when that work
//                          is settled, the same whenever it is done in the
//                          walk of obj (null, outside the graph, a status no
//                          walk of the phase changes), and answers false;
//                          else answers true with the child and its rc word
//                          and has changed nothing that decides the answer
//   enter(child, rc)       the nested walk of a child probe answered true for
//   tail(child, rc)        true when that child's walk is this phase's own
//   visit(slot)            probe, then enter (the walker's visitor)
//
// A slot run (the common shape) is walked in place, and its last child to
// walk is not entered by a nested call but by the next iteration of the
// loop, the way destruction takes its last child: a chain or a ring costs
// one native frame, not one per object. A child to walk is held until the
// next slot that needs a walk, or the end of the run: the settled slots in
// between are done first, which changes nothing, and a slot that needs a
// walk is probed again once the held child's walk is done, as it would have
// been met after it. The depth counts every object entered, in the loop or
// not, so the 128-level bound and the deferred stack see the same walk as
// with one frame per object. A walk keeps the cache of the last class it
// looked up while the objects it enters are of that class (a list, a ring),
// and an object of one slot (a chain link) holds nothing.

// Matches no meta word: a walk's first object looks its cache up.
constexpr corvane::LayoutCache kNoRun{};

// `counts` is the collector's tally, or (Copy) a copy of it that the caller
// keeps in registers: the copy goes back to the record around every call out
// of line.
template <bool Copy>
CORVANE_ALWAYS_INLINE void spill(const corvane::Tally& counts) {
  if constexpr (Copy) collector.tally = counts;
}
template <bool Copy>
CORVANE_ALWAYS_INLINE void reload(corvane::Tally& counts) {
  if constexpr (Copy) counts = collector.tally;
}

// `last` is the cache of the last class looked up (a walk's first object
// looks its own up when that is another class); the mark loop keeps it
// across roots.
template <class Phase, bool Copy = false>
CORVANE_ALWAYS_INLINE void walk_in_place(void* obj, int32_t rc, corvane::Tally& counts,
                                         const corvane::LayoutCache*& last) {
  // The mark loop's walk of a root (Copy) starts with no visit open.
  CORVANE_ASSERT(!Copy || corvane_deferred.visit_depth == 0);
  const uint32_t outer = Copy ? 0 : corvane_deferred.visit_depth;
  uint32_t depth = outer;
  for (;;) {
    Phase::open(obj, rc, counts);
    if (depth >= kMaxDepth) {
      Phase::not_a_run(counts);  // its shape is not looked at here
      push_deferred(obj);
      break;
    }
    ++depth;
    // A chain of one class (a list, a ring) keeps the cache it started with.
    uint32_t n = 0;
    void** slots = static_cast<void**>(obj);
    if (corvane::kind_of(rc) == CORVANE_KIND_REGULAR && corvane_header_of(obj)->meta == last->run_meta) {
      n = last->slots;
    } else {
      corvane::LayoutCache& cache = walk_cache_for(obj);
      slots = corvane::cached_slot_run(obj, rc, cache, n);
      if (slots == nullptr) {
        Phase::not_a_run(counts);
        spill<Copy>(counts);
        corvane_deferred.visit_depth = depth;
        walk_other<Phase::visit>(obj, cache);
        reload<Copy>(counts);
        break;
      }
      last = &cache;
    }
    // The probe's answer, for a chain link and for the loop below alike:
    // each variable a walk's frame holds once.
    void* child = nullptr;
    int32_t child_rc = 0;
#if defined(__OPTIMIZE__)
    // A chain link: nothing to hold. (Unoptimised builds take the loop below,
    // which does the same: their frames keep one probe each, small enough
    // for the bound on the test programs' small stacks.)
    if (n == 1) {
      if (!Phase::probe(slots, child, child_rc, counts)) break;
      if constexpr (Phase::kTailWalks) corvane_deferred.visit_depth = depth;
      if (!Phase::tail(child, child_rc, counts)) break;
      obj = child;
      rc = child_rc;
      continue;
    }
#endif
    void* held = nullptr;
    int32_t held_rc = 0;
    for (void** slot = slots; slot != slots + n; ++slot) {
      if (!Phase::probe(slot, child, child_rc, counts)) continue;
      if (held != nullptr) {
        spill<Copy>(counts);
        corvane_deferred.visit_depth = depth;
        Phase::enter(held, held_rc);
        reload<Copy>(counts);
        held = nullptr;
        if (!Phase::probe(slot, child, child_rc, counts)) continue;
      }
      held = child;
      held_rc = child_rc;
    }
    if (held == nullptr) break;
    if constexpr (Phase::kTailWalks) corvane_deferred.visit_depth = depth;
    if (!Phase::tail(held, held_rc, counts)) break;
    obj = held;
    rc = held_rc;
  }
  corvane_deferred.visit_depth = outer;
}

// The nested walk; a root's walk is inlined into its phase's loop instead.
template <class Phase>
__attribute__((noinline)) void walk_nested(void* obj, int32_t rc) {
  const corvane::LayoutCache* last = &kNoRun;
  walk_in_place<Phase>(obj, rc, collector.tally, last);
}

// The single visit of the walker's other shapes and of the deferred stack's
// objects: its counts come from the collector's record and go back to it.
template <class Phase>
CORVANE_ALWAYS_INLINE void visit_slot(void** slot) {
  void* child = nullptr;
  int32_t child_rc = 0;
  if (Phase::probe(slot, child, child_rc, collector.tally)) Phase::enter(child, child_rc);
}

// ---- mark ----------------------------------------------------------------------

struct Mark {
  static CORVANE_ALWAYS_INLINE void open(void* obj, int32_t rc, corvane::Tally& counts) {
    // DEAD exists only between the scan and collect phases.
    CORVANE_ASSERT(status_bits(rc) == CORVANE_STATUS_CANDIDATE || status_bits(rc) == CORVANE_STATUS_LIVE);
    // Owed: twice the units beyond the one of the slot obj was first
    // reached by (a root's, which has none, is given back by the mark loop),
    // and one for an entry of obj's still to be read (a root's flag is
    // cleared before its walk). The count sits right above the in-root
    // flag, so both come from one shift.
    counts.owed += static_cast<int64_t>(static_cast<uint32_t>(rc) >> kInRootShift) - 2;
    corvane_header_of(obj)->rc = with_status(rc, CORVANE_STATUS_PENDING);
    collector.segment.members[counts.marked++ % corvane::kListedMembers] = obj;
  }
  // The object opened last is not a slot run, or its shape was not looked
  // at: its list entry is tagged (bit 0), and freeing it from the list reads
  // its header. A slot run (kind 0 or 2, its block 8 bytes below) is not.
  // Out of line: both callers are rare paths, and the walk's frame stays
  // small.
  static __attribute__((noinline)) void not_a_run(const corvane::Tally& counts) {
    void*& entry = collector.segment.members[(counts.marked - 1) % corvane::kListedMembers];
    entry = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(entry) | kMarkBit);
  }
  static CORVANE_ALWAYS_INLINE bool probe(void** slot, void*& child, int32_t& child_rc,
                                          corvane::Tally& counts) {
    child = corvane::load_slot(slot);
    if (child == nullptr) return false;
    corvane_header* h = corvane_header_of(child);
    const int32_t rc = h->rc;
    if (has_status(rc, CORVANE_STATUS_PENDING)) {
      // Every reference inside the graph is counted by its target, and the
      // first arrival keeps its unit: a target reached again still has one to
      // give. (PENDING is inside the candidate graph.)
      CORVANE_ASSERT(corvane::count_of(rc) >= 1);
      counts.owed -= 2;
      h->rc = rc - CORVANE_RC_ONE;
      corvane::store_slot(slot, reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(child) | kMarkBit));
      return false;
    }
    // A first arrival, to walk unless the target is outside the graph. (Both
    // answers above are settled: PENDING stays PENDING, outside stays out.)
    child_rc = rc;
    if (in_candidate_graph(h, rc)) return true;
    collector.segment.refers_out = true;
    return false;
  }
  static CORVANE_ALWAYS_INLINE void enter(void* child, int32_t rc) { walk_nested<Mark>(child, rc); }
  static constexpr bool kTailWalks = false;
  static CORVANE_ALWAYS_INLINE bool tail(void* /*child*/, int32_t /*rc*/, corvane::Tally& /*counts*/) {
    return true;
  }
  static void visit(void** slot) { visit_slot<Mark>(slot); }
};

// ---- scan and live propagation ---------------------------------------------

struct Live {
  // The rc word is read here: a unit may have come back to obj since it
  // was probed.
  static CORVANE_ALWAYS_INLINE void open(void* obj, int32_t /*probed_rc*/, corvane::Tally& counts) {
    const int32_t rc = corvane::rc_word(obj);
    // Everything the scan reaches was made PENDING by the mark phase.
    CORVANE_ASSERT(status_bits(rc) == CORVANE_STATUS_PENDING || status_bits(rc) == CORVANE_STATUS_DEAD);
    ++counts.revived;
    corvane_header_of(obj)->rc = with_status(rc, CORVANE_STATUS_LIVE);
  }
  // A marked slot gets its unit back before anything else, even when the
  // child is walked later: live propagation reads no count. (A LIVE target
  // stays LIVE.)
  static CORVANE_ALWAYS_INLINE bool probe(void** slot, void*& child, int32_t& child_rc,
                                          corvane::Tally& /*counts*/) {
    const auto value = reinterpret_cast<uintptr_t>(corvane::load_slot(slot));
    if (value == 0) return false;
    child = reinterpret_cast<void*>(value & ~kMarkBit);
    corvane_header* h = corvane_header_of(child);
    if (!in_candidate_graph(h)) return false;
    if (value & kMarkBit) {
      corvane::store_slot(slot, child);
      h->rc += CORVANE_RC_ONE;  // the unit the mark took comes back
    }
    child_rc = h->rc;
    return !has_status(child_rc, CORVANE_STATUS_LIVE);
  }
  static CORVANE_ALWAYS_INLINE void enter(void* child, int32_t rc) { walk_nested<Live>(child, rc); }
  static constexpr bool kTailWalks = false;
  static CORVANE_ALWAYS_INLINE bool tail(void* /*child*/, int32_t /*rc*/, corvane::Tally& /*counts*/) {
    return true;
  }
  static void not_a_run(const corvane::Tally& /*counts*/) {}
  static void visit(void** slot) { visit_slot<Live>(slot); }
};

void propagate_live(void* obj) {
  const int32_t rc = corvane::rc_word(obj);
  if (!has_status(rc, CORVANE_STATUS_LIVE)) walk_nested<Live>(obj, rc);
}

// Every object the scan reaches inside the graph was made PENDING by the mark
// phase, and a PENDING object is inside it: a child is walked by its status.
// An object that is not PENDING never becomes PENDING again; a PENDING
// child's fate may depend on the units an earlier sibling's walk gives back,
// so it is probed again after that walk.
struct Scan {
  static CORVANE_ALWAYS_INLINE void open(void* obj, int32_t rc, corvane::Tally& /*counts*/) {
    corvane_header_of(obj)->rc = with_status(rc, CORVANE_STATUS_DEAD);
  }
  static CORVANE_ALWAYS_INLINE bool probe(void** slot, void*& child, int32_t& child_rc,
                                          corvane::Tally& /*counts*/) {
    const auto value = reinterpret_cast<uintptr_t>(corvane::load_slot(slot));
    if (value == 0 || (value & kMarkBit) != 0) return false;  // marked: its unit was taken
    child = reinterpret_cast<void*>(value);
    child_rc = corvane::rc_word(child);
    return has_status(child_rc, CORVANE_STATUS_PENDING);
  }
  // A PENDING child with one unit left (the reference it was first reached
  // by) is walked as DEAD; one with more has outside owners and is LIVE.
  static constexpr bool kTailWalks = true;  // a LIVE child's walk is nested
  static void not_a_run(const corvane::Tally& /*counts*/) {}
  static CORVANE_ALWAYS_INLINE bool tail(void* child, int32_t rc, corvane::Tally& /*counts*/) {
    if (corvane::count_of(rc) == 1) return true;
    walk_nested<Live>(child, rc);
    return false;
  }
  static CORVANE_ALWAYS_INLINE void enter(void* child, int32_t rc) {
    if (tail(child, rc, collector.tally)) walk_nested<Scan>(child, rc);
  }
  static void visit(void** slot) { visit_slot<Scan>(slot); }
};

CORVANE_ALWAYS_INLINE void scan_pending(void* obj, bool root) {
  const int32_t rc = corvane::rc_word(obj);
  if (!has_status(rc, CORVANE_STATUS_PENDING)) return;
  if (corvane::count_of(rc) != (root ? 0 : 1)) {
    propagate_live(obj);
    return;
  }
  const corvane::LayoutCache* last = &kNoRun;
  walk_in_place<Scan>(obj, rc, collector.tally, last);
}

// NOLINTEND(performance-no-int-to-ptr)

// ---- collection ----------------------------------------------------------------

// The phase loops call these only when a walk left something on the stack
// (rarely: only a walk deeper than kMaxDepth does).
__attribute__((noinline)) void drain_mark() {
  while (void* obj = pop_deferred()) visit_unbounded<Mark::visit>(obj);
}

__attribute__((noinline)) void drain_scan() {
  while (void* obj = pop_deferred()) {
    if (status_bits(corvane::rc_word(obj)) == CORVANE_STATUS_LIVE) {
      visit_unbounded<Live::visit>(obj);
    } else {
      visit_unbounded<Scan::visit>(obj);
    }
  }
}

CORVANE_ALWAYS_INLINE void scan_root(void* root) {
  CORVANE_ASSERT(walks_idle());
  // Every root left in the buffer was made PENDING by the mark phase.
  CORVANE_ASSERT(status_bits(corvane::rc_word(root)) != CORVANE_STATUS_CANDIDATE);
  scan_pending(root, true);
  if (corvane_deferred.top != nullptr) drain_scan();
}

void scan_phase(corvane_root_block* blocks) {
  for (corvane_root_block* b = blocks; b != nullptr; b = b->next) {
    for (uint32_t i = 0; i < b->count; ++i) scan_root(b->entries[i]);
  }
}

// ---- freeing a dead set ----------------------------------------------------------
//
// The DEAD objects of a collection form, below each DEAD root, a subtree of
// the mark phase's spanning forest: a DEAD object other than a root is
// referred to by exactly one unmarked slot, its first arrival, in another
// DEAD object, and every other reference to it was marked (its count is 1,
// a root's 0). Nothing outside the set refers to it. So the set is freed
// without counting: each member's walk releases its children outside the
// set by the rules of destruction, passes over marked slots and gathers the
// DEAD children it finds in unmarked ones; then its block goes, or, when the
// member still has an entry in the root buffer (one recorded since the
// collection began), it is left released, as destruction leaves one, and
// goes when its entry is met.
//
// Gathered children are compacted to the front of the member's payload as
// the walk finds them (a slot is never written above one still to be read).
// A member with one DEAD child is freed before the child is walked (a tail
// step); one with several becomes a node in its own block, the layout of a
// destruction node: cursor and count in the block's first 8 bytes, the
// children right behind, the first child's slot reused as the link to the
// node below once it is taken (corvane::DestructionNode, runtime/drop.h),
// tagged when the node's block is to be left released.
// Nothing recurses, and nothing is allocated but refills of the root reserve
// (complete mode). A member's gathered children go behind the node words at
// the start of its block: the payload for kinds 0 and 2, for kind 3 from the
// header on.

// NOLINTBEGIN(performance-no-int-to-ptr)

using DeadNode = corvane::DestructionNode;

// A child met by a dead member's walk (value: its slot's contents, not
// null): one of the dead set (status Set) is written at `at`, any other
// released.
template <uint32_t Set>
CORVANE_ALWAYS_INLINE void gather_child(uintptr_t value, void**& at) {
  if (value & kMarkBit) return;  // its unit was taken by the mark phase
  void* child = reinterpret_cast<void*>(value);
  if (has_status(corvane::rc_word(child), Set)) {
    CORVANE_ASSERT(corvane::count_of(corvane::rc_word(child)) == 1);
    corvane::store_slot(at++, child);
  } else {
    corvane::release_from_dead(child, walk_cache_for(child));
  }
}

// The walk of a member of another shape than a slot run, out of line like
// walk_other; answers where the next gathered child would go.
template <uint32_t Set>
__attribute__((noinline)) void** gather_other(void* member, corvane::LayoutCache& cache, void** at) {
  corvane::walk_other_shapes(
      member, cache, [&at](void** slot) __attribute__((always_inline)) {
        gather_child<Set>(reinterpret_cast<uintptr_t>(corvane::load_slot(slot)), at);
      });
  return at;
}

// Gathers the DEAD children of `member` (rc: its rc word) at `children` and
// releases the others; answers how many were gathered. A slot run is read
// in place: its slots are the payload, where the gathered children go. An
// external member (no references) is finalized here, before its block goes.
template <uint32_t Set>
CORVANE_ALWAYS_INLINE uint32_t gather_children(void* member, int32_t rc, void** children) {
  corvane::LayoutCache& cache = walk_cache_for(member);
  uint32_t n = 0;
  void** const slots = corvane::cached_slot_run(member, rc, cache, n);
  if (slots == nullptr) {
    if (finalize_if_external(member, rc)) return 0;
    return static_cast<uint32_t>(gather_other<Set>(member, cache, children) - children);
  }
  CORVANE_ASSERT(slots == children);
  void** at = children;
  auto gather = [&at](void** slot) __attribute__((always_inline)) {
    gather_child<Set>(reinterpret_cast<uintptr_t>(corvane::load_slot(slot)), at);
  };
  corvane::walk_slots(slots, n, gather);
  return static_cast<uint32_t>(at - children);
}

template <uint32_t Set>
__attribute__((noinline)) void free_dead_set(void* root) {
  uintptr_t chain = 0;  // tagged block of the newest node with children left
  void* member = root;
  for (;;) {
    const int32_t rc = corvane::rc_word(member);
    const uint32_t kind = corvane::kind_of(rc);
    const bool recorded = (rc & CORVANE_RC_IN_ROOT) != 0;
    // Roots leave the buffer before their set is freed.
    CORVANE_ASSERT(status_bits(rc) == Set && (member != root || !recorded));
    corvane::note_dying(member, nullptr);
    char* const block = static_cast<char*>(corvane::block_of(member, kind));
    void** const children = corvane::node_slots(block);
    const uint32_t n = gather_children<Set>(member, rc, children);
    if (n >= 2) {
      auto* node = reinterpret_cast<DeadNode*>(block);
      node->cursor = 1;
      node->count = n;
      member = corvane::load_slot(&children[0]);
      corvane::store_slot(&children[0], reinterpret_cast<void*>(chain));
      chain = reinterpret_cast<uintptr_t>(block) | (recorded ? corvane::kReleasedNodeTag | kind : 0);
      continue;
    }
    if (n == 1) {
      // The child's header is fetched while the block goes.
      member = corvane::load_slot(&children[0]);
      __builtin_prefetch(corvane_header_of(member));
      corvane::free_or_leave_released(block, kind, recorded);
      continue;
    }
    // No DEAD child to walk next.
    corvane::free_or_leave_released(block, kind, recorded);
    if (chain == 0) return;
    char* const top = reinterpret_cast<char*>(chain & ~corvane::kNodeTagMask);
    auto* node = reinterpret_cast<DeadNode*>(top);
    void** const slots = corvane::node_slots(top);
    member = corvane::load_slot(&slots[node->cursor]);
    if (++node->cursor == node->count) {
      const uintptr_t tag = chain & corvane::kNodeTagMask;
      chain = reinterpret_cast<uintptr_t>(corvane::load_slot(&slots[0]));
      corvane::free_or_leave_released(top, static_cast<uint32_t>(tag & CORVANE_RC_KIND_MASK), tag != 0);
    }
  }
}

// NOLINTEND(performance-no-int-to-ptr)

// ---- the mark phase, freeing garbage as it proves it --------------------------
//
// The surplus is 0 exactly when every unit of every PENDING object's count is
// explained by a slot of a PENDING object (no object's share of it is below
// 0): nothing else refers to any of them, so all of them are garbage, and the
// scan would make each one DEAD. A segment (everything made PENDING since
// the last such point) also waits while a member other than a root has an
// entry still to be read, so that no freed block is named by an entry left
// to read. Both are kept in one sum, Tally::owed: twice the surplus plus
// those entries (the in-root flags the mark opens, less the entries the loop
// drops). When it is 0 after a root's walk or a dropped entry, the mark loop
// frees the segment at once, while it is still in the cache. Right after a
// segment is freed no object is PENDING and no root is kept, so the roots
// kept since are the segment's own.
//
// So that the sum counts members only, a root's flag is cleared before its
// walk. Nothing reads the flags of kept roots while the mark runs (no
// program code runs but where a segment is freed, when none but the
// segment's own are kept); the roots of the segment left open at the end get
// theirs back for the scan and collect phases, where a finalizer may release
// a LIVE root that the collect loop has still to meet: its flag keeps it
// from being recorded twice. A member recorded since the collection began
// (by a release where an earlier segment was freed) holds its segment open
// to the end; the collect phase leaves it released.
//
// A segment is freed from its list when every member is listed and none
// refers outside the graph: each block goes, an external object's finalizer
// runs first, and no slot is read. A member the walk found to be a slot run
// (kind 0 or 2) goes without its header being read; the others' entries
// carry a tag. Otherwise each kept root's dead set is freed as the collect
// phase frees one, releasing what lies outside.

// Where the mark loop keeps the roots it examines: in the detached blocks,
// moved up to the front in their order. A write never passes the read: the
// first block (the newest, often not full) fills up to 256 entries before the
// next one is written, and its room past its old count holds nothing to read.
struct Kept {
  corvane_root_block* const first;
  corvane_root_block* block;
  uint32_t at;
  uint64_t first_member;  // Tally::marked when the open segment began

  template <typename Visit>
  void for_each(Visit&& visit) const {
    for (corvane_root_block* b = first;; b = b->next) {
      const uint32_t roots = b == block ? at : kBlockEntries;
      for (uint32_t i = 0; i < roots; ++i) visit(b->entries[i]);
      if (b == block) return;
    }
  }
};

// The blocks of a segment's members (Tally::marked from `first` to `end`),
// all listed, none referring outside.
CORVANE_ALWAYS_INLINE void free_listed(uint64_t first, uint64_t end) {
  for (uint64_t i = first; i != end; ++i) {
    const auto entry = reinterpret_cast<uintptr_t>(collector.segment.members[i % corvane::kListedMembers]);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the entry's tag is stripped
    void* member = reinterpret_cast<void*>(entry & ~kMarkBit);
    // No member has an entry left: the segment waited for them.
    CORVANE_ASSERT(has_status(corvane::rc_word(member), CORVANE_STATUS_PENDING) &&
                   (corvane::rc_word(member) & CORVANE_RC_IN_ROOT) == 0);
    corvane::note_dying(member, nullptr);
    if (CORVANE_LIKELY((entry & kMarkBit) == 0)) {
      CORVANE_ASSERT(corvane::kind_of(corvane::rc_word(member)) == CORVANE_KIND_REGULAR ||
                     corvane::kind_of(corvane::rc_word(member)) == CORVANE_KIND_REF_ARRAY);
      corvane::give_back_block(corvane::block_of(member, CORVANE_KIND_REGULAR));
      continue;
    }
    const int32_t rc = corvane::rc_word(member);
    finalize_if_external(member, rc);
    free_object_block(member, rc);
  }
}

// The dead set of each kept root, walked.
__attribute__((noinline)) void free_walked(Kept kept) {
  // Like a destruction, the freeing of dead sets starts with room in the
  // root reserve (complete mode); each release of a child outside a set
  // keeps the room.
  if (collector.complete) corvane::reserve_root_room();
  kept.for_each([](void* root) { free_dead_set<CORVANE_STATUS_PENDING>(root); });
}

// Frees the open segment, which owes nothing (marked: the mark tally), and
// starts the next one; no root is kept afterwards.
CORVANE_ALWAYS_INLINE void free_segment(Kept& kept, uint64_t marked) {
  corvane::Segment& segment = collector.segment;
  CORVANE_ASSERT(walks_idle());
  if (CORVANE_LIKELY(marked - kept.first_member <= corvane::kListedMembers && !segment.refers_out)) {
    free_listed(kept.first_member, marked);
  } else {
    free_walked(kept);
  }
  kept.block = kept.first;
  kept.at = 0;
  kept.first_member = marked;
  segment.refers_out = false;
}

// Every PENDING object is proven garbage, and none has an entry still to be
// read (neither part of `owed` falls below 0, but for a root recorded
// twice).
CORVANE_ALWAYS_INLINE bool segment_done(const corvane::Tally& counts) { return counts.owed == 0; }

// Entries reached from an earlier root or released leave, so the scan and
// collect loops meet only the roots of the segment left open. Blocks past
// the last kept entry end up empty.
void mark_phase(corvane_root_block* blocks) {
  CORVANE_ASSERT(blocks != nullptr);
  collector.tally.owed = 0;
  collector.segment.refers_out = false;
  Kept kept = {blocks, blocks, 0, collector.tally.marked};
  // The tally's mark counts stay in registers across roots; they go to the
  // collector's record around every call out of line that uses them.
  corvane::Tally counts = collector.tally;
  const corvane::LayoutCache* last = &kNoRun;  // the walks' last class, across roots
  for (corvane_root_block* b = blocks; b != nullptr; b = b->next) {
    const uint32_t count = b->count;
    for (uint32_t i = 0; i < count; ++i) {
      void* root = b->entries[i];
      if (root == nullptr) continue;
      const int32_t rc = corvane::rc_word(root);
      const uint32_t status = status_bits(rc);
      const int32_t count_left = corvane::count_of(rc);
      // LIVE is left over from an earlier collection; an object that still
      // has owners was recorded again because it may have become garbage
      // since, so it is examined like a fresh candidate.
      CORVANE_ASSERT(walks_idle());
      if (status != CORVANE_STATUS_CANDIDATE) {
        // Reached from an earlier root in this collection (the common case
        // after a candidate root), or released (also by a freed segment):
        // the entry leaves.
        if (status == CORVANE_STATUS_PENDING) {
          clear_in_root(root);
          --counts.owed;
          if (segment_done(counts)) free_segment(kept, counts.marked);
          continue;
        }
        CORVANE_ASSERT(status == CORVANE_STATUS_LIVE);
        if (count_left == 0) {
          clear_in_root(root);
          free_object_block(root, rc);
          continue;
        }
      }
      counts.owed += 2;
      // A kept root leaves the buffer's flag behind while the mark runs (it
      // gets it back if its segment is still open at the end).
      walk_in_place<Mark, true>(root, rc & ~CORVANE_RC_IN_ROOT, counts, last);
      if (corvane_deferred.top != nullptr) {
        collector.tally = counts;
        drain_mark();
        counts = collector.tally;
      }
      if (kept.at == kBlockEntries) {
        kept.block->count = kBlockEntries;
        kept.block = kept.block->next;
        kept.at = 0;
      }
      kept.block->entries[kept.at++] = root;
      // Program code run by the freeing (finalizers) reads no count.
      if (segment_done(counts)) free_segment(kept, counts.marked);
    }
  }
  collector.tally = counts;
  // Nothing owed at the end freed the last segment; the roots of one left
  // open get their flags back.
  if (counts.owed != 0) kept.for_each([](void* root) { corvane_header_of(root)->rc |= CORVANE_RC_IN_ROOT; });
  kept.block->count = kept.at;
  for (corvane_root_block* b = kept.block->next; b != nullptr; b = b->next) b->count = 0;
}

// After a scan phase: the DEAD sets go, the LIVE roots leave the buffer.
void collect_phase(corvane_root_block* blocks) {
  bool reserve_ready = !collector.complete;
  for (corvane_root_block* b = blocks; b != nullptr; b = b->next) {
    for (uint32_t i = 0; i < b->count; ++i) {
      void* root = b->entries[i];
      const int32_t rc = corvane::rc_word(root);
      // The dead sets' status, the common one of a root left to this phase,
      // is tested first.
      if (CORVANE_LIKELY(has_status(rc, CORVANE_STATUS_DEAD))) {
        CORVANE_ASSERT(corvane::count_of(rc) == 0);
        clear_in_root(root);
        // Like a destruction, the freeing of dead sets starts with room in
        // the root reserve (complete mode); each release of a child
        // outside a set keeps the room.
        if (CORVANE_UNLIKELY(!reserve_ready)) {
          corvane::reserve_root_room();
          reserve_ready = true;
        }
        free_dead_set<CORVANE_STATUS_DEAD>(root);
        continue;
      }
      switch (status_bits(rc)) {
        case CORVANE_STATUS_LIVE:
          if (corvane::count_of(rc) == 0) {
            clear_in_root(root);
            free_object_block(root, rc);
          } else if (CORVANE_UNLIKELY(collector.nesting.finalized)) {
            // A finalizer may have released it while its in-root flag kept
            // it from being recorded: it stays recorded, for the last pass.
            corvane::append_root(root);
          } else {
            clear_in_root(root);
          }
          break;
        case CORVANE_STATUS_CANDIDATE:
          corvane::append_root(root);
          break;
        default:  // the scan leaves no PENDING object
          corvane::impossible_root_status(root, rc, "after the scan phase");
      }
    }
  }
}

// A collection found little garbage among the objects it walked: the next
// one waits longer. One that found a fair share brings the wait back.
// Released roots cost no walk and do not count.
//
// Whatever the share, the next collection waits for at least one root per
// kLivePerRoot objects this one walked and found alive. Garbage pays for
// its own walk (it is freed once); live data is walked again by every
// collection that reaches it, so each recorded root pays for a bounded
// share of that, even when the roots reach far more live data than
// kTriggerCapBlocks blocks of roots (a growing live structure, a
// long-lived tree walked with owned parameters, live data that garbage
// refers to), which would otherwise be walked again every kTriggerCapBlocks
// blocks or fewer: quadratic in its size.
void adapt_trigger() {
  using corvane::kTriggerCapBlocks;
  const uint64_t examined = collector.tally.marked;
  const uint64_t freed = collector.tally.marked - collector.tally.revived;
  uint32_t& trigger = collector.trigger_blocks;
  if (examined != 0 && 4 * freed < examined) {
    trigger = trigger >= kTriggerCapBlocks / 2 ? kTriggerCapBlocks : 2 * trigger;
  } else {
    trigger = corvane::kTriggerStartBlocks;
  }
  const uint64_t floor = collector.tally.revived / (uint64_t{corvane::kLivePerRoot} * kBlockEntries);
  if (floor > trigger)
    trigger = floor < corvane::kTriggerFloorCapBlocks ? static_cast<uint32_t>(floor)
                                                      : corvane::kTriggerFloorCapBlocks;
}

}  // namespace

int corvane_cycle_collection_threshold(void) {
  return corvane_cycle.block_count > corvane::kThresholdBlocks ? 1 : 0;
}

namespace {

// One pass of trial deletion over detached root blocks. Finalizers run where
// it frees garbage (a segment, the collect phase); nesting.finalized tells
// afterwards whether one did.
//
// The surplus: every object the mark phase made PENDING is a root
// (explained: 0) or was first reached through one slot that kept its unit
// (explained: 1), and no count falls below that, so the surplus summed over
// all of them (their units when marked, less what explains them, less the
// units the marked slots took) is 0 exactly when every count is explained;
// then the scan would make every PENDING object DEAD and none LIVE. The mark
// loop frees them then, once no entry of theirs is left (free_segment), so
// the scan and collect phases run only when the last segment still owes.
void collection_pass(corvane_root_block* blocks) {
  collector.nesting.finalized = false;
  mark_phase(blocks);
  if (collector.tally.owed != 0) {
    scan_phase(blocks);
    CORVANE_ASSERT(walks_idle());
    collect_phase(blocks);
  }
  corvane::retire_blocks(blocks);
}

// A collection: a pass over the roots recorded so far and, when finalizers
// ran in its collect phase, one more over the roots recorded meanwhile
// (what the finalizers released, what the library recorded for them, and
// the LIVE roots they may have released unrecorded). What the last pass's
// finalizers record waits for the next collection, so a finalizer that
// keeps making garbage cannot keep one collection going.
void collect() {
  corvane_root_block* blocks = corvane::detach_roots();
  if (blocks == nullptr) return;
  CORVANE_ASSERT(!corvane::collection_would_nest() && walks_idle());
  collector.nesting.collecting = true;
  for (WalkCache& walk : collector.walk_caches) walk.cache = corvane::LayoutCache{};
  collector.tally = corvane::Tally{0, 0, 0};
  collection_pass(blocks);
  if (CORVANE_UNLIKELY(collector.nesting.finalized)) {
    if (corvane_root_block* more = corvane::detach_roots()) collection_pass(more);
  }
  collector.nesting.collecting = false;
  adapt_trigger();
  corvane::update_inline_limit();
}

}  // namespace

// Asked for inside a destruction: remembered, and run when the outermost
// one ends (corvane::end_destruction calls this again then). Asked for
// inside a collection (by a finalizer): that collection's last pass serves
// it.
void corvane_collect_cycles(void) {
  if (corvane::collection_would_nest()) {
    if (!collector.nesting.collecting) collector.nesting.collection_asked = true;
    return;
  }
  collector.nesting.collection_asked = false;
  collect();
}

void corvane_set_cycle_mode(int32_t mode) {
  if (mode != CORVANE_CYCLES_RECORDED && mode != CORVANE_CYCLES_COMPLETE) corvane::unknown_cycle_mode(mode);
  collector.complete = mode == CORVANE_CYCLES_COMPLETE;
  collector.trigger_blocks = corvane::kTriggerStartBlocks;
  collector.young_block = nullptr;
  collector.released_roots = 0;
  corvane::update_inline_limit();
  if (!collector.complete) corvane::free_spares();
}

int32_t corvane_cycle_mode(void) {
  return collector.complete ? CORVANE_CYCLES_COMPLETE : CORVANE_CYCLES_RECORDED;
}

// Release of one owner of a possibly cyclic value; the inline fast path in
// the header handles a shared object that is recorded already or fits in
// the newest block. A due collection starts only here, after a root is
// recorded: the one place both forms reach when the buffer grows.
void corvane_release_cyclic(void* obj) {
  corvane_header* h = corvane_header_of(obj);
  if (corvane_rc_release_one(h) != 0) {
    corvane_drop_object(obj);
    return;
  }
  if (!corvane_rc_is_counted(h->rc) || (h->rc & CORVANE_RC_IN_ROOT) != 0 ||
      corvane_object_may_be_cyclic(obj) == 0) {
    return;  // a static, recorded already, or unable to form cycles
  }
  corvane::append_root(obj);
  if (collection_due()) corvane_collect_cycles();
}

void corvane_collect_cycles_for_testing(void) { corvane_collect_cycles(); }

void corvane_possible_root_noninline(void) {}

// The end-of-run hook: garbage cycles left at exit are not worth a walk. The
// spare blocks of complete mode go back, so that nothing the collector holds
// for itself outlives the run.
void corvane_flush_cycles(void) { corvane::free_spares(); }
