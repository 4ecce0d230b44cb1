// The pool allocator (runtime/pool.h): size classes at every boundary,
// large blocks, reallocation, pages and regions emptied and reused or given
// back, a refused region, and the choice of allocator at start-up. The pool
// is called directly, so these run in either mode of the test main; the
// cases that go through the exported calls choose the mode themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "corvane.h"
#include "env/init_testing.h"
#include "runtime/checked.h"
#include "runtime/pool.h"
#include "tests/support/fake_host.h"
#include "tests/support/graph_objects.h"
#include "tests/support/panic.h"

using corvane::testing::CountingAllocator;
using corvane::testing::RegionCounter;
namespace pool = corvane::pool;

namespace {

// Every class, written out: 8-byte steps to 128, then eight per doubling.
constexpr size_t kClassBytes[] = {
    16,   24,   32,   40,   48,    56,    64,    72,    80,    88,    96,   104,  112,  120,  128,
    144,  160,  176,  192,  208,   224,   240,   256,   288,   320,   352,  384,  416,  448,  480,
    512,  576,  640,  704,  768,   832,   896,   960,   1024,  1152,  1280, 1408, 1536, 1664, 1792,
    1920, 2048, 2304, 2560, 2816,  3072,  3328,  3584,  3840,  4096,  4608, 5120, 5632, 6144, 6656,
    7168, 7680, 8192, 9216, 10240, 11264, 12288, 13312, 14336, 15360, 16384};
static_assert(sizeof kClassBytes / sizeof kClassBytes[0] == pool::kClasses);

constexpr size_t kPage = 65536;
constexpr size_t kHeader = 64;

// The region of a large block of `bytes`: with its page header, rounded up
// to whole pages.
constexpr size_t large_region(size_t bytes) { return (bytes + kHeader + kPage - 1) / kPage * kPage; }

// The usable size the pool gives a block of `bytes`.
size_t expected_usable(size_t bytes) {
  if (pool::system_blocks) return bytes;  // the system's block, exactly as asked
  for (size_t c : kClassBytes) {
    if (bytes <= c) return c;
  }
  return large_region(bytes) - kHeader;
}

// Starts each test with a pool that holds no region.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pool::reset_for_testing()) << "a pool block is live"; }
  void TearDown() override {
    EXPECT_TRUE(pool::reset_for_testing()) << "a pool block is live";
#if CORVANE_POOL_SANITIZED
    pool::system_blocks = true;
#endif
  }
};

// The sanitizer build takes each block from the system allocator; a test of
// pages and regions makes that build carve its own (no block is live).
void carve_pages() {
#if CORVANE_POOL_SANITIZED
  pool::system_blocks = false;
#endif
}

TEST_F(PoolTest, EverySizeClassBoundaryGetsTheSmallestClassThatHoldsIt) {
  std::vector<size_t> sizes = {1, 8, 9};
  for (size_t c : kClassBytes) {
    for (size_t size : {c - 1, c, c + 1}) sizes.push_back(size);
  }
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    const uint64_t live_before = pool::live_blocks_of(size);
    void* a = pool::allocate(size);
    void* b = pool::allocate(size);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const size_t usable = pool::usable(a);
    EXPECT_EQ(usable, expected_usable(size));
    EXPECT_EQ(pool::usable(b), usable);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    // Two blocks of one class never overlap, over all their usable bytes.
    const auto* pa = static_cast<char*>(a);
    const auto* pb = static_cast<char*>(b);
    EXPECT_TRUE(pa + usable <= pb || pb + usable <= pa);
    std::memset(a, 0xA5, usable);
    std::memset(b, 0x5A, usable);
    EXPECT_EQ(static_cast<unsigned char>(pa[usable - 1]), 0xA5);
    EXPECT_EQ(pool::live_blocks_of(size), live_before + 2);
    pool::give_back(a);
    pool::give_back(b);
    EXPECT_EQ(pool::live_blocks_of(size), live_before);
  }
  EXPECT_EQ(pool::live_blocks(), 0u);
}

