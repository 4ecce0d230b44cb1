// A random program in the style of compiled code, run in complete cycle mode
// against a shadow model of its objects. Every release of a possibly cyclic
// value goes through corvane_release_cyclic (or its inline form); stores move
// or copy references into fields, ref arrays are made filled, blitted and
// rebuilt, kind-3 elements are cleared through the value-type helper, and
// collections run at random points. After each collection the library must
// hold exactly the objects the model can reach from the program's own
// references, with counts equal to their true owners. External objects
// whose finalizers call back into the library (collect, release, allocate,
// make more external objects) die in destructions and collections; each is
// finalized exactly once, when the model stops reaching it. Shared by the
// unit test (random seeds) and the fuzz target (the input's bytes).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "corvane.h"
#include "runtime/cycle.h"
#include "tests/support/deep_alloc.h"
#include "tests/support/graph_objects.h"
#include "tests/support/reachable.h"

namespace corvane::testing {

// The layouts of the program's classes, installed for the object's lifetime.
struct ProgramLayouts {
  LayoutTable table;
  uint32_t pair;     // 16 bytes: two slots
  uint32_t value;    // value enum, 16 bytes: header, data, slot at 8
  uint32_t mixed;    // 40 bytes: data, slot at 8, value at 16 (slot at 24), slot at 32
  uint32_t element;  // kind-3 element, 24 bytes: slot at 0, value at 8 (slot at 16)
  uint32_t holder;   // 8 bytes: one slot holding only strings; declared acyclic
  ProgramLayouts() {
    pair = table.add(4, {CORVANE_FIELD_REF(0), CORVANE_FIELD_REF(2)});
    value = table.add(4, {CORVANE_FIELD_REF(2)});
    mixed = table.add(10, {CORVANE_FIELD_REF(2), CORVANE_FIELD_INLINE(4), CORVANE_FIELD_REF(8)});
    element = table.add(6, {CORVANE_FIELD_REF(0), CORVANE_FIELD_INLINE(2)});
    holder = table.add(2, {CORVANE_FIELD_REF(0)});
    table.install();
  }
};

// Source: anything with `uint32_t pick(uint32_t n)` giving a value below n.
template <typename Source>
class CycleProgram {
 public:
  CycleProgram(const ProgramLayouts& l, Source& source) : l_(l), in_(source) {}
  CycleProgram(const CycleProgram&) = delete;
  CycleProgram& operator=(const CycleProgram&) = delete;

  // One operation; returns a description of the first difference from the
  // model after a collection, or an empty string.
  std::string step() {
    switch (in_.pick(13)) {
      case 0:
        make_object();
        break;
      case 1:
        make_filled_array();
        break;
      case 2:
        make_element_array();
        break;
      case 3:
        make_string_or_holder();
        break;
      case 4:
        store(false);
        break;
      case 5:
        store(true);
        break;
      case 6:
        release_outside_owner();
        break;
      case 7:
        add_outside_owner();
        break;
      case 8:
        blit();
        break;
      case 9:
        rebuild_with_blit();
        break;
      case 10:
        clear_element();
        break;
      case 11:
        make_external();
        break;
      default:
        return collect_and_check();
    }
    // Between collections the buffer keeps its rules (also across purges).
    if (const char* broken = corvane::check_root_buffer()) return broken;
    return std::string();
  }

  // The program ends: every own reference is released, then one collection
  // must leave nothing behind but recorded roots that were already released.
  // Finalizers may hand the program new objects meanwhile, in a release or
  // in a round's collections (even in a round that released nothing, when
  // the garbage of an earlier round's last finalizers is collected): rounds
  // go on until one neither releases anything nor is handed anything.
  std::string finish() {
    for (bool again = true; again;) {
      const size_t known = objects_.size();
      again = false;
      for (size_t i = 0; i < objects_.size(); ++i) {
        while (!objects_[i].gone && objects_[i].outside > 0) {
          --objects_[i].outside;
          release(i);
          again = true;
        }
      }
      std::string failure = collect_and_check();
      if (!failure.empty()) return failure;
      if (objects_.size() != known) again = true;
    }
    corvane_collect_cycles();  // frees roots released during the last one
    corvane_flush_cycles();
    const BlockPrint& made = LightAllocator::allocated();
    const BlockPrint& freed = LightAllocator::freed();
    if (!(made == freed)) {
      return "after the end: " + std::to_string(made.count - freed.count) + " blocks still allocated";
    }
    return std::string();
  }

