// The pool: the library's own allocator for object blocks, chosen at
// start-up with corvane_set_allocator(CORVANE_ALLOCATOR_POOL). One thread,
// no locks; the system allocator stays the default.
//
// Memory comes from the platform layer in regions (host::region_reserve),
// each kRegionBytes long and aligned to kPageBytes. A region is cut into
// pages of kPageBytes; every page starts with its header, so a block's page
// is its address rounded down to kPageBytes, and the header says the block's
// size class. The object itself carries nothing (its rc word has no bit to
// spare).
//
//   region  [page 0: Page | Region | blocks ...][page 1: Page | blocks ...] ...
//   page    [Page header, 64 bytes][block][block] ... [tail shorter than a block]
//   large   [Page header, class kLargeClass][the block ...]   one region each
//
// A page holds blocks of one class at a time. Its free list links the blocks
// given back to it (a free block's first word is the link); `used` counts
// the blocks handed out; blocks from byte `uncut` on up to `cut_end` were
// never handed out:
//
//   blocks of the page = used + length of the free list
//                        + (cut_end - uncut) / block size
//
// Allocation takes the free list's first block, else the never-used block
// at `uncut`. Nothing is written into a block before it is handed out, so a
// page's memory is touched only as far as blocks have been needed (a small
// heap does not fault in a whole page per class), and a growing heap writes
// no link into its new blocks.
//
// Each class has a list of pages with a block to hand out; the first is
// `current`, which allocation takes from. A page with neither a free nor a
// never-used block leaves the list (full); the first block given back to it
// brings it back. A page whose last block comes back leaves its class and
// waits, empty, in its region's list of empty pages, unless it is its
// class's current page (so one block allocated and freed in turn does not
// take a new page each time); once a page retires from a region left with
// at most kFewPagesInUse pages in use, the other classes' empty current
// pages retire too, so a shrunk heap keeps no region per class. Pages are
// taken from regions that have empty pages first, then from regions' never
// used pages, and a new region is reserved only when no region has either.
// A region whose pages are all empty again is kept while at most
// kKeptEmptyRegions are, and otherwise goes back to the system, so the
// memory held follows the live blocks with a little hysteresis.
//
// Blocks above kMaxSmall bytes (large) get a region of their own, rounded up
// to kPageBytes, whose page header carries kLargeClass. A freed one is kept
// for a later large block that fills at least half of it, at most
// kLargeKept regions and kLargeKeptBytes (the oldest goes first); the
// others go back to the system. A region the system refuses to take back
// (host::region_release) waits in a list for a later large block that fills
// at least half of it.
//
// The fast paths (allocate, give_back) are inline: a class lookup, a pop or
// a push on the page's free list (or the bump of `uncut`) and one counter. Everything else is out of
// line in runtime/pool.cpp.
//
// Checking tools:
//  - Under AddressSanitizer (CORVANE_POOL_SANITIZED) each block comes from
//    the system allocator one by one (system_blocks), so the sanitizer sees
//    every block; the pool keeps only its counts per class. Tests and fuzz
//    targets of that build may clear system_blocks, while no pool block is
//    live, to run the pages and regions themselves.
//  - Under valgrind (Linux, when memcheck's header exists) every page needs
//    attention, so each allocation and free takes the out-of-line path, which
//    announces the block to memcheck (VALGRIND_MALLOCLIKE_BLOCK,
//    VALGRIND_FREELIKE_BLOCK) and keeps free blocks inaccessible.
//  - In the test build a watch (tests/support) may see every block handed
//    out and given back, and may refuse an allocation, as the platform
//    table's allocator does for system blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "corvane.h"
#include "host/host.h"

// As runtime/object.h defines it (that header includes this one).
#define CORVANE_ALWAYS_INLINE inline __attribute__((always_inline))
// The library's own globals that the inline fast paths read: hidden, so a
// shared library reaches them directly instead of through its global
// offset table (on Windows every symbol is already local to its module).
#if defined(_WIN32)
#define CORVANE_POOL_LOCAL
#else
#define CORVANE_POOL_LOCAL __attribute__((visibility("hidden")))
#endif

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_POOL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_POOL_SANITIZED 1
#endif
#endif
#if !defined(CORVANE_POOL_SANITIZED)
#define CORVANE_POOL_SANITIZED 0
#endif

