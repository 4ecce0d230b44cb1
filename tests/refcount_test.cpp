// Allocation and counting: the whole-word comparisons, the count limit, the
// raw frees and allocation failure.
#include <gtest/gtest.h>

#include <cstdint>

#include "corvane.h"
#include "tests/support/fake_host.h"
#include "tests/support/graph_objects.h"
#include "tests/support/panic.h"

namespace {

using corvane::testing::count_of;
using corvane::testing::CountingAllocator;
using corvane::testing::rc_of;

// A header and payload in local memory: counting never frees it as long as
// the count does not drop from 1.
struct alignas(8) LocalObject {
  // The corvane functions take the payload pointer and find the header in the 8 bytes below it, so
  // payload has to follow header without a gap for get() to pass as an object.
  corvane_header header;
  uint64_t payload;
  void* get() { return &payload; }
};

// The count sits above five low bits, so one reference is worth 32. The low bits are left clear
// here, and the cases add their own.
constexpr int32_t kMaxRc = static_cast<int32_t>(uint32_t{CORVANE_MAX_COUNT} << 5);

struct CountCase {
  const char* name;
  int32_t rc;
  int32_t after_incref;
  int32_t after_decref;
};

// Read as signed, static words are negative (0xFFFFFFE1 is -31), and words from 0 to 31 have count
// 0; both stay as they are. Otherwise the word moves by 32 and the low bits carry over: 7 * 32 |
// 0x10 is 240, then 272 or 208. No row has count 1, because decref would then try to free local
// memory.
const CountCase kCountCases[] = {
    {"static kind 1", static_cast<int32_t>(0xFFFFFFE1u), static_cast<int32_t>(0xFFFFFFE1u),
     static_cast<int32_t>(0xFFFFFFE1u)},
    {"static kind 2", static_cast<int32_t>(0xFFFFFFE2u), static_cast<int32_t>(0xFFFFFFE2u),
     static_cast<int32_t>(0xFFFFFFE2u)},
    {"static kind 3", static_cast<int32_t>(0xFFFFFFE3u), static_cast<int32_t>(0xFFFFFFE3u),
     static_cast<int32_t>(0xFFFFFFE3u)},
    {"count 0, all low bits", 0x1F, 0x1F, 0x1F},
    {"count 0, released root", 0x1A, 0x1A, 0x1A},
    {"count 0, plain", 0, 0, 0},
    {"count 2, all low bits", 64 | 0x1F, 96 | 0x1F, 32 | 0x1F},
    {"count 2, kind 2 LIVE", 64 | 0x0A, 96 | 0x0A, 32 | 0x0A},
    {"count 7, in root", 7 * 32 | 0x10, 8 * 32 | 0x10, 6 * 32 | 0x10},
    {"one below the limit", kMaxRc - 32 + 5, kMaxRc + 5, kMaxRc - 64 + 5},
};

TEST(RefcountTest, IncrefAndDecrefFollowTheWholeWord) {
  for (const CountCase& c : kCountCases) {
    SCOPED_TRACE(c.name);
    for (int inline_variant = 0; inline_variant < 2; ++inline_variant) {
      SCOPED_TRACE(inline_variant ? "inline" : "exported");
      LocalObject obj{{c.rc, 0}, 0};
      if (inline_variant)
        corvane_incref_inline(obj.get());
      else
        corvane_incref(obj.get());
      EXPECT_EQ(obj.header.rc, c.after_incref);
      // The word is reset so that decref starts from the row's own value and not from what incref
      // left.
      obj.header.rc = c.rc;
      if (inline_variant)
        corvane_decref_inline(obj.get());
      else
        corvane_decref(obj.get());
      EXPECT_EQ(obj.header.rc, c.after_decref);
    }
  }
}

TEST(RefcountTest, StaticObjectsStayUntouchedUnderManyCalls) {
  corvane::testing::StaticObject s(CORVANE_KIND_SCALAR_ARRAY);
  for (int i = 0; i < 1000; ++i) corvane_incref(s.get());
  // Three times as many decrefs as increfs: if the calls were counted, the word would end 2000 *
  // 32 below its start.
  for (int i = 0; i < 3000; ++i) corvane_decref(s.get());
  EXPECT_EQ(s.header.rc, static_cast<int32_t>(0xFFFFFFE1u));
  EXPECT_EQ(corvane_is_unique_ptr(s.get()), 0);
}

TEST(RefcountTest, IncrefPanicsInsteadOfWrappingIntoTheStaticRange) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Starts one below the limit with all five low bits set, so the next incref is the last one
  // allowed, and any damage to the low bits would show.
  LocalObject obj{{kMaxRc - 32 + 0x1F, 0}, 0};
  corvane_incref(obj.get());
  EXPECT_EQ(count_of(obj.get()), CORVANE_MAX_COUNT);
  EXPECT_EQ(obj.header.rc & 0x1F, 0x1F);
  EXPECT_PANIC(corvane_incref(obj.get()));
  EXPECT_PANIC(corvane_incref_inline(obj.get()));
  EXPECT_EQ(count_of(obj.get()), CORVANE_MAX_COUNT);  // the parent is unchanged
}