  int collections() const { return collections_; }
  int reclaimed() const { return reclaimed_; }
  int finalizations() const { return finalizations_; }

 private:
  static constexpr int kNull = -1;
  static constexpr int kLiteral = -2;
  enum class Shape { kPair, kMixed, kRefArray, kElements, kString, kHolder, kExternal };

  struct Object {
    void* ptr = nullptr;
    Shape shape = Shape::kPair;
    std::vector<uint32_t> slots;  // byte offsets of counted slots
    std::vector<int> targets;     // per slot: object index, kNull or kLiteral
    int outside = 1;              // the program's own references
    bool gone = false;            // found unreachable after a collection
    int finalized = 0;            // finalizer runs (external objects)
  };

  void* pointer_of(int t) {
    if (t == kNull) return nullptr;
    if (t == kLiteral) return literal_.get();
    return objects_[static_cast<size_t>(t)].ptr;
  }

  // What compiled code calls to drop an owned reference to object i.
  void release(size_t i) {
    void* p = objects_[i].ptr;
    if (objects_[i].shape == Shape::kString || objects_[i].shape == Shape::kExternal) {
      corvane_decref(p);
    } else if (in_.pick(2) == 0) {
      corvane_release_cyclic(p);
    } else {
      corvane_release_cyclic_inline(p);
    }
  }
  void release_target(int t) {
    if (t >= 0) release(static_cast<size_t>(t));
  }
  // A new owner of target t (a copy).
  void retain_target(int t) {
    if (t >= 0) corvane_incref(objects_[static_cast<size_t>(t)].ptr);
  }

  std::vector<int> reachable() const {
    return reachable_objects(objects_, [](const Object& o) { return !o.gone && o.outside > 0; });
  }

  int pick_from(const std::vector<int>& v) {
    return v.empty() ? kNull : v[in_.pick(static_cast<uint32_t>(v.size()))];
  }
  std::vector<int> reachable_where(bool (*keep)(Shape)) const {
    std::vector<int> out;
    for (int i : reachable()) {
      if (keep(objects_[static_cast<size_t>(i)].shape)) out.push_back(i);
    }
    return out;
  }
  static bool is_string(Shape s) { return s == Shape::kString; }
  static bool has_slots_shape(Shape s) { return s != Shape::kString; }
  static bool is_ref_array(Shape s) { return s == Shape::kRefArray; }
  static bool is_elements(Shape s) { return s == Shape::kElements; }

  // A target for a slot of object `holder`: null, the literal, any
  // reachable object (strings only for the acyclic holder).
  int pick_target(Shape holder) {
    const uint32_t k = in_.pick(8);
    if (k == 0) return kNull;
    if (k == 1) return kLiteral;
    return pick_from(holder == Shape::kHolder ? reachable_where(is_string) : reachable());
  }

  size_t add(void* ptr, Shape shape, std::vector<uint32_t> slots) {
    Object o;
    o.ptr = ptr;
    o.shape = shape;
    o.slots = std::move(slots);
    o.targets.assign(o.slots.size(), kNull);
    objects_.push_back(std::move(o));
    return objects_.size() - 1;
  }

  void make_object() {
    if (in_.pick(2) == 0) {
      add(make_layout_object(l_.pair, 16), Shape::kPair, {0, 8});
    } else {
      void* obj = make_layout_object(l_.mixed, 40);
      set_word(obj, 16, CORVANE_LAYOUT_WORD(l_.value));
      add(obj, Shape::kMixed, {8, 24, 32});
    }
  }

