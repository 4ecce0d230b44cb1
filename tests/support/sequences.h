// Helpers for the tests of strings, bytes, arrays and the demo module.
//
// PanicTrap lets a test look at the state that a panicking operation leaves
// behind (a panic must come before anything changes): the platform's abort
// becomes a jump back into panics(). Only run-time frames are skipped by the
// jump, and they hold nothing with a destructor.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstring>

#include "corvane.h"
#include "host/host.h"
#include "tests/support/fake_host.h"

namespace corvane::testing {

class PanicTrap {
 public:
  PanicTrap() : saved_(host::table.abort) { host::table.abort = jump_back; }
  ~PanicTrap() { host::table.abort = saved_; }
  PanicTrap(const PanicTrap&) = delete;
  PanicTrap& operator=(const PanicTrap&) = delete;

  // True when fn ended in corvane_panic; fn must not own anything that needs
  // a destructor.
  template <typename F>
  bool panics(F fn) {
    if (setjmp(target_) != 0) return true;
    fn();
    return false;
  }

 private:
  static void jump_back() { std::longjmp(target_, 1); }
  inline static std::jmp_buf target_;
  void (*saved_)();
};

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

// A plain kind-0 object (meta word 0: no references, no finalizer), count 1.
inline void* new_plain_object() {
  void* obj = corvane_malloc(8);
  corvane_header_of(obj)->meta = 0;
  return obj;
}

inline int32_t count(const void* obj) { return corvane_count_of(obj); }
inline uint32_t rc_bits(const void* obj) { return static_cast<uint32_t>(corvane_header_of(obj)->rc); }

// Rewrites the count field, keeping kind, status and in-root flag.
inline void set_count(void* obj, int32_t n) {
  corvane_header* h = corvane_header_of(obj);
  h->rc = static_cast<int32_t>((static_cast<uint32_t>(n) << CORVANE_RC_COUNT_SHIFT) |
                               (static_cast<uint32_t>(h->rc) & CORVANE_RC_LOW_MASK));
}

inline void* block_start(void* obj) { return static_cast<char*>(obj) - 8; }

// A freed block's address may be handed out again at once, so "was freed"
// is read from the allocator's record of frees, not from liveness.
inline bool was_freed(const CountingAllocator& alloc, void* obj) {
  for (const void* b : alloc.freed()) {
    if (b == block_start(obj)) return true;
  }
  return false;
}

}  // namespace corvane::testing