TEST(RefcountTest, DecrefAtCountOneDestroysAndFreesTheBlock) {
  CountingAllocator alloc;
  void* obj = corvane::testing::make_plain_object(24);
  corvane_incref(obj);
  corvane_decref(obj);
  // Going from count 2 to 1 frees nothing; the inline decref below takes the last count and must
  // free the block from its start, not from the payload pointer.
  EXPECT_EQ(alloc.frees(), 0u);
  EXPECT_EQ(count_of(obj), 1);
  corvane_decref_inline(obj);
  ASSERT_EQ(alloc.frees(), 1u);
  EXPECT_EQ(alloc.freed()[0], corvane::testing::block_of(obj));
}

// The release build keeps no count of live objects: it says so with -1,
// whatever was allocated (the checked build's count is tested by
// tests/checked/run.sh).
TEST(RefcountTest, ReleaseBuildReportsNoLiveObjectCount) {
  EXPECT_EQ(corvane_live_objects(), -1);
  void* obj = corvane_malloc(8);
  corvane_header_of(obj)->meta = 0;
  EXPECT_EQ(corvane_live_objects(), -1);
  corvane_decref(obj);
}

TEST(RefcountTest, IsUniquePtr) {
  struct Case {
    const char* name;
    int32_t rc;
    int expected;
  };
  // Unique means a word from 32 to 63: 32 | 0x1F is 63 and still count 1, while 64 is count 2.
  // Kind and flags must not affect the answer, and a static word is negative, so it falls outside
  // the range.
  const Case cases[] = {
      {"count 1", 32, 1},
      {"count 1, in root, DEAD, kind 3", 32 | 0x1F, 1},
      {"count 1, LIVE", 32 | 0x08, 1},
      {"count 2", 64, 0},
      {"count 0", 0x10, 0},
      {"static", static_cast<int32_t>(0xFFFFFFE2u), 0},
      {"largest count", kMaxRc, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LocalObject obj{{c.rc, 0}, 0};
    EXPECT_EQ(corvane_is_unique_ptr(obj.get()), c.expected);
  }
  EXPECT_EQ(corvane_is_unique_ptr(nullptr), 0);
}

TEST(RefcountTest, MallocAddsTheHeaderAndStartsAtCountOne) {
  CountingAllocator alloc;
  for (uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{16}, uint64_t{1000}}) {
    SCOPED_TRACE(size);
    void* obj = corvane_malloc(size);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(obj) % 8, 0u);
    EXPECT_EQ(rc_of(obj), 32);
    // Even size 0 gets a block, made of the 8 header bytes alone; size 1000 gets 1008.
    EXPECT_EQ(alloc.size_of(corvane::testing::block_of(obj)), size + 8);
    corvane_free_raw(const_cast<void*>(corvane::testing::block_of(obj)));
  }
}

// UINT64_MAX - 3 plus the 8 header bytes wraps to 4, a size an allocator would grant, so the sum
// has to be checked before it is used.
TEST(RefcountTest, AllocationFailurePanicsBeforeWritingAnything) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The allocator is created inside the statement, so the armed failure exists only in the child
  // process.
  EXPECT_PANIC({
    CountingAllocator alloc;
    alloc.fail_allocation(1);
    corvane_malloc(16);
  });
  // A size whose header does not fit in 64 bits cannot be allocated.
  EXPECT_PANIC(corvane_malloc(UINT64_MAX - 3));
}