  // corvane_make_ref_array spreads one owned reference over every element
  // (and releases it for length 0).
  void make_filled_array() {
    const auto len = static_cast<int32_t>(in_.pick(5));
    const int t = pick_target(Shape::kRefArray);
    retain_target(t);
    void** a = corvane_make_ref_array(len, pointer_of(t));
    if (len == 0) return;  // the static empty array
    std::vector<uint32_t> slots;
    for (int32_t k = 0; k < len; ++k) slots.push_back(8 * static_cast<uint32_t>(k));
    const size_t i = add(a, Shape::kRefArray, slots);
    objects_[i].targets.assign(slots.size(), t);
  }

  void make_element_array() {
    const uint32_t len = 1 + in_.pick(3);
    void* a =
        corvane_make_ref_valtype_array_raw(static_cast<int32_t>(len), 24, CORVANE_LAYOUT_WORD(l_.element));
    std::memset(a, 0, 24 * static_cast<size_t>(len));
    std::vector<uint32_t> slots;
    for (uint32_t e = 0; e < len; ++e) {
      set_word(a, 24 * e + 8, CORVANE_LAYOUT_WORD(l_.value));
      slots.push_back(24 * e);
      slots.push_back(24 * e + 16);
    }
    add(a, Shape::kElements, slots);
  }

  // An external object whose payload names this program and the object's
  // index; its finalizer calls back into the program.
  void make_external() {
    const auto index = static_cast<uint64_t>(objects_.size());
    CycleProgram* self = this;
    void* obj = corvane_make_external_object(on_finalize, 16);
    std::memcpy(obj, &self, sizeof self);
    std::memcpy(static_cast<char*>(obj) + 8, &index, sizeof index);
    add(obj, Shape::kExternal, {});
  }

  static void on_finalize(void* payload) {
    CycleProgram* self = nullptr;
    uint64_t index = 0;
    std::memcpy(&self, payload, sizeof self);
    std::memcpy(&index, static_cast<char*>(payload) + 8, sizeof index);
    self->finalize(static_cast<size_t>(index));
  }

  // What a finalizer does, nested at most a few deep: nothing, a collection
  // (which waits for the destruction or is served by the running
  // collection), the release of one of the program's references (which may
  // destroy more), or an allocation of an object, a string or another
  // external object the program then owns.
  void finalize(size_t i) {
    ++objects_[i].finalized;
    ++finalizations_;
    finalizer_ran_ = true;
    if (finalizer_depth_ >= 3) return;
    ++finalizer_depth_;
    switch (in_.pick(6)) {
      case 1:
        corvane_collect_cycles();
        break;
      case 2:
        release_outside_owner();
        break;
      case 3:
        make_object();
        break;
      case 4:
        make_external();
        break;
      case 5:
        make_string_or_holder();
        break;
      default:
        break;
    }
    --finalizer_depth_;
  }

  void make_string_or_holder() {
    if (in_.pick(2) == 0) {
      add(corvane_make_string(static_cast<int32_t>(in_.pick(4)) + 1, 'x'), Shape::kString, {});
      return;
    }
    void* obj = make_layout_object(l_.holder, 8);
    corvane_header_of(obj)->meta |= CORVANE_META_ACYCLIC;
    add(obj, Shape::kHolder, {0});
  }

  // holder.field = value: a copy takes a new owner, a move hands over one of
  // the program's own references; the old value is released. As a compiler
  // does, a value is moved only into a holder that the program still reaches
  // without that reference (never x.f = x): a move releases nothing, so it
  // must not be what turns its holder into garbage.
  void store(bool move) {
    const int h = pick_from(reachable_where(has_slots_shape));
    if (h == kNull || objects_[static_cast<size_t>(h)].slots.empty()) return;
    Object& holder = objects_[static_cast<size_t>(h)];
    const size_t k = in_.pick(static_cast<uint32_t>(holder.slots.size()));
    const int t = pick_target(holder.shape);
    bool moved = false;
    if (move && t >= 0 && objects_[static_cast<size_t>(t)].outside > 0) {
      --objects_[static_cast<size_t>(t)].outside;
      const std::vector<int> still = reachable();
      moved = std::find(still.begin(), still.end(), h) != still.end();
      if (!moved) ++objects_[static_cast<size_t>(t)].outside;
    }
    if (!moved) retain_target(t);
    const int old = holder.targets[k];
    set_slot(holder.ptr, holder.slots[k], pointer_of(t));
    holder.targets[k] = t;
    release_target(old);
  }

