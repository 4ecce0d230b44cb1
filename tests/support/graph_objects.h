// The one header of object builders for tests: objects and graphs for the
// tests of counting, destruction, the collector, strings and arrays. Objects
// come from the library's own allocator of object blocks (corvane_malloc, or
// the allocator it routes to: the system's or the pool, so a
// CountingAllocator sees them) with their header words set here, independent
// of the run-time's makers, so a test of one operation does not depend on
// another.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "corvane.h"
#include "host/host.h"
#include "runtime/checked.h"
#include "tests/support/fake_host.h"

namespace corvane::testing {

// A layout table assembled entry by entry and installed as the program's
// table for the lifetime of the object. Entries may be added until install().
class LayoutTable {
 public:
  LayoutTable() : previous_(corvane_layout_table) {}
  ~LayoutTable() { corvane_layout_table = previous_; }
  LayoutTable(const LayoutTable&) = delete;
  LayoutTable& operator=(const LayoutTable&) = delete;

  // Appends an entry (size in 32-bit words, descriptors) and returns its
  // layout offset.
  uint32_t add(uint32_t size_words, std::initializer_list<uint32_t> descriptors) {
    const auto offset = static_cast<uint32_t>(words_.size());
    words_.push_back(size_words);
    words_.push_back(static_cast<uint32_t>(descriptors.size()));
    words_.insert(words_.end(), descriptors);
    return offset;
  }
  void install() { corvane_layout_table = words_.data(); }