TEST(RefcountTest, DeferredFreeFindsTheBlockByKind) {
  CountingAllocator alloc;
  corvane::testing::LayoutTable table;
  const uint32_t elem = table.add(2, {CORVANE_FIELD_REF(0)});
  table.install();
  void* regular = corvane::testing::make_plain_object();
  void* scalar = corvane::testing::make_scalar_array(5);
  void** refs = corvane::testing::make_ref_array(2);
  void* valtype = corvane::testing::make_valtype_array(2, elem, 8);
  // Only the kind is read: the valtype array's element slots are not released.
  void* held = corvane::testing::make_plain_object();
  corvane::testing::set_slot(valtype, 0, held);
  // None of the four is in the root buffer, so each call frees at once and the freed list keeps
  // the order of this loop.
  for (void* obj : {regular, scalar, static_cast<void*>(refs), valtype}) corvane_deferred_free(obj);
  ASSERT_EQ(alloc.freed().size(), 4u);
  EXPECT_EQ(alloc.freed()[0], corvane::testing::block_of(regular));
  EXPECT_EQ(alloc.freed()[1], corvane::testing::block_of(scalar));
  EXPECT_EQ(alloc.freed()[2], corvane::testing::block_of(refs));
  EXPECT_EQ(alloc.freed()[3], corvane::testing::valtype_block_of(valtype));
  EXPECT_EQ(count_of(held), 1);
  corvane_decref(held);
}

// A raw free of an object that the root buffer still holds would leave the
// buffer pointing at freed memory; it leaves the object released instead and
// the next collection frees it. corvane_free_raw is handed the header of any
// kind: for kind 3 the block starts 8 bytes lower, and the element layout
// word there (all ones here: kind bits 3, in-root bit set) is never read.
TEST(RefcountTest, RawFreesFindTheBlockAndWaitForTheCollector) {
  using corvane::testing::block_of;
  using corvane::testing::valtype_block_of;
  struct Case {
    const char* name;
    int32_t kind;
    bool recorded;
    bool by_header;  // corvane_free_raw(payload - 8), else corvane_deferred_free(payload)
  };
  const Case cases[] = {
      {"kind 0, free_raw", CORVANE_KIND_REGULAR, false, true},
      {"kind 0 recorded, free_raw", CORVANE_KIND_REGULAR, true, true},
      {"kind 1 recorded, deferred_free", CORVANE_KIND_SCALAR_ARRAY, true, false},
      {"kind 3, free_raw", CORVANE_KIND_REF_VALTYPE_ARRAY, false, true},
      {"kind 3 recorded, free_raw", CORVANE_KIND_REF_VALTYPE_ARRAY, true, true},
      {"kind 3, deferred_free", CORVANE_KIND_REF_VALTYPE_ARRAY, false, false},
      {"kind 3 recorded, deferred_free", CORVANE_KIND_REF_VALTYPE_ARRAY, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingAllocator alloc;
    void* obj = nullptr;
    // Worked out while the object is alive and compared after the free. block_of gives the header
    // address, and for kind 3 the block begins 8 bytes below it.
    const void* block = nullptr;
    if (c.kind == CORVANE_KIND_REF_VALTYPE_ARRAY) {
      obj = corvane::testing::make_valtype_array(2, 0, 8);
      corvane_valtype_prefix_of(obj)->elem_layout = 0xFFFFFFFFu;
      block = valtype_block_of(obj);
    } else {
      obj = c.kind == CORVANE_KIND_REGULAR ? corvane::testing::make_plain_object()
                                           : corvane::testing::make_scalar_array(3);
      block = block_of(obj);
    }
    if (c.recorded) corvane_push_root(obj);
    if (c.by_header) {
      corvane_free_raw(const_cast<void*>(block_of(obj)));
    } else {
      corvane_deferred_free(obj);
    }
    if (c.recorded) {
      EXPECT_EQ(alloc.frees(), 0u);
      // The count is 0 and only the kind, 0x08 and 0x10 remain: 0x18 for kind 0, 0x1B for kind 3.
      // The word can still be read because the block has not been freed.
      EXPECT_EQ(rc_of(obj), c.kind | 0x08 | 0x10);
      corvane_collect_cycles();
      EXPECT_EQ(alloc.frees(), 2u);  // the object and the root block
      EXPECT_TRUE(corvane::testing::collector_idle());
    } else {
      EXPECT_EQ(alloc.frees(), 1u);
    }
    // Index 0 is the object's block only if the collector frees it before the root block; the
    // ASSERT keeps an empty list from being indexed.
    ASSERT_FALSE(alloc.freed().empty());
    EXPECT_EQ(alloc.freed()[0], block);
    EXPECT_EQ(alloc.live(), 0u);
  }
}

TEST(RefcountTest, LibcPassThroughs) {
  CountingAllocator alloc;
  void* p = libc_malloc(40);
  ASSERT_NE(p, nullptr);
  // No header is added: 40 bytes asked for are 40 allocated, where corvane_malloc would take 48.
  EXPECT_EQ(alloc.size_of(p), 40u);
  libc_free(p);
  EXPECT_EQ(alloc.live(), 0u);
  alloc.fail_allocation(1);
  EXPECT_EQ(libc_malloc(8), nullptr);  // failure is passed through too
}

}  // namespace
