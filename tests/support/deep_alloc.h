// A light counting allocator for tests that allocate millions of blocks: it
// keeps no per-block record, only a fingerprint (count, sum and mixed sum of
// block addresses) of what was allocated and of what was freed. Two
// fingerprints are equal when the two multisets of addresses are, barring a
// collision of both sums: "every block allocated was freed exactly once"
// becomes one comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "host/host.h"
#include "runtime/pool.h"

namespace corvane::testing {

struct BlockPrint {
  uint64_t count = 0;
  uint64_t sum = 0;
  uint64_t mixed = 0;

  void add(const void* block) {
    uint64_t x = reinterpret_cast<uintptr_t>(block);
    ++count;
    sum += x;
    x ^= x >> 31;
    x *= 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    mixed += x * 0xBF58476D1CE4E5B9ull;
  }
  BlockPrint& operator+=(const BlockPrint& other) {
    count += other.count;
    sum += other.sum;
    mixed += other.mixed;
    return *this;
  }
  bool operator==(const BlockPrint& other) const {
    return count == other.count && sum == other.sum && mixed == other.mixed;
  }
};

// Replaces malloc, realloc and free of the platform table, and the pool's
// watch, for its lifetime. realloc counts as a free of the old block and an
// allocation of the new.
class LightAllocator {
 public:
  LightAllocator()
      : malloc_(corvane::host::table.malloc),
        free_(corvane::host::table.free),
        realloc_(corvane::host::table.realloc),
        watch_(corvane::pool::watch) {
    reset();
    corvane::pool::watch = &kWatch;
    corvane::host::table.malloc = [](size_t size) {
      void* block = std::malloc(size);
      if (block != nullptr) allocated().add(block);
      return block;
    };
    corvane::host::table.free = [](void* block) {
      if (block != nullptr) freed().add(block);
      std::free(block);
    };
    corvane::host::table.realloc = [](void* block, size_t size) {
      const BlockPrint before = freed();
      if (block != nullptr) freed().add(block);  // noted first: the address is dead afterwards
      void* moved = std::realloc(block, size);
      if (moved == nullptr) {
        freed() = before;  // the old block is still allocated
      } else {
        allocated().add(moved);
      }
      return moved;
    };
  }
  ~LightAllocator() {
    corvane::host::table.malloc = malloc_;
    corvane::host::table.free = free_;
    corvane::host::table.realloc = realloc_;
    corvane::pool::watch = watch_;
  }
  LightAllocator(const LightAllocator&) = delete;
  LightAllocator& operator=(const LightAllocator&) = delete;

  static BlockPrint& allocated() {
    static BlockPrint print;
    return print;
  }
  static BlockPrint& freed() {
    static BlockPrint print;
    return print;
  }
  static void reset() {
    allocated() = BlockPrint{};
    freed() = BlockPrint{};
  }

 private:
  static constexpr corvane::pool::Watch kWatch = {
      [] { return true; },
      [](void* block, size_t) { allocated().add(block); },
      [](void* block) { freed().add(block); },
      [](void* block, void* moved, size_t) {
        freed().add(block);
        allocated().add(moved);
      },
  };
  void* (*malloc_)(size_t);
  void (*free_)(void*);
  void* (*realloc_)(void*, size_t);
  const corvane::pool::Watch* watch_;
};

}  // namespace corvane::testing