 private:
  std::vector<uint32_t> words_;
  const uint32_t* previous_;
};

inline int32_t rc_of(const void* obj) { return corvane_header_of(obj)->rc; }
inline int32_t count_of(const void* obj) { return rc_of(obj) >> CORVANE_RC_COUNT_SHIFT; }
inline uint32_t status_of(const void* obj) {
  return (static_cast<uint32_t>(rc_of(obj)) & CORVANE_RC_STATUS_MASK) >> CORVANE_RC_STATUS_SHIFT;
}
inline bool in_root(const void* obj) { return (rc_of(obj) & CORVANE_RC_IN_ROOT) != 0; }
inline void set_count(void* obj, int32_t count) {
  corvane_header* h = corvane_header_of(obj);
  h->rc = static_cast<int32_t>((static_cast<uint32_t>(h->rc) & CORVANE_RC_LOW_MASK) |
                               (static_cast<uint32_t>(count) << CORVANE_RC_COUNT_SHIFT));
}

// Block addresses as the allocator sees them.
inline const void* block_of(const void* obj) { return static_cast<const char*>(obj) - 8; }
inline void* block_of(void* obj) { return static_cast<char*>(obj) - 8; }
inline const void* valtype_block_of(const void* obj) { return static_cast<const char*>(obj) - 16; }

inline void set_slot(void* obj, uint32_t byte_offset, void* target) {
  std::memcpy(static_cast<char*>(obj) + byte_offset, &target, sizeof target);
}
inline void* get_slot(const void* obj, uint32_t byte_offset) {
  void* value;
  std::memcpy(&value, static_cast<const char*>(obj) + byte_offset, sizeof value);
  return value;
}
inline void set_word(void* obj, uint32_t byte_offset, uint32_t word) {
  std::memcpy(static_cast<char*>(obj) + byte_offset, &word, sizeof word);
}

// A kind-0 object described by the layout entry at `layout_offset`, payload
// zeroed (all slots null), count 1.
inline void* make_layout_object(uint32_t layout_offset, uint32_t payload_bytes) {
  void* obj = corvane_malloc(payload_bytes);
  std::memset(obj, 0, payload_bytes);
  corvane_header_of(obj)->meta = CORVANE_LAYOUT_WORD(layout_offset);
  return obj;
}

// A kind-0 object without references (meta word 0 or any non-01/10 class).
inline void* make_plain_object(uint32_t payload_bytes = 8, uint32_t meta = 0) {
  void* obj = corvane_malloc(payload_bytes);
  std::memset(obj, 0, payload_bytes);
  corvane_header_of(obj)->meta = meta;
  return obj;
}

// A kind-1 array of `len` bytes.
inline void* make_scalar_array(uint32_t len) {
  void* obj = corvane_malloc(len);
  std::memset(obj, 0, len);
  corvane_header_of(obj)->rc = CORVANE_RC_ONE | CORVANE_KIND_SCALAR_ARRAY;
  corvane_header_of(obj)->meta = len;
  return obj;
}

// Gives back an object block (an object's block_of) without reading it, as
// the library frees blocks: for tests that take objects apart by hand.
inline void free_block(const void* block) { corvane::give_back_block(const_cast<void*>(block)); }

// A kind-2 array of `len` null elements.
inline void** make_ref_array(uint32_t len) {
  auto** obj = static_cast<void**>(corvane_malloc(8 * static_cast<uint64_t>(len)));
  std::memset(obj, 0, 8 * static_cast<size_t>(len));
  corvane_header_of(obj)->rc = CORVANE_RC_ONE | CORVANE_KIND_REF_ARRAY;
  corvane_header_of(obj)->meta = len;
  return obj;
}

// A kind-3 array of `len` zeroed elements described by the entry at
// `layout_offset` (stride = its size word). Its block starts 16 bytes below.
inline void* make_valtype_array(uint32_t len, uint32_t layout_offset, uint32_t stride_bytes) {
  const size_t bytes = 16 + static_cast<size_t>(len) * stride_bytes;
  auto* block = static_cast<char*>(corvane::allocate_object_block(bytes, 8));
  if (block == nullptr) std::abort();  // only a test that fails allocations meets it
  std::memset(block, 0, bytes);
  auto* prefix = reinterpret_cast<corvane_valtype_prefix*>(block);
  prefix->elem_layout = CORVANE_LAYOUT_WORD(layout_offset);
  auto* h = reinterpret_cast<corvane_header*>(block + 8);
  h->rc = CORVANE_RC_ONE | CORVANE_KIND_REF_VALTYPE_ARRAY;
  h->meta = len;
  return block + 16;
}

// An external object: `size` payload bytes followed by the finalizer.
inline void* make_external(corvane_finalizer finalizer, uint32_t size) {
  void* obj = corvane_malloc(size + 8);
  std::memset(obj, 0, size);
  std::memcpy(static_cast<char*>(obj) + size, &finalizer, sizeof finalizer);
  corvane_header_of(obj)->meta = CORVANE_META_EXTERNAL | size;
  return obj;
}

// A static object of the given kind (count -1) with an 8-byte payload.
struct alignas(8) StaticObject {
  explicit StaticObject(uint32_t kind) : header{CORVANE_STATIC_RC(kind), 0}, payload{0} {}
  void* get() { return &payload; }
  corvane_header header;
  uint64_t payload;
};

// Whether the collector holds no roots and no deferred work.
inline bool collector_idle() {
  return corvane_cycle.roots == nullptr && corvane_cycle.block_count == 0 &&
         corvane_deferred.top == nullptr && corvane_deferred.visit_depth == 0;
}

// Fills every new block with 0xA5 before the run-time sees it, so a header
// field or terminator that a maker forgets to write shows up. Stack it on
// top of a CountingAllocator (construct it afterwards).
class JunkFill {
 public:
  JunkFill() : saved_(host::table.malloc) {
    inner_ = saved_;
    host::table.malloc = junk_malloc;
  }
  ~JunkFill() { host::table.malloc = saved_; }
  JunkFill(const JunkFill&) = delete;
  JunkFill& operator=(const JunkFill&) = delete;

 private:
  static void* junk_malloc(size_t size) {
    void* block = inner_(size);
    if (block != nullptr) std::memset(block, 0xA5, size);
    return block;
  }
  inline static void* (*inner_)(size_t) = nullptr;
  void* (*saved_)(size_t);
};

inline int32_t count(const void* obj) { return corvane_count_of(obj); }
inline uint32_t rc_bits(const void* obj) { return static_cast<uint32_t>(corvane_header_of(obj)->rc); }

// A freed block's address may be handed out again at once, so "was freed"
// is read from the allocator's record of frees, not from liveness.
inline bool was_freed(const CountingAllocator& alloc, void* obj) {
  for (const void* b : alloc.freed()) {
    if (b == block_of(obj)) return true;
  }
  return false;
}

}  // namespace corvane::testing