TEST_F(PoolTest, LargeBlocksEachTakeARegionKeptForTheNextOfItsSize) {
  carve_pages();
  const size_t sizes[] = {pool::kMaxSmall + 1, kPage - kHeader, kPage - kHeader + 1, (size_t{1} << 20) + 3};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(pool::reset_for_testing());
    RegionCounter regions;
    char* block = static_cast<char*>(pool::allocate(size));
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(regions.sizes(), std::vector<size_t>{large_region(size)});
    EXPECT_EQ(pool::usable(block), large_region(size) - kHeader);
    EXPECT_EQ(pool::live_blocks_of(pool::kMaxSmall + 1), 1u);
    EXPECT_EQ(reinterpret_cast<char*>(pool::page_of(block)), block - kHeader);  // the region's header
    std::memset(block, 0x33, pool::usable(block));
    pool::give_back(block);
    EXPECT_EQ(pool::live_blocks(), 0u);
    EXPECT_EQ(regions.released(), 0u);
    EXPECT_EQ(pool::regions_held(), 1u);
    // The next block of the size takes the same region, without the system.
    void* again = pool::allocate(size);
    EXPECT_EQ(again, block);
    EXPECT_EQ(regions.reserved(), 1u);
    pool::give_back(again);
  }
}

TEST_F(PoolTest, KeptLargeRegionsAreBoundedInNumberBytesAndWaste) {
  carve_pages();
  const struct Case {
    const char* name;
    size_t bytes;   // of each block
    size_t blocks;  // allocated, then all freed
    size_t kept;    // regions left held
  } cases[] = {
      {"by number", 150000, pool::kLargeKept + 2, pool::kLargeKept},
      {"by bytes", pool::kLargeKeptBytes / 3, 4, 2},
      {"larger than all that is kept", pool::kLargeKeptBytes + 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(pool::reset_for_testing());
    RegionCounter regions;
    std::vector<void*> blocks;
    for (size_t i = 0; i < c.blocks; ++i) blocks.push_back(pool::allocate(c.bytes));
    for (void* block : blocks) pool::give_back(block);
    EXPECT_EQ(pool::regions_held(), c.kept);
    EXPECT_EQ(regions.released(), c.blocks - c.kept);
  }
  // A kept region is not used for a block that would leave more than half of it idle.
  RegionCounter regions;
  pool::give_back(pool::allocate(150000));  // three pages
  void* one_page = pool::allocate(pool::kMaxSmall + 1);
  EXPECT_EQ(regions.sizes(), (std::vector<size_t>{large_region(150000), kPage}));
  pool::give_back(one_page);
}

// Each class keeps its current page when it empties (a block allocated and
// freed in turn stays on the fast path), but a heap that shrinks does not
// keep a region per class: when a region empties, the other classes' empty
// current pages go too, so at most the kept empty region and the region of
// the class that emptied last stay.
TEST_F(PoolTest, AShrunkHeapOfManyClassesKeepsNoRegionPerClass) {
  carve_pages();
  RegionCounter regions;
  std::vector<void*> blocks;
  for (size_t bytes : kClassBytes) {
    for (size_t i = 0; i < 2 * kPage / bytes; ++i) blocks.push_back(pool::allocate(bytes));  // two pages each
  }
  EXPECT_GE(regions.reserved(), 5u);
  for (void* block : blocks) pool::give_back(block);
  EXPECT_EQ(pool::live_blocks(), 0u);
  EXPECT_LE(pool::regions_held(), 2u);
  // The classes start again from pages of the regions left.
  void* again = pool::allocate(kClassBytes[0]);
  ASSERT_NE(again, nullptr);
  pool::give_back(again);
}

// The system may refuse to take a region back (Linux, with very many
// mappings): the pool keeps it and gives it to later large blocks instead of
// reserving new ones, so its address space is not lost round after round.
TEST_F(PoolTest, ARegionTheSystemRefusesServesLaterLargeBlocks) {
  carve_pages();
  RegionCounter regions;
  regions.refuse_releases(true);
  constexpr size_t kBlocks = pool::kLargeKept + 8;  // 8 more than are kept
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<void*> blocks;
    for (size_t i = 0; i < kBlocks; ++i) {
      blocks.push_back(pool::allocate(150000));
      ASSERT_NE(blocks.back(), nullptr);
      std::memset(blocks.back(), 0x44, 150000);
    }
    for (void* block : blocks) pool::give_back(block);
    EXPECT_EQ(regions.reserved(), kBlocks);
    EXPECT_EQ(regions.released(), size_t{8} * (round + 1));  // asked for, and refused
    EXPECT_EQ(pool::regions_held(), kBlocks);
  }
  regions.refuse_releases(false);
}

