// The TinyCC backtrace callback: line format, the at/by level, the end of a
// trace, the 511-byte line limit and one write plus one flush per line.
// corvane_print_backtrace: the first frame is the caller, the frame bound,
// and no trace inside a trace (tests/e2e/backtrace.sh checks what each
// compiler's build shows).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "corvane.h"
#include "tests/support/fake_host.h"

using corvane::testing::CountingAllocator;
using corvane::testing::StreamCapture;

namespace {

// The callback keeps its place in the trace between calls, so the order of frame() calls in a test
// matters. The result is 1 while the trace goes on and 0 at its end. With the defaults, a call is
// a plain frame with no message and address 0; pc is a number here so that a test can pick any
// address.
int frame(const char* file, int line, const char* func, const char* msg = nullptr, uintptr_t pc = 0) {
  return corvane_tcc_backtrace(nullptr, reinterpret_cast<void*>(pc), file, line, func, msg);
}

// A message resets the level; with a null func it prints only the message.
void start_trace(StreamCapture& capture) {
  // Frames counted by an earlier test or table row would otherwise still be there, and the next
  // frame would read "by" instead of "at".
  EXPECT_EQ(frame(nullptr, 0, nullptr, "trace"), 1);
  // Drops "trace\n", so expectations start with the first frame line.
  capture.clear();
}

TEST(Backtrace, MessageThenAtLine) {
  StreamCapture capture;
  CountingAllocator alloc;
  // Message and frame come in one call: the message is printed first and resets the level, so this
  // very frame is already "at".
  EXPECT_EQ(frame("demo", 12, "_Q0FP48username5hello3cmd4main3fib", "boom"), 1);
  EXPECT_EQ(capture.err(), "boom\ndemo:12 at @username/hello/cmd/main.fib\n");
  EXPECT_EQ(capture.out(), "");
  EXPECT_EQ(alloc.live(), 0u);  // the readable name was released
}

TEST(Backtrace, EachPieceIsOneWriteAndOneFlush) {
  StreamCapture capture;
  // The null func suppresses the location line although file and line are given, so both writes
  // counted below belong to the message.
  frame("demo", 1, nullptr, "boom");
  EXPECT_EQ(capture.err_writes(), 2u);  // the message, then its newline
  EXPECT_EQ(capture.err_flushes(), 2u);
  capture.clear();
  // Empty text costs no write of its own; only the newline goes out, hence one write instead of
  // two.
  frame(nullptr, 0, nullptr, "");
  EXPECT_EQ(capture.err(), "\n");
  EXPECT_EQ(capture.err_writes(), 1u);
  capture.clear();
  // Neither call above counted a frame, as func was null in both, so f is still the first and gets
  // "at". Unlike a message, a frame line goes out together with its newline in one write.
  frame("demo", 1, "f");
  frame("demo", 2, "g");
  EXPECT_EQ(capture.err(), "demo:1 at f\ndemo:2 by g\n");
  EXPECT_EQ(capture.err_writes(), 2u);
  EXPECT_EQ(capture.err_flushes(), 2u);
}

TEST(Backtrace, NullFuncIsSkippedWithoutCounting) {
  StreamCapture capture;
  EXPECT_EQ(frame("demo", 1, nullptr, "boom"), 1);
  EXPECT_EQ(capture.err(), "boom\n");
  // Had the null frames counted, demo:3 would read "by". They print nothing and return 1, so f
  // stays first and g second.
  EXPECT_EQ(frame("demo", 2, nullptr), 1);
  EXPECT_EQ(frame("demo", 3, "f"), 1);
  EXPECT_EQ(frame("demo", 4, nullptr), 1);
  EXPECT_EQ(frame("demo", 5, "g"), 1);
  EXPECT_EQ(capture.err(), "boom\ndemo:3 at f\ndemo:5 by g\n");
}

TEST(Backtrace, MainEndsTheTraceButDollarMainDoesNot) {
  StreamCapture capture;
  start_trace(capture);
  EXPECT_EQ(frame("demo", 1, "$main"), 1);
  // The line for main is printed before 0 is returned. With no file, the location is the address,
  // padded to 16 hex digits.
  EXPECT_EQ(frame(nullptr, 0, "main", nullptr, 0xabc), 0);
  EXPECT_EQ(capture.err(), "demo:1 at $main\n0x0000000000000abc by main\n");
}

TEST(Backtrace, SixtyFourthFrameEndsTheTrace) {
  StreamCapture capture;
  start_trace(capture);
  // Frames 0 to 62 make 63 that return 1; the first is "at", the others "by". ASSERT stops at the
  // first wrong result, and i names the frame.
  for (int i = 0; i < 63; ++i) ASSERT_EQ(frame("demo", i, "f"), 1) << i;
  capture.clear();
  // Returning 0 does not suppress the line: the 64th frame is still printed.
  EXPECT_EQ(frame("demo", 63, "f"), 0);
  EXPECT_EQ(capture.err(), "demo:63 by f\n");
  // A trace that goes on without a message keeps counting: still printed, still 0.
  EXPECT_EQ(frame("demo", 64, "f"), 0);
  EXPECT_EQ(capture.err(), "demo:63 by f\ndemo:64 by f\n");
  // A message starts afresh.
  EXPECT_EQ(frame("demo", 1, "f", "again"), 1);
  EXPECT_EQ(capture.err(), "demo:63 by f\ndemo:64 by f\nagain\ndemo:1 at f\n");
}

TEST(Backtrace, Locations) {
  struct Case {
    const char* name;
    const char* file;
    int line;
    uintptr_t pc;
    const char* location;
  };
  // A non-null file, even an empty one, selects file:line, with "?" for any negative line; pc is
  // then ignored. A null file selects the address, and line is ignored, as the 99 shows. The two
  // widest addresses need a 64-bit uintptr_t.
  const Case cases[] = {
      {"line", "demo", 12, 0, "demo:12"},
      {"line 0", "demo", 0, 0, "demo:0"},
      {"line 1", "demo", 1, 0, "demo:1"},
      {"negative line", "demo", -1, 0, "demo:?"},
      {"most negative line", "demo", INT_MIN, 0, "demo:?"},
      {"largest line", "demo", 2147483647, 0, "demo:2147483647"},
      {"round line", "demo", 1000000000, 0, "demo:1000000000"},
      {"empty file name", "", 7, 0, ":7"},
      {"file wins over pc", "demo", 3, 0xabc, "demo:3"},
      {"address", nullptr, 99, 0xabc, "0x0000000000000abc"},
      {"address 0", nullptr, 0, 0, "0x0000000000000000"},
      {"address, all digits", nullptr, 0, static_cast<uintptr_t>(0xfedcba9876543210ull),
       "0xfedcba9876543210"},
      {"address, top bit", nullptr, 0, static_cast<uintptr_t>(0x8000000000000001ull), "0x8000000000000001"},
  };
  StreamCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a fresh trace, since the expected text always says "at".
    start_trace(capture);
    frame(c.file, c.line, "f", nullptr, c.pc);
    EXPECT_EQ(capture.err(), std::string(c.location) + " at f\n");
  }
}

