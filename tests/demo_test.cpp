// The demo's main module: its output, its ownership balance, fib, the
// Array[Int] record and the buffer take-over.
#include <gtest/gtest.h>

#include <string>

#include "core.h"
#include "corvane.h"
#include "tests/support/fake_host.h"
#include "tests/support/graph_objects.h"

using corvane::testing::block_of;
using corvane::testing::count;
using corvane::testing::CountingAllocator;
using corvane::testing::FakeConsole;
using corvane::testing::rc_bits;
using corvane::testing::set_count;
using corvane::testing::StreamCapture;
using corvane::testing::was_freed;
namespace host = corvane::host;

namespace {

// The sum line follows from fib(20) + ... + fib(29) = fib(31) - fib(21) = 1346269 - 10946 =
// 1335323. The text is UTF-8, and the last line keeps a space before its newline.
const char kExpectedOutput[] =
    "Hello from Corvane \xE2\x80\x94 \xE8\xBF\x99\xE4\xBB\xBD exe \xE6\x98\xAF\xE5\x9C\xA8 Linux "
    "\xE4\xB8\x8A\xE4\xBA\xA4\xE5\x8F\x89\xE7\xBC\x96\xE8\xAF\x91\xE7\x9A\x84\xEF\xBC\x81\n"
    "fib(20..29) \xE4\xB9\x8B\xE5\x92\x8C = 1335323\n"
    "fib(35) = 9227465\n"
    "doubled = 2 4 6 8 10 \n";

class Demo : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so corvane_init is called repeatedly when the tests
  // share a process.
  void SetUp() override { corvane_init(); }
};

TEST_F(Demo, PrintsTheFourLinesAndFreesEverythingItAllocates) {
  CountingAllocator alloc;
  StreamCapture capture;
  FakeConsole console;
  // With standard output not a console, the lines arrive as bytes in the stream capture instead of
  // as UTF-16 console writes.
  console.set_console(host::kStdOutputHandle, false);
  corvane_main();
  EXPECT_EQ(capture.out(), kExpectedOutput);
  // The four lines take 69 + 29 + 18 + 22 bytes, newlines included.
  EXPECT_EQ(capture.out().size(), 138u);
  EXPECT_EQ(capture.out_writes(), 4u) << "each line with its newline in one write";
  EXPECT_EQ(capture.err(), "");
  EXPECT_EQ(alloc.allocations(), 24u);
  EXPECT_EQ(alloc.frees(), 24u);
}

TEST_F(Demo, OnAConsoleEachLineAndItsNewlineAreSeparateWrites) {
  CountingAllocator alloc;
  FakeConsole console;
  corvane_main();
  const std::u16string lines[] = {
      u"Hello from Corvane \u2014 \u8FD9\u4EFD exe \u662F\u5728 Linux "
      u"\u4E0A\u4EA4\u53C9\u7F16\u8BD1\u7684\uFF01",
      u"fib(20..29) \u4E4B\u548C = 1335323", u"fib(35) = 9227465", u"doubled = 2 4 6 8 10 "};
  ASSERT_EQ(console.writes().size(), 8u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(console.writes()[2 * i].which, host::kStdOutputHandle);
    EXPECT_EQ(console.writes()[2 * i].units, lines[i]);
    EXPECT_EQ(console.writes()[2 * i + 1].units, u"\n");
  }
  EXPECT_EQ(lines[0].size(), 44u);
}

TEST(Fib, Values) {
  // Inputs below 2 come back unchanged, negative ones included, so INT32_MIN must not reach a
  // subtraction that would overflow.
  struct Case {
    int32_t n, fib;
  } cases[] = {{0, 0},   {1, 1},     {2, 1},       {-3, -3},     {INT32_MIN, INT32_MIN},
               {10, 55}, {20, 6765}, {29, 514229}, {35, 9227465}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(_Q0FP48username5hello3cmd4main3fib(c.n), c.fib);
  }
}

TEST_F(Demo, UnsafeMakeUninitBuildsALayoutRecordOverANewBuffer) {
  CountingAllocator alloc;
  hello_array_int* r = _Q0MPC15array5Array20unsafe__make__uninitGiE(3);
  ASSERT_EQ(alloc.allocations(), 2u);
  // 8 bytes of header plus a 16-byte record; the buffer below is 8 + 3 * 4 = 20.
  EXPECT_EQ(alloc.size_of(block_of(r)), 24u);
  EXPECT_EQ(alloc.size_of(block_of(r->buffer)), 20u);
  // The count starts at bit 5, so 0x20 is a count of 1 with all kind and status bits clear.
  EXPECT_EQ(rc_bits(r), 0x20u);
  // Top bits 01 mark a layout entry; the offset bits are zero, so the entry sits at the start of
  // the table.
  EXPECT_EQ(corvane_header_of(r)->meta, 0x40000000u);
  EXPECT_EQ(r->length, 3);
  EXPECT_EQ(corvane_header_of(r->buffer)->meta, 3u);
  corvane_decref(r);  // destruction follows the layout entry into the buffer
}