namespace corvane {

// True when object blocks come from the pool (corvane_allocator_init sets
// it from the mode chosen); read by the routing functions of
// runtime/checked.h.
extern CORVANE_POOL_LOCAL bool use_pool;

namespace pool {

#if CORVANE_POOL_SANITIZED
extern bool system_blocks;  // true unless a test cleared it
#else
inline constexpr bool system_blocks = false;
#endif

inline constexpr size_t kPageBytes = host::kRegionAlignment;
inline constexpr size_t kPageHeaderBytes = 64;
inline constexpr size_t kRegionPages = 32;
inline constexpr size_t kRegionBytes = kRegionPages * kPageBytes;
inline constexpr uint32_t kKeptEmptyRegions = 1;
// A region left with at most this many pages in use takes the other
// classes' empty current pages out of it (runtime/pool.cpp).
inline constexpr uint32_t kFewPagesInUse = kRegionPages / 2;
// A region reserved while the pool holds at least this many small-block
// regions is populated at once (host::region_populate).
inline constexpr uint32_t kPopulateAfterRegions = 4;
// Freed large blocks' regions kept for reuse: how many, how many bytes.
inline constexpr uint32_t kLargeKept = 16;
inline constexpr size_t kLargeKeptBytes = 4 * kRegionBytes;
// The largest block carved from pages; what is larger is a large block.
inline constexpr size_t kMaxSmall = 16384;
// Blocks up to kMaxFine bytes find their class in one table lookup.
inline constexpr size_t kMaxFine = 1024;

// Size classes: 16 to 128 bytes in steps of 8 (where most objects are),
// then eight classes per doubling (steps of 16 to 256, 32 to 512, ..., 1024
// to 16384), so a block wastes at most an eighth of itself above 128 bytes.
// Past 16384 bytes a page holds too few blocks to be worth its tail (a page
// of the largest class holds three), and a region per block costs no more.
inline constexpr uint32_t kClasses = 15 + 7 * 8;
inline constexpr uint32_t kLargeClass = kClasses;

constexpr uint32_t class_bytes_of(uint32_t c) {
  if (c < 15) return 16 + 8 * c;
  const uint32_t octave = (c - 15) / 8;  // 0: 128-256, 1: 256-512, ...
  const uint32_t step = 16u << octave;
  return (128u << octave) + step * ((c - 15) % 8 + 1);
}

struct ClassTables {
  uint32_t bytes[kClasses + 1];
  uint8_t fine[kMaxFine / 8 + 1];       // by (size + 7) / 8
  uint8_t coarse[kMaxSmall / 128 + 1];  // by (size + 127) / 128, sizes above kMaxFine
};

constexpr ClassTables make_class_tables() {
  ClassTables t{};
  for (uint32_t c = 0; c < kClasses; ++c) t.bytes[c] = class_bytes_of(c);
  t.bytes[kClasses] = 0;
  uint32_t c = 0;
  for (uint32_t i = 0; i <= kMaxFine / 8; ++i) {
    while (class_bytes_of(c) < 8 * i) ++c;
    t.fine[i] = static_cast<uint8_t>(c);
  }
  c = 0;
  for (uint32_t i = 0; i <= kMaxSmall / 128; ++i) {
    while (class_bytes_of(c) < 128 * i) ++c;
    t.coarse[i] = static_cast<uint8_t>(c);
  }
  return t;
}

inline constexpr ClassTables kTables = make_class_tables();
static_assert(class_bytes_of(kClasses - 1) == kMaxSmall, "the last class is the largest small block");

// The class of a block of `bytes` (at most kMaxSmall): the smallest class
// that holds it.
constexpr uint32_t class_of(size_t bytes) {
  return bytes <= kMaxFine ? kTables.fine[(bytes + 7) / 8] : kTables.coarse[(bytes + 127) / 128];
}

struct FreeBlock {
  FreeBlock* next;
};

struct Region;

struct Page {
  FreeBlock* free;       // blocks ready to hand out
  uint32_t used;         // blocks handed out and not given back
  uint32_t class_index;  // kLargeClass for a large block; kClasses + 1 while empty
  uint32_t uncut;        // offset in the page of the first block never handed out
  uint32_t cut_end;      // offset past the page's last whole block
  uint8_t full;          // out of its class's list: no free and no never-used block
  uint8_t attention;     // full, or every free must take the out-of-line path
  uint8_t unused[6];
  size_t block_bytes;  // a block's usable bytes (large: its region less this header)
  Page* next;          // class list, or the region's empty pages
  Page* prev;          // class list
  Region* region;      // null for a large block
};
static_assert(sizeof(Page) <= kPageHeaderBytes, "a page header fits its 64 bytes");

struct Heap {
  // The page each class allocates from, or &no_page when it has none.
  Page* current[kClasses];
  Region* regions;         // regions with a page to hand out (empty or never used)
  Region* all;             // every region, newest first
  uint32_t empty_regions;  // regions with no page in use
  uint64_t large_live;     // large blocks handed out
};

// A page with nothing to hand out, so that allocation from a class without
// a page fails its first test and goes out of line.
extern CORVANE_POOL_LOCAL Page no_page;
extern CORVANE_POOL_LOCAL Heap heap;

#if defined(CORVANE_HOST_SWAPPABLE)
// The test build's view of pool blocks (tests/support/fake_host.cpp).
struct Watch {
  bool (*allow)();                                    // false: this allocation fails
  void (*taken)(void* block, size_t bytes);           // handed out for `bytes`
  void (*given_back)(void* block);                    // freed
  void (*moved)(void* from, void* to, size_t bytes);  // reallocated
};
extern const Watch* watch;
#endif

inline Page* page_of(const void* block) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): a block's page is its address rounded down
  return reinterpret_cast<Page*>(reinterpret_cast<uintptr_t>(block) & ~(uintptr_t{kPageBytes} - 1));
}