  void release_outside_owner() {
    std::vector<int> owned;
    for (size_t i = 0; i < objects_.size(); ++i) {
      if (!objects_[i].gone && objects_[i].outside > 0) owned.push_back(static_cast<int>(i));
    }
    const int i = pick_from(owned);
    if (i == kNull) return;
    --objects_[static_cast<size_t>(i)].outside;
    release(static_cast<size_t>(i));
  }

  void add_outside_owner() {
    const int i = pick_from(reachable());
    if (i == kNull) return;
    ++objects_[static_cast<size_t>(i)].outside;
    corvane_incref(objects_[static_cast<size_t>(i)].ptr);
  }

  // An argument that a call consumes: one of the program's own references
  // moved in at its last use, or a new owner.
  void hand_over(int i) {
    Object& o = objects_[static_cast<size_t>(i)];
    if (o.outside > 0 && in_.pick(2) == 0) {
      --o.outside;
    } else {
      corvane_incref(o.ptr);
    }
  }

  // corvane_unsafe_ref_array_blit consumes both arrays.
  void blit() {
    const std::vector<int> arrays = reachable_where(is_ref_array);
    const int d = pick_from(arrays);
    const int s = pick_from(arrays);
    if (d == kNull) return;
    Object& dst = objects_[static_cast<size_t>(d)];
    Object& src = objects_[static_cast<size_t>(s)];
    const auto dlen = static_cast<int32_t>(dst.slots.size());
    const auto slen = static_cast<int32_t>(src.slots.size());
    const auto len = static_cast<int32_t>(in_.pick(static_cast<uint32_t>(std::min(dlen, slen)) + 1));
    const auto doff = static_cast<int32_t>(in_.pick(static_cast<uint32_t>(dlen - len) + 1));
    const auto soff = static_cast<int32_t>(in_.pick(static_cast<uint32_t>(slen - len) + 1));
    hand_over(d);
    hand_over(s);
    const std::vector<int> copied(src.targets.begin() + soff, src.targets.begin() + soff + len);
    corvane_unsafe_ref_array_blit(static_cast<void**>(dst.ptr), doff, static_cast<void**>(src.ptr), soff,
                                  len);
    for (int32_t k = 0; k < len; ++k)
      dst.targets[static_cast<size_t>(doff + k)] = copied[static_cast<size_t>(k)];
  }

  // corvane_make_ref_array_with_blit consumes the fill and the source.
  void rebuild_with_blit() {
    const int s = pick_from(reachable_where(is_ref_array));
    if (s == kNull) return;
    const Object& src = objects_[static_cast<size_t>(s)];
    const auto slen = static_cast<int32_t>(src.slots.size());
    const auto copy = static_cast<int32_t>(in_.pick(static_cast<uint32_t>(slen) + 1));
    const auto soff = static_cast<int32_t>(in_.pick(static_cast<uint32_t>(slen - copy) + 1));
    const int32_t len = copy + static_cast<int32_t>(in_.pick(4));
    const auto doff = static_cast<int32_t>(in_.pick(static_cast<uint32_t>(len - copy) + 1));
    const int fill = pick_target(Shape::kRefArray);
    retain_target(fill);
    hand_over(s);
    std::vector<int> targets(static_cast<size_t>(len), fill);
    for (int32_t k = 0; k < copy; ++k) {
      targets[static_cast<size_t>(doff + k)] = src.targets[static_cast<size_t>(soff + k)];
    }
    void** a = corvane_make_ref_array_with_blit(len, pointer_of(fill), static_cast<void**>(src.ptr), soff,
                                                doff, copy);
    if (len == 0) return;  // the static empty array
    std::vector<uint32_t> slots;
    for (int32_t k = 0; k < len; ++k) slots.push_back(8 * static_cast<uint32_t>(k));
    const size_t i = add(a, Shape::kRefArray, slots);
    objects_[i].targets = targets;
  }