TEST(Backtrace, Names) {
  struct Case {
    const char* name;
    const char* func;
    const char* shown;
  };
  // A name that cannot be decoded is shown exactly as given, with its dollar. A suffix starting
  // with a dot is dropped, but one stray letter after a complete name makes the whole name
  // undecodable.
  const Case cases[] = {
      {"not mangled", "printf", "printf"},
      {"mangled", "_Q0FPB7printlnGsE", "@corvanelang/core/builtin.println[String]"},
      {"dollar, mangled", "$_Q0FPB7printlnGsE", "@corvanelang/core/builtin.println[String]"},
      {"dollar, not decodable", "$_Q0FPB9foo", "$_Q0FPB9foo"},
      {"with suffix", "_Q0FPB7printlnGsE.cold", "@corvanelang/core/builtin.println[String]"},
      {"trailing garbage", "_Q0FPB7printlnGsEx", "_Q0FPB7printlnGsEx"},
      {"empty", "", ""},
  };
  StreamCapture capture;
  CountingAllocator alloc;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_trace(capture);
    frame("demo", 1, c.func);
    EXPECT_EQ(capture.err(), std::string("demo:1 at ") + c.shown + "\n");
    // Holds for rows that fall back to the raw name as well as for decoded ones.
    EXPECT_EQ(alloc.live(), 0u);
  }
}

// Lines hold at most 511 bytes; a cut line loses its newline.
TEST(Backtrace, LinesAreCutAt511Bytes) {
  struct Case {
    const char* name;
    size_t file_len;
    std::string func;
    // What survives at the end of the line. With 503 bytes of file, ":1 at " brings it to 509,
    // leaving room for two letters of "xyz". An empty tail matches anything, so those rows rest on
    // the comparison with the full line.
    std::string expected_tail;
  };
  // "<file>:1 at x\n" is file_len + 8 bytes.
  const Case cases[] = {
      {"fits exactly", 503, "x", ":1 at x\n"},      {"newline dropped", 504, "x", ":1 at x"},
      {"name cut", 503, "xyz", ":1 at xy"},         {"file alone fills it", 600, "x", ""},
      {"long name", 4, std::string(1000, 'n'), ""},
  };
  StreamCapture capture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_trace(capture);
    std::string file(c.file_len, 'f');
    frame(file.c_str(), 1, c.func.c_str());
    std::string err = capture.err();
    std::string full = file + ":1 at " + c.func + "\n";
    // substr also accepts a shorter line, so the same check covers cut and uncut rows.
    EXPECT_EQ(err, full.substr(0, 511));
    EXPECT_EQ(err.size(), std::min<size_t>(full.size(), 511));
    EXPECT_TRUE(err.ends_with(c.expected_tail));
    EXPECT_EQ(capture.err_writes(), 1u);
    EXPECT_EQ(capture.err_flushes(), 1u);
  }
}