TEST_F(PoolTest, ReallocationKeepsTheBlockWhenItFitsAndCopiesWhenItMoves) {
  const struct Case {
    const char* name;
    size_t from, to;
    bool same;  // the block stays where it is
  } cases[] = {
      {"within the class", 17, 24, true},
      {"to the next class", 24, 25, false},
      {"shrinking", 200, 20, true},
      {"small to large", 100, 20000, false},
      {"large within its region", 20000, 60000, true},
      {"large to a larger region", 20000, 300000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* block = static_cast<unsigned char*>(pool::allocate(c.from));
    ASSERT_NE(block, nullptr);
    for (size_t i = 0; i < c.from; ++i) block[i] = static_cast<unsigned char>(i * 7);
    auto* moved = static_cast<unsigned char*>(pool::reallocate(block, c.to));
    ASSERT_NE(moved, nullptr);
    if (!pool::system_blocks) {
      EXPECT_EQ(moved == block, c.same);
    }
    EXPECT_GE(pool::usable(moved), c.to);
    bool kept = true;
    for (size_t i = 0; i < std::min(c.from, c.to); ++i)
      kept = kept && moved[i] == static_cast<unsigned char>(i * 7);
    EXPECT_TRUE(kept) << "the bytes did not move with the block";
    EXPECT_EQ(pool::live_blocks(), 1u);
    pool::give_back(moved);
  }
}

TEST_F(PoolTest, EmptiedPagesServeOtherClassesBeforeAnyNewRegion) {
  carve_pages();
  RegionCounter regions;
  // Four pages of 16-byte blocks (page 0 of a region holds one block less).
  const size_t per_page = (kPage - kHeader) / 16;
  std::vector<void*> small;
  for (size_t i = 0; i < 4 * per_page; ++i) small.push_back(pool::allocate(16));
  ASSERT_EQ(regions.reserved(), 1u);
  std::vector<const pool::Page*> pages;
  for (void* block : small) {
    if (pages.empty() || pages.back() != pool::page_of(block)) pages.push_back(pool::page_of(block));
  }
  ASSERT_GE(pages.size(), 4u);
  for (void* block : small) pool::give_back(block);
  EXPECT_EQ(pool::live_blocks(), 0u);
  // The pages the 16-byte class no longer needs now hold 48-byte blocks.
  std::vector<void*> larger;
  size_t reused = 0;
  for (size_t i = 0; i < 2 * (kPage / 48); ++i) {
    larger.push_back(pool::allocate(48));
    for (const pool::Page* page : pages) reused += pool::page_of(larger.back()) == page ? 1 : 0;
  }
  EXPECT_EQ(reused, larger.size()) << "a 48-byte block came from a page never used before";
  EXPECT_EQ(regions.reserved(), 1u);
  for (void* block : larger) pool::give_back(block);
}

// A page hands out its blocks in address order, one at a time, so a small
// heap touches little of each page it uses; a block given back is handed
// out again before the next never-used one, and the whole page is used
// before the next page is taken.
TEST_F(PoolTest, PagesHandOutNeverUsedBlocksInOrderAndFreedOnesFirst) {
  carve_pages();
  for (const size_t bytes : {size_t{16}, size_t{24}, size_t{3072}}) {
    SCOPED_TRACE(bytes);
    std::vector<void*> blocks{pool::allocate(bytes)};
    const pool::Page* page = pool::page_of(blocks[0]);
    const auto offset = [page](const void* block) {
      return static_cast<size_t>(static_cast<const char*>(block) - reinterpret_cast<const char*>(page));
    };
    EXPECT_EQ(page->uncut, offset(blocks[0]) + bytes);  // nothing past the block handed out
    // A block given back comes back at once; the never-used ones wait.
    void* second = pool::allocate(bytes);
    pool::give_back(second);
    EXPECT_EQ(pool::allocate(bytes), second);
    EXPECT_EQ(page->uncut, offset(second) + bytes);
    blocks.push_back(second);
    while (true) {
      blocks.push_back(pool::allocate(bytes));
      if (pool::page_of(blocks.back()) != page) break;
      EXPECT_EQ(offset(blocks.back()), offset(blocks[blocks.size() - 2]) + bytes);  // address order
      EXPECT_EQ(page->uncut, offset(blocks.back()) + bytes);
    }
    EXPECT_EQ(page->uncut, page->cut_end);  // the page was used up before the next
    EXPECT_GT(page->cut_end + bytes, kPage);
    for (void* block : blocks) pool::give_back(block);
    ASSERT_TRUE(pool::reset_for_testing());
  }
}

TEST_F(PoolTest, RegionsEmptiedGoBackToTheSystemExceptOneKept) {
  carve_pages();
  RegionCounter regions;
  // Five regions of the largest small class.
  const size_t per_region = pool::kRegionPages * ((kPage - 2 * kHeader) / pool::kMaxSmall);
  std::vector<void*> blocks;
  for (size_t i = 0; i < 5 * per_region; ++i) blocks.push_back(pool::allocate(pool::kMaxSmall));
  ASSERT_EQ(regions.reserved(), 5u);
  EXPECT_EQ(regions.released(), 0u);
  // Only the region reserved while four were held is populated ahead.
  static_assert(pool::kPopulateAfterRegions == 4);
  EXPECT_EQ(regions.populated(), 1u);
  for (void* block : blocks) pool::give_back(block);
  // Left: the region of the class's current page and one empty region.
  EXPECT_EQ(pool::regions_held(), 2u);
  EXPECT_EQ(regions.released(), 3u);
  // Live data again: only what was given back is reserved again, and the
  // regions held, not the regions ever reserved, decide the populating.
  blocks.clear();
  for (size_t i = 0; i < 5 * per_region; ++i) blocks.push_back(pool::allocate(pool::kMaxSmall));
  EXPECT_EQ(regions.reserved(), 5u + 3u);
  EXPECT_EQ(regions.populated(), 2u);
  for (void* block : blocks) pool::give_back(block);
}

// The real platform's region: aligned, zeroed and writable, populated or
// not; where the system does populate it (Linux), every page is resident
// before it is touched.
TEST(PoolRegion, APopulatedRegionIsResidentAlignedAndZeroed) {
  const size_t bytes = pool::kRegionBytes;
  auto* base = static_cast<unsigned char*>(corvane::host::os::region_reserve(bytes));
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(base) % kPage, 0u);
  const int32_t populated = corvane::host::os::region_populate(base, bytes);
#if defined(__linux__)
  // Looked at before anything reads the region, which would fault it in.
  std::vector<unsigned char> resident(bytes / 4096);
  ASSERT_EQ(mincore(base, bytes, resident.data()), 0);
  const auto pages_in =
      std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; });
  if (populated != 0) {
    EXPECT_EQ(pages_in, static_cast<std::ptrdiff_t>(resident.size()));
  }