  // An element of a kind-3 array is cleared, then its old value is dropped
  // as a whole by the value-type helper (a release may run a collection,
  // which must find only counted references in the array).
  void clear_element() {
    const int a = pick_from(reachable_where(is_elements));
    if (a == kNull) return;
    Object& arr = objects_[static_cast<size_t>(a)];
    const uint32_t e = in_.pick(static_cast<uint32_t>(arr.slots.size() / 2));
    char* element = static_cast<char*>(arr.ptr) + 24 * static_cast<size_t>(e);
    char old[24];
    std::memcpy(old, element, sizeof old);
    set_slot(element, 0, nullptr);
    set_slot(element, 16, nullptr);
    arr.targets[2 * e] = kNull;
    arr.targets[2 * e + 1] = kNull;
    corvane_update_ref_valtype_rc(0, old, CORVANE_LAYOUT_WORD(l_.element));
  }

  // Collections until one runs no finalizer: the garbage that the last pass's
  // finalizers make waits for the next collection, and the model cannot
  // tell which pass a finalizer ran in. The input bounds the rounds: an
  // exhausted one makes finalizers do nothing.
  std::string collect_and_check() {
    do {
      finalizer_ran_ = false;
      corvane_collect_cycles();
      ++collections_;
    } while (finalizer_ran_);
    if (corvane_deferred.top != nullptr || corvane_deferred.visit_depth != 0)
      return "deferred stack left busy";
    const std::vector<int> live = reachable();
    std::vector<char> is_live(objects_.size(), 0);
    for (int i : live) is_live[static_cast<size_t>(i)] = 1;
    std::vector<int> owners(objects_.size(), 0);
    for (int i : live) {
      const Object& o = objects_[static_cast<size_t>(i)];
      owners[static_cast<size_t>(i)] += o.outside;
      for (int t : o.targets) {
        if (t >= 0) ++owners[static_cast<size_t>(t)];
      }
    }
    for (size_t i = 0; i < objects_.size(); ++i) {
      if (objects_[i].shape == Shape::kExternal && objects_[i].finalized != (is_live[i] ? 0 : 1)) {
        return "external object " + std::to_string(i) + ": finalized " +
               std::to_string(objects_[i].finalized) + " times";
      }
      if (objects_[i].gone) continue;
      if (!is_live[i]) {
        objects_[i].gone = true;
        ++reclaimed_;
        continue;
      }
      const Object& o = objects_[i];
      const int32_t count = corvane_count_of(o.ptr);
      if (count != owners[i]) {
        return "object " + std::to_string(i) + ": count " + std::to_string(count) + ", owners " +
               std::to_string(owners[i]);
      }
      for (size_t k = 0; k < o.slots.size(); ++k) {
        if (get_slot(o.ptr, o.slots[k]) != pointer_of(o.targets[k])) {
          return "object " + std::to_string(i) + ": slot " + std::to_string(k) + " differs";
        }
      }
    }
    // Blocks: the live objects, the root blocks and the released roots they
    // hold, and the collector's spares.
    uint64_t blocks = live.size() + corvane_spare_root_blocks_for_testing();
    for (const corvane_root_block* b = corvane_cycle.roots; b != nullptr; b = b->next) {
      ++blocks;
      for (uint32_t k = 0; k < b->count; ++k) {
        if (b->entries[k] != nullptr && corvane_count_of(b->entries[k]) == 0) ++blocks;
      }
    }
    const uint64_t held = LightAllocator::allocated().count - LightAllocator::freed().count;
    if (held != blocks) {
      return "after collection " + std::to_string(collections_) + ": " + std::to_string(held) +
             " blocks allocated, " + std::to_string(blocks) + " expected";
    }
    return std::string();
  }

  const ProgramLayouts& l_;
  Source& in_;
  std::deque<Object> objects_;  // a finalizer may add objects while a caller holds one
  StaticObject literal_{CORVANE_KIND_SCALAR_ARRAY};
  int collections_ = 0;
  int reclaimed_ = 0;
  int finalizations_ = 0;
  int finalizer_depth_ = 0;
  bool finalizer_ran_ = false;
};

}  // namespace corvane::testing