TEST_F(Demo, UnsafeMakeUninitOfZeroUsesTheStaticEmptyBuffer) {
  CountingAllocator alloc;
  hello_array_int* r = _Q0MPC15array5Array20unsafe__make__uninitGiE(0);
  // Only the record is allocated, since the empty buffer is shared static storage.
  EXPECT_EQ(alloc.allocations(), 1u);
  EXPECT_EQ(r->buffer, corvane_empty_int32_array);
  EXPECT_EQ(r->length, 0);
  EXPECT_EQ(count(r), 1);
  corvane_decref(r);
  // The upper bits hold count -1, which marks a static object; dropping the record must leave it
  // unchanged.
  EXPECT_EQ(rc_bits(corvane_empty_int32_array), 0xFFFFFFE1u);
}

TEST_F(Demo, TakeOverOfASharedRecordKeepsItForItsOtherOwners) {
  CountingAllocator alloc;
  hello_array_int* r = _Q0MPC15array5Array20unsafe__make__uninitGiE(2);
  // Sets bits below the count without recording the object anywhere, to show that lowering the
  // count preserves them.
  corvane_header_of(r)->rc |= CORVANE_RC_IN_ROOT | (CORVANE_STATUS_PENDING << CORVANE_RC_STATUS_SHIFT);
  set_count(r, 2);
  int32_t len = -1;
  int32_t* buffer = hello_array_int_take_buffer(r, &len);
  EXPECT_EQ(buffer, r->buffer);
  EXPECT_EQ(len, 2);
  EXPECT_EQ(count(r), 1);
  EXPECT_EQ(rc_bits(r) & CORVANE_RC_LOW_MASK,
            CORVANE_RC_IN_ROOT | (CORVANE_STATUS_PENDING << CORVANE_RC_STATUS_SHIFT));
  // One reference belongs to the surviving record, the other to the caller.
  EXPECT_EQ(count(buffer), 2);
  EXPECT_EQ(alloc.frees(), 0u);
  // The record was never really pushed as a root. With the in-root bit left set, the last decref
  // would release it but leave its block for a collection.
  corvane_header_of(r)->rc &= ~CORVANE_RC_LOW_MASK;
  corvane_decref(buffer);
  corvane_decref(r);
}

TEST_F(Demo, TakeOverOfTheOnlyReferenceFreesTheRecordButNotTheBuffer) {
  CountingAllocator alloc;
  hello_array_int* r = _Q0MPC15array5Array20unsafe__make__uninitGiE(2);
  int32_t len = -1;
  int32_t* buffer = hello_array_int_take_buffer(r, &len);
  EXPECT_EQ(len, 2);
  // From here r dangles, so only its address may be used. Its reference to the buffer passed to
  // the caller, which is why that count stays 1.
  EXPECT_TRUE(was_freed(alloc, r));
  EXPECT_EQ(alloc.frees(), 1u);
  EXPECT_EQ(count(buffer), 1);
  corvane_decref(buffer);
}

TEST_F(Demo, TakeOverOfAStaticRecordChangesNothing) {
  CountingAllocator alloc;
  // The header must lie directly before the record, because the runtime finds it from the record's
  // address.
  alignas(8) static struct {
    corvane_header h;
    hello_array_int record;
  } static_record;
  static_record.h = {CORVANE_STATIC_RC(CORVANE_KIND_REGULAR), 0x40000000u};
  static_record.record = {static_cast<int32_t*>(corvane_empty_int32_array), 0, 0};
  int32_t len = -1;
  int32_t* buffer = hello_array_int_take_buffer(&static_record.record, &len);
  EXPECT_EQ(buffer, corvane_empty_int32_array);
  EXPECT_EQ(len, 0);
  // Count -1 with kind bits 0, exactly as initialized: a static record gives up no reference.
  EXPECT_EQ(static_cast<uint32_t>(static_record.h.rc), 0xFFFFFFE0u);
  EXPECT_EQ(rc_bits(corvane_empty_int32_array), 0xFFFFFFE1u);
  EXPECT_EQ(alloc.frees(), 0u);
}

}  // namespace