#else
  EXPECT_EQ(populated, 0);  // declined: nothing to do it with
#endif
  EXPECT_TRUE(std::all_of(base, base + bytes, [](unsigned char b) { return b == 0; }));
  std::memset(base, 0x5A, bytes);
  EXPECT_EQ(base[bytes - 1], 0x5A);
  EXPECT_NE(corvane::host::os::region_release(base, bytes), 0);
#if defined(__linux__)
  if (populated == 0) GTEST_SKIP() << "this kernel does not populate (MADV_POPULATE_WRITE is 5.14 on)";
#endif
}

TEST_F(PoolTest, TheCountingAllocatorSeesAndFailsPoolBlocks) {
  CountingAllocator alloc;
  void* block = pool::allocate(40);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(alloc.is_live(block));
  EXPECT_EQ(alloc.size_of(block), 40u);
  alloc.fail_allocation(1);
  EXPECT_EQ(pool::allocate(40), nullptr);
  EXPECT_EQ(pool::live_blocks(), 1u);
  pool::give_back(block);
  EXPECT_EQ(alloc.live(), 0u);
  EXPECT_EQ(alloc.frees(), 1u);
}

// Chooses the allocator as a program does at start-up, and afterwards the
// mode the test main chose. Only while no object block is live.
class ChosenAllocator {
 public:
  explicit ChosenAllocator(int32_t mode) : before_(corvane_allocator()) { choose(mode); }
  ~ChosenAllocator() { choose(before_); }
  ChosenAllocator(const ChosenAllocator&) = delete;
  ChosenAllocator& operator=(const ChosenAllocator&) = delete;

 private:
  static void choose(int32_t mode) {
    corvane::forget_allocator_choice_for_testing();
    corvane_set_allocator(mode);
    corvane_allocator_init();
  }
  int32_t before_;
};

