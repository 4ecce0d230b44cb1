// The pool's out-of-line paths: new pages, pages that fill and empty,
// regions, large blocks, and the system-block and valgrind variants
// (runtime/pool.h has the layout and the invariants).
//
// Besides pool.h's page equation, these hold between calls:
//  - every page in a class's list has a block to hand out (free or never
//    used), except perhaps the first, which allocation takes from and which
//    is checked here when it has neither: it leaves the list;
//  - heap.current[c] is the first page of class c's list, or &no_page when
//    the list is empty or every allocation must come here (valgrind);
//  - a region is in heap.regions exactly when it has an empty or a never
//    used page; region->in_use counts its pages that belong to a class, and
//    heap.empty_regions the regions whose in_use is 0 (at most
//    kKeptEmptyRegions after any free).
#include "runtime/pool.h"

#include <cstring>

#if !CORVANE_POOL_SANITIZED && defined(__linux__) && defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define CORVANE_POOL_VALGRIND 1
#endif
#endif
#if !defined(CORVANE_POOL_VALGRIND)
#define CORVANE_POOL_VALGRIND 0
#define VALGRIND_MALLOCLIKE_BLOCK(addr, bytes, redzone, zeroed) ((void)0)
#define VALGRIND_FREELIKE_BLOCK(addr, redzone) ((void)0)
#define VALGRIND_MAKE_MEM_NOACCESS(addr, bytes) ((void)0)
#define VALGRIND_MAKE_MEM_DEFINED(addr, bytes) ((void)0)
#endif