// Out of line (runtime/pool.cpp).
void* take_from_new_page(uint32_t c);
void* take_medium_or_large(size_t bytes);
void page_needs_attention(Page* page);
void* system_take(size_t bytes);
void system_put(void* block);
void* system_resize(void* block, size_t bytes);
void* resize(void* block, size_t bytes);

// The page's next never-used block (it has one: uncut < cut_end).
CORVANE_ALWAYS_INLINE void* take_never_used(Page* page) {
  const uint32_t at = page->uncut;
  page->uncut = at + static_cast<uint32_t>(page->block_bytes);
  ++page->used;
  return reinterpret_cast<char*>(page) + at;
}

// A block of at least `bytes` bytes, or null when no region can be had
// (the failed region's size is kept for the out-of-memory report).
CORVANE_ALWAYS_INLINE void* take(size_t bytes) {
  if (system_blocks) return system_take(bytes);
  if (CORVANE_LIKELY(bytes <= kMaxFine)) {
    const uint32_t c = kTables.fine[(bytes + 7) / 8];
    Page* page = heap.current[c];
    FreeBlock* block = page->free;
    if (CORVANE_LIKELY(block != nullptr)) {
      page->free = block->next;
      ++page->used;
      return block;
    }
    if (CORVANE_LIKELY(page->uncut < page->cut_end)) return take_never_used(page);
    return take_from_new_page(c);
  }
  return take_medium_or_large(bytes);
}

CORVANE_ALWAYS_INLINE void put(void* block) {
  if (system_blocks) return system_put(block);
  Page* page = page_of(block);
  auto* freed = static_cast<FreeBlock*>(block);
  freed->next = page->free;
  page->free = freed;
  // A page that empties leaves its class, unless it is the class's current
  // page: a block allocated and freed in turn stays on the fast path. (A
  // large block's page always needs attention, so its class index, which no
  // current page has, is never looked up.)
  const uint32_t left = --page->used;
  if (CORVANE_UNLIKELY(page->attention != 0) ||
      (CORVANE_UNLIKELY(left == 0) && heap.current[page->class_index] != page)) {
    page_needs_attention(page);
  }
}

CORVANE_ALWAYS_INLINE void* allocate(size_t bytes) {
#if defined(CORVANE_HOST_SWAPPABLE)
  if (!system_blocks && watch != nullptr) {
    if (!watch->allow()) return nullptr;
    void* block = take(bytes);
    if (block != nullptr) watch->taken(block, bytes);
    return block;
  }
#endif
  return take(bytes);
}

CORVANE_ALWAYS_INLINE void give_back(void* block) {
#if defined(CORVANE_HOST_SWAPPABLE)
  if (!system_blocks && watch != nullptr) watch->given_back(block);
#endif
  put(block);
}

// The bytes a pool block really has: its class's size (a large block: its
// region less the page header).
inline size_t usable(void* block) {
  if (system_blocks) return host::usable_size(block);
  return page_of(block)->block_bytes;
}

// As realloc: the same block when `bytes` fit it, else a new block with the
// old one's bytes and the old one freed; null (the block unchanged) when no
// region can be had.
inline void* reallocate(void* block, size_t bytes) {
  if (system_blocks) return system_resize(block, bytes);
  return resize(block, bytes);
}

// Blocks handed out and not given back, of every class.
uint64_t live_blocks();
// Blocks handed out and not given back of the class that serves `bytes`
// (kMaxSmall + 1: large blocks).
uint64_t live_blocks_of(size_t bytes);
// Regions held now (small-block regions and large blocks').
uint64_t regions_held();
// The size of the region that the last failed allocation could not reserve,
// then 0; 0 when none failed since the last call.
size_t take_failed_region();

// Gives every region back and starts again, for tests; only when no block
// is live. Returns false (and changes nothing) otherwise.
bool reset_for_testing();

}  // namespace pool
}  // namespace corvane