TEST_F(PoolTest, TheModeChosenBeforeInitDecidesWhereObjectBlocksComeFrom) {
  for (int32_t mode : {CORVANE_ALLOCATOR_SYSTEM, CORVANE_ALLOCATOR_POOL}) {
    SCOPED_TRACE(mode);
    ChosenAllocator chosen(mode);
    EXPECT_EQ(corvane_allocator(), mode);
    void* obj = corvane::testing::make_plain_object();
    void* raw = libc_malloc(24);  // the system's in both modes
    EXPECT_EQ(pool::live_blocks(), mode == CORVANE_ALLOCATOR_POOL ? 1u : 0u);
    libc_free(raw);
    corvane_decref(obj);
    EXPECT_EQ(pool::live_blocks(), 0u);
  }
}

TEST_F(PoolTest, AppendGrowsInPlaceWithinTheClassAndMovesPastIt) {
  carve_pages();
  ChosenAllocator chosen(CORVANE_ALLOCATOR_POOL);
  CountingAllocator alloc;
  // 9 units: a 28-byte block in the 32-byte class, room for one unit more.
  uint16_t* s = corvane_make_string(9, 0x61);
  uint16_t* one = corvane_make_string(1, 0x62);
  uint16_t* grown = corvane_append_string(s, one);
  EXPECT_EQ(grown, s);
  EXPECT_EQ(alloc.reallocs(), 0u);
  EXPECT_EQ(corvane_header_of(grown)->meta, 10u);
  // Two more units need 34 bytes: the block moves to 1.5 times its 32 bytes.
  uint16_t* two = corvane_make_string(2, 0x63);
  uint16_t* moved = corvane_append_string(grown, two);
  EXPECT_EQ(alloc.reallocs(), 1u);
  EXPECT_EQ(alloc.size_of(corvane_header_of(moved)), 48u);
  EXPECT_EQ(pool::usable(corvane_header_of(moved)), 48u);
  EXPECT_EQ(moved[9], 0x62);
  EXPECT_EQ(moved[11], 0x63);
  EXPECT_EQ(moved[12], 0);
  corvane_decref(moved);
  corvane_decref(one);
  corvane_decref(two);
}

using PoolDeathTest = PoolTest;

// The pool in a death test's child, as a program that chose it has it.
void in_pool_mode() {
  corvane::forget_allocator_choice_for_testing();
  corvane_set_allocator(CORVANE_ALLOCATOR_POOL);
  corvane_allocator_init();
  pool::reset_for_testing();
}

TEST_F(PoolDeathTest, ARefusedRegionEndsTheRunNamingTheRegionAndTheCall) {
  carve_pages();
  const struct Case {
    const char* name;
    size_t refused;  // the reservation, counted from an empty pool, that fails
    void (*run)();
    const char* line;
  } cases[] = {
      {"the first region", 1, [] { corvane_malloc(8); },
       "corvane: out of memory: a pool region of 2097152 bytes for corvane_malloc"},
      {"a second region", 2,
       [] {
         // Bytes blocks of exactly the largest class, one more than a region holds.
         const size_t per_region = pool::kRegionPages * ((kPage - 2 * kHeader) / pool::kMaxSmall);
         for (size_t i = 0; i <= per_region; ++i) corvane_make_bytes(pool::kMaxSmall - 9, 0);
       },
       "corvane: out of memory: a pool region of 2097152 bytes for corvane_make_bytes"},
      {"a large block", 1, [] { corvane_make_int32_array(5000, 1); },
       "corvane: out of memory: a pool region of 65536 bytes for corvane_make_int32_array"},
      {"a string grown past the largest class", 2,
       [] {
         uint16_t* s = corvane_make_string(8000, 0x61);  // 16010 bytes: the largest class
         corvane_append_string(s, s);                    // 32010 bytes: a large block
       },
       "corvane: out of memory: a pool region of 65536 bytes for corvane_append_string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_PANIC_MESSAGE(
        {
          in_pool_mode();
          RegionCounter regions;
          regions.fail_reserve(c.refused);
          c.run();
        },
        c.line);
  }
}

TEST_F(PoolDeathTest, ChoosingAfterInitOrAnUnknownModePanics) {
  EXPECT_PANIC_MESSAGE(corvane_set_allocator(CORVANE_ALLOCATOR_POOL),
                       "corvane: corvane_set_allocator: mode 1 asked for after corvane_allocator_init "
                       "prepared mode ");
  EXPECT_PANIC_MESSAGE(
      {
        corvane::forget_allocator_choice_for_testing();
        corvane_set_allocator(7);
      },
      "corvane: corvane_set_allocator: mode 7 is neither CORVANE_ALLOCATOR_SYSTEM \\(0\\) nor "
      "CORVANE_ALLOCATOR_POOL \\(1\\)");
}

}  // namespace