namespace corvane {

bool use_pool = false;

namespace pool {

struct Region {
  Region* next_roomy;  // heap.regions
  Region* prev_roomy;
  Region* next;  // heap.all
  Region* prev;
  Page* empty;      // empty pages, linked through Page::next
  uint32_t fresh;   // pages [fresh, kRegionPages) were never used
  uint32_t in_use;  // pages that belong to a class
  bool roomy;       // in heap.regions
};
static_assert(sizeof(Region) <= kPageHeaderBytes, "the region record fits behind page 0's header");

Page no_page{};

#if CORVANE_POOL_SANITIZED
bool system_blocks = true;
#endif

namespace {

constexpr uint32_t kEmptyClass = kClasses + 1;

constexpr Heap initial_heap() {
  Heap h{};
  for (Page*& page : h.current) page = &no_page;
  return h;
}

// First page of each class's list of pages with a free block; null when none.
Page* first[kClasses];
// Under valgrind every block is announced, so no page is ever current and
// every page needs attention. Decided when the first region is reserved.
bool annotate = false;
bool tools_checked = false;
size_t failed_region = 0;
// Small-block regions held (heap.all's length).
uint32_t small_regions = 0;
// The system-block variant's bookkeeping: blocks live per class, large last.
uint64_t system_counts[kClasses + 1];

char* base_of(Region* region) { return reinterpret_cast<char*>(region) - kPageHeaderBytes; }
Page* page_at(Region* region, uint32_t index) {
  return reinterpret_cast<Page*>(base_of(region) + static_cast<size_t>(index) * kPageBytes);
}

void show_current(uint32_t c) { heap.current[c] = annotate || first[c] == nullptr ? &no_page : first[c]; }

void link_roomy(Region* region) {
  if (region->roomy) return;
  region->roomy = true;
  region->prev_roomy = nullptr;
  region->next_roomy = heap.regions;
  if (heap.regions != nullptr) heap.regions->prev_roomy = region;
  heap.regions = region;
}

void unlink_roomy(Region* region) {
  if (!region->roomy) return;
  region->roomy = false;
  if (region->prev_roomy != nullptr) {
    region->prev_roomy->next_roomy = region->next_roomy;
  } else {
    heap.regions = region->next_roomy;
  }
  if (region->next_roomy != nullptr) region->next_roomy->prev_roomy = region->prev_roomy;
}

void check_tools() {
  if (tools_checked) return;
  tools_checked = true;
#if CORVANE_POOL_VALGRIND
  annotate = RUNNING_ON_VALGRIND != 0;
#endif
}

void* reserve(size_t bytes) {
  check_tools();
  void* base = host::region_reserve(bytes);
  if (base == nullptr) failed_region = bytes;
  return base;
}

// A new region of a heap that already holds kPopulateAfterRegions is backed
// at once: a region is reserved only when every page of the others is in
// use, so a heap that has grown that far will write this one soon too, and
// one call backs its pages for less than a fault per system page costs
// (about a tenth of building a 230 MiB list on Linux). A smaller heap
// faults in only what it touches, so a small program stays small.
Region* new_region() {
  char* base = static_cast<char*>(reserve(kRegionBytes));
  if (base == nullptr) return nullptr;
  if (small_regions++ >= kPopulateAfterRegions) host::region_populate(base, kRegionBytes);
  auto* region = reinterpret_cast<Region*>(base + kPageHeaderBytes);  // zeroed memory: all fields 0
  region->prev = nullptr;
  region->next = heap.all;
  if (heap.all != nullptr) heap.all->prev = region;
  heap.all = region;
  ++heap.empty_regions;
  link_roomy(region);
  return region;
}

// Regions the system refused to take back (host::region_release), for later
// large blocks: otherwise their address space would be lost and, where the
// system kept their memory too, that memory. Linked through Page::next, each
// with its span in the page header as a large block's. Unbounded: the
// system refuses only while the process holds very many mappings, and each
// region here is one the pool held at its peak.
Page* refused = nullptr;

void give_back_region(void* base, size_t span) {
  if (host::region_release(base, span) != 0) return;
  auto* page = static_cast<Page*>(base);
  page->block_bytes = span - kPageHeaderBytes;
  page->next = refused;
  refused = page;
}

void release_region(Region* region) {
  unlink_roomy(region);
  if (region->prev != nullptr) {
    region->prev->next = region->next;
  } else {
    heap.all = region->next;
  }
  if (region->next != nullptr) region->next->prev = region->prev;
  --heap.empty_regions;
  --small_regions;
  give_back_region(base_of(region), kRegionBytes);
}

// Gives a page to class c: nothing handed out, no block free, every block
// never used.
void format_page(Page* page, Region* region, uint32_t c) {
  size_t start = kPageHeaderBytes;
  if (page == page_at(region, 0)) start += kPageHeaderBytes;  // the region record
  const uint32_t bytes = kTables.bytes[c];
  page->used = 0;
  page->full = 0;
  page->attention = annotate ? 1 : 0;
  page->class_index = c;
  page->block_bytes = bytes;
  page->uncut = static_cast<uint32_t>(start);
  page->cut_end = static_cast<uint32_t>(start + (kPageBytes - start) / bytes * bytes);
  page->next = nullptr;
  page->prev = nullptr;
  page->region = region;
  page->free = nullptr;
  VALGRIND_MAKE_MEM_NOACCESS(reinterpret_cast<char*>(page) + start, page->cut_end - start);
}

// A page for class c: an empty one first, then one never used, then one of
// a new region. Null when no region can be had.
Page* new_page(uint32_t c) {
  Region* region = heap.regions;
  if (region == nullptr && (region = new_region()) == nullptr) return nullptr;
  Page* page = region->empty;
  if (page != nullptr) {
    region->empty = page->next;
  } else {
    page = page_at(region, region->fresh++);
  }
  if (region->in_use++ == 0) --heap.empty_regions;
  if (region->empty == nullptr && region->fresh == kRegionPages) unlink_roomy(region);
  format_page(page, region, c);
  return page;
}

void unlink_page(uint32_t c, Page* page) {
  if (page->prev != nullptr) {
    page->prev->next = page->next;
  } else {
    first[c] = page->next;
  }
  if (page->next != nullptr) page->next->prev = page->prev;
  page->next = page->prev = nullptr;
}

// Behind the first page, so allocation finishes the page it is on first.
void relink_page(uint32_t c, Page* page) {
  Page* head = first[c];
  page->prev = head;
  if (head == nullptr) {
    page->next = nullptr;
    first[c] = page;
  } else {
    page->next = head->next;
    if (head->next != nullptr) head->next->prev = page;
    head->next = page;
  }
}

void retire_page(Page* page);

// A page of class `active` left a region that now has few pages in use:
// the heap shrinks. Each other class whose current page is empty gives
// that page up too (a current page stays while its class churns, so that
// one block allocated and freed in turn does not take a new page each
// time), so that regions kept only by such pages empty and can go back:
// else a heap of many classes would keep a region per class after it
// shrank. The active class keeps its page: it is the one likely to
// allocate next. Regions may be released before this returns.
bool sweeping = false;
void retire_empty_current_pages(uint32_t active) {
  if (sweeping) return;
  sweeping = true;
  for (uint32_t c = 0; c < kClasses; ++c) {
    Page* page = first[c];
    if (c == active || page == nullptr || page->used != 0) continue;
    unlink_page(c, page);
    retire_page(page);
    show_current(c);
  }
  sweeping = false;
}

void retire_page(Page* page) {
  Region* region = page->region;
  const uint32_t c = page->class_index;
  page->class_index = kEmptyClass;
  page->free = nullptr;
  page->next = region->empty;
  region->empty = page;
  link_roomy(region);
  if (--region->in_use == 0) {
    if (++heap.empty_regions > kKeptEmptyRegions) release_region(region);
  } else if (region->in_use <= kFewPagesInUse) {
    retire_empty_current_pages(c);
  }
}

// Freed large regions kept for the next large blocks: a program that makes
// and drops large blocks in a loop would otherwise map and unmap a region,
// and fault its pages in again, for every block. At most kLargeKept regions
// and kLargeKeptBytes are kept; the oldest goes first.
Page* large_kept[kLargeKept];
uint32_t large_kept_count = 0;
size_t large_kept_bytes = 0;

size_t span_of(const Page* page) { return page->block_bytes + kPageHeaderBytes; }

void forget_kept(uint32_t i) {
  large_kept_bytes -= span_of(large_kept[i]);
  for (uint32_t j = i + 1; j < large_kept_count; ++j) large_kept[j - 1] = large_kept[j];
  --large_kept_count;
}

// A kept region of at least `span` bytes that wastes at most half of
// itself, or null.
Page* reuse_kept(size_t span) {
  for (uint32_t i = large_kept_count; i-- > 0;) {
    Page* page = large_kept[i];
    if (span_of(page) >= span && span_of(page) / 2 <= span) {
      forget_kept(i);
      return page;
    }
  }
  return nullptr;
}

// A refused region of at least `span` bytes that wastes at most half of
// itself, or null.
Page* reuse_refused(size_t span) {
  for (Page** link = &refused; *link != nullptr; link = &(*link)->next) {
    Page* page = *link;
    if (span_of(page) >= span && span_of(page) / 2 <= span) {
      *link = page->next;
      return page;
    }
  }
  return nullptr;
}

void keep_or_release(Page* page) {
  const size_t span = span_of(page);
  if (span > kLargeKeptBytes) {
    give_back_region(page, span);
    return;
  }
  while (large_kept_count == kLargeKept || large_kept_bytes + span > kLargeKeptBytes) {
    Page* oldest = large_kept[0];
    forget_kept(0);
    give_back_region(oldest, span_of(oldest));
  }
  large_kept[large_kept_count++] = page;
  large_kept_bytes += span;
}

void* take_large(size_t bytes) {
  if (bytes > SIZE_MAX - 2 * kPageBytes) {
    failed_region = SIZE_MAX;
    return nullptr;
  }
  const size_t span = (bytes + kPageHeaderBytes + kPageBytes - 1) & ~(kPageBytes - 1);
  Page* page = reuse_kept(span);
  if (page == nullptr) page = reuse_refused(span);
  if (page == nullptr) {
    page = static_cast<Page*>(reserve(span));
    if (page == nullptr) return nullptr;
    page->block_bytes = span - kPageHeaderBytes;
  }
  page->used = 1;
  page->full = 1;
  page->attention = 1;
  page->class_index = kLargeClass;
  ++heap.large_live;
  char* block = reinterpret_cast<char*>(page) + kPageHeaderBytes;
  VALGRIND_MALLOCLIKE_BLOCK(block, page->block_bytes, 0, 0);
  return block;
}

uint32_t class_or_large(size_t bytes) { return bytes > kMaxSmall ? kLargeClass : class_of(bytes); }

uint64_t count_live(uint32_t only) {
  if (system_blocks) {
    uint64_t n = 0;
    for (uint32_t c = 0; c <= kClasses; ++c) {
      if (only == kClasses + 1 || only == c) n += system_counts[c];
    }
    return n;
  }
  uint64_t n = only == kClasses + 1 || only == kLargeClass ? heap.large_live : 0;
  for (Region* region = heap.all; region != nullptr; region = region->next) {
    for (uint32_t i = 0; i < region->fresh; ++i) {
      const Page* page = page_at(region, i);
      if (only == kClasses + 1 || only == page->class_index) n += page->used;
    }
  }
  return n;
}

}  // namespace

constinit Heap heap = initial_heap();

#if defined(CORVANE_HOST_SWAPPABLE)
const Watch* watch = nullptr;
#endif

void* take_from_new_page(uint32_t c) {
  Page* page = first[c];
  if (page != nullptr && page->free == nullptr && page->uncut == page->cut_end) {
    unlink_page(c, page);
    page->full = 1;
    page->attention = 1;
    page = first[c];
  }
  if (page == nullptr) {
    page = new_page(c);
    if (page == nullptr) {
      show_current(c);
      return nullptr;
    }
    relink_page(c, page);
  }
  void* block = page->free;
  if (block != nullptr) {
    VALGRIND_MAKE_MEM_DEFINED(block, sizeof(FreeBlock));
    page->free = page->free->next;
    ++page->used;
  } else {
    block = take_never_used(page);
  }
  VALGRIND_MALLOCLIKE_BLOCK(block, page->block_bytes, 0, 0);
  show_current(c);
  return block;
}

void* take_medium_or_large(size_t bytes) {
  if (bytes <= kMaxSmall) return take_from_new_page(class_of(bytes));
  return take_large(bytes);
}

// put() has pushed a block onto the page's free list and counted it.
void page_needs_attention(Page* page) {
  if (page->class_index == kLargeClass) {
    VALGRIND_FREELIKE_BLOCK(reinterpret_cast<char*>(page) + kPageHeaderBytes, 0);
    --heap.large_live;
    keep_or_release(page);
    return;
  }
  VALGRIND_FREELIKE_BLOCK(page->free, 0);
  const uint32_t c = page->class_index;
  if (page->full != 0) {
    page->full = 0;
    page->attention = annotate ? 1 : 0;
    relink_page(c, page);
  }
  if (page->used == 0 && page != first[c]) {
    unlink_page(c, page);
    retire_page(page);
  }
  show_current(c);
}

void* resize(void* block, size_t bytes) {
#if defined(CORVANE_HOST_SWAPPABLE)
  if (watch != nullptr && !watch->allow()) return nullptr;
#endif
  const size_t room = page_of(block)->block_bytes;
  void* result = block;
  if (bytes > room) {
    result = take(bytes);
    if (result == nullptr) return nullptr;
    std::memcpy(result, block, room);
    put(block);
  }
#if defined(CORVANE_HOST_SWAPPABLE)
  if (watch != nullptr) watch->moved(block, result, bytes);
#endif
  return result;
}

// Counted by the block's usable size at both ends, so that a block is
// counted down in the class it was counted up in.
void* system_take(size_t bytes) {
  void* block = host::malloc(bytes);
  if (block != nullptr) ++system_counts[class_or_large(host::usable_size(block))];
  return block;
}

void system_put(void* block) {
  --system_counts[class_or_large(host::usable_size(block))];
  host::free(block);
}

void* system_resize(void* block, size_t bytes) {
  const uint32_t before = class_or_large(host::usable_size(block));
  void* moved = host::realloc(block, bytes);
  if (moved != nullptr) {
    --system_counts[before];
    ++system_counts[class_or_large(host::usable_size(moved))];
  }
  return moved;
}

uint64_t live_blocks() { return count_live(kClasses + 1); }

uint64_t live_blocks_of(size_t bytes) { return count_live(class_or_large(bytes)); }

uint64_t regions_held() {
  uint64_t n = heap.large_live + large_kept_count;
  for (const Page* page = refused; page != nullptr; page = page->next) ++n;
  for (Region* region = heap.all; region != nullptr; region = region->next) ++n;
  return n;
}

size_t take_failed_region() {
  const size_t bytes = failed_region;
  failed_region = 0;
  return bytes;
}

bool reset_for_testing() {
  if (live_blocks() != 0) return false;
  while (heap.all != nullptr) {
    Region* region = heap.all;
    heap.all = region->next;
    host::region_release(base_of(region), kRegionBytes);
  }
  while (large_kept_count != 0) {
    Page* page = large_kept[0];
    forget_kept(0);
    host::region_release(page, span_of(page));
  }
  while (refused != nullptr) {
    Page* page = refused;
    refused = page->next;
    host::region_release(page, span_of(page));
  }
  heap = initial_heap();
  small_regions = 0;
  for (Page*& page : first) page = nullptr;
  failed_region = 0;
  return true;
}

}  // namespace pool
}  // namespace corvane