TEST(Backtrace, MessagesAreNeverCut) {
  StreamCapture capture;
  std::string msg(5000, 'm');
  // The 511-byte limit applies to frame lines only; a message ten times that long comes out whole,
  // newline included.
  frame(nullptr, 0, nullptr, msg.c_str());
  EXPECT_EQ(capture.err(), msg + "\n");
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each call is followed by a store, so that it is never a tail call and
// every function keeps its frame.
volatile int trace_sink = 0;

__attribute__((noinline)) void print_trace_from_here() {
  corvane_print_backtrace();
  trace_sink = trace_sink + 1;
}

__attribute__((noinline)) void recurse_then_print(int depth) {
  if (depth == 0) {
    corvane_print_backtrace();
  } else {
    recurse_then_print(depth - 1);
  }
  trace_sink = trace_sink + 1;
}

TEST(PrintBacktrace, StartsAtTheCallerWithAtThenBy) {
  StreamCapture capture;
  print_trace_from_here();
  std::vector<std::string> lines = lines_of(capture.err());
  ASSERT_GE(lines.size(), 2u) << capture.err();
  EXPECT_EQ(capture.err_writes(), lines.size());
  EXPECT_NE(lines[0].find(" at "), std::string::npos) << lines[0];
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i].find(" by "), std::string::npos) << lines[i];
  EXPECT_EQ(capture.err().find("corvane_print_backtrace"), std::string::npos) << capture.err();
#if !defined(_WIN32)
  // The test program keeps its full symbol table and, in the debug build,
  // its lines: the first frame is this file's function.
  EXPECT_NE(lines[0].find("print_trace_from_here"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("StartsAtTheCallerWithAtThenBy"), std::string::npos) << lines[1];
#endif
}

// A function with a 264-byte symbol, as a generic instance may have: the
// package "acme", the name 250 letters a.
#define CORVANE_TEST_A10 "aaaaaaaaaa"
#define CORVANE_TEST_A50 CORVANE_TEST_A10 CORVANE_TEST_A10 CORVANE_TEST_A10 CORVANE_TEST_A10 CORVANE_TEST_A10
extern "C" __attribute__((noinline)) void long_named_frame() __asm__(
    "_Q0FP14acme250" CORVANE_TEST_A50 CORVANE_TEST_A50 CORVANE_TEST_A50 CORVANE_TEST_A50 CORVANE_TEST_A50);
void long_named_frame() {
  corvane_print_backtrace();
  trace_sink = trace_sink + 1;
}

TEST(PrintBacktrace, ALongSymbolIsShownReadable) {
  StreamCapture capture;
  long_named_frame();
  std::vector<std::string> lines = lines_of(capture.err());
  ASSERT_GE(lines.size(), 2u) << capture.err();
#if !defined(_WIN32)
  EXPECT_NE(lines[0].find(" at @acme." + std::string(250, 'a')), std::string::npos) << lines[0];
#endif
}

TEST(PrintBacktrace, SixtyFourFramesAtMost) {
  StreamCapture capture;
  recurse_then_print(100);
  std::vector<std::string> lines = lines_of(capture.err());
  EXPECT_EQ(lines.size(), 64u);
  for (const std::string& line : lines) EXPECT_LE(line.size(), 510u);
}

// A write that starts a second trace while the first one prints, once.
size_t (*captured_fwrite)(const void*, size_t, size_t, FILE*) = nullptr;
int write_depth = 0;
int deepest_write = 0;
bool nested_started = false;

size_t fwrite_starting_a_trace(const void* data, size_t size, size_t count, FILE* stream) {
  ++write_depth;
  if (write_depth > deepest_write) deepest_write = write_depth;
  if (!nested_started) {
    nested_started = true;
    corvane_print_backtrace();
  }
  size_t written = captured_fwrite(data, size, count, stream);
  --write_depth;
  return written;
}

TEST(PrintBacktrace, NoTraceInsideATrace) {
  StreamCapture capture;
  print_trace_from_here();
  size_t one_trace = lines_of(capture.err()).size();
  capture.clear();
  nested_started = false;
  deepest_write = 0;
  captured_fwrite = corvane::host::table.fwrite;
  corvane::host::table.fwrite = fwrite_starting_a_trace;
  print_trace_from_here();
  corvane::host::table.fwrite = captured_fwrite;
  EXPECT_TRUE(nested_started);
  EXPECT_EQ(deepest_write, 1);
  EXPECT_EQ(lines_of(capture.err()).size(), one_trace);
  // The guard is lifted when the trace ends.
  capture.clear();
  print_trace_from_here();
  EXPECT_EQ(lines_of(capture.err()).size(), one_trace);
}

}  // namespace
