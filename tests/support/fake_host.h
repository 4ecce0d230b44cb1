// Test doubles for the platform layer. Each double swaps a few entries of
// host::table for the lifetime of the object and restores them afterwards;
// the state behind them is process-wide, so at most one of each kind is alive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "host/host.h"

namespace corvane::testing {

// Counts blocks, remembers their sizes and the order of frees, and can make
// the k-th allocation from now fail. System blocks are real malloc blocks;
// in pool mode the pool's blocks are counted the same way (through the
// pool's watch), with the size each was asked for, and a failure injected
// here fails a pool allocation too.
class CountingAllocator {
 public:
  CountingAllocator();
  ~CountingAllocator();
  CountingAllocator(const CountingAllocator&) = delete;
  CountingAllocator& operator=(const CountingAllocator&) = delete;

  size_t allocations() const;  // successful malloc calls (and realloc from null)
  size_t frees() const;        // free calls with a non-null block
  size_t reallocs() const;     // successful realloc calls on a block
  size_t live() const;         // blocks allocated and not yet freed
  bool is_live(const void* block) const;
  size_t size_of(const void* block) const;        // 0 when not live; usable_size answers the same
  const std::vector<size_t>& sizes() const;       // every allocation's size, in order
  const std::vector<const void*>& freed() const;  // every freed block, in order
  void fail_allocation(size_t k);                 // the k-th allocation from now (1-based) returns null
  void on_free(void (*hook)(const void* block));  // called before each free is counted (null: none)
  void reset_counts();
};

// Blocks that were still live when a CountingAllocator ended, summed over
// the allocators ended since the last call; the test main checks it after
// every test.
size_t take_blocks_left();

// Counts the regions the platform layer reserves and releases (the pool's
// memory) and can make the k-th reservation from now fail.
class RegionCounter {
 public:
  RegionCounter();
  ~RegionCounter();
  RegionCounter(const RegionCounter&) = delete;
  RegionCounter& operator=(const RegionCounter&) = delete;

  size_t reserved() const;                   // successful reservations
  size_t released() const;                   // releases
  size_t populated() const;                  // regions asked to be populated
  const std::vector<size_t>& sizes() const;  // every reservation's size, in order
  void fail_reserve(size_t k);               // the k-th reservation from now (1-based) fails
  // While set, a release is refused as the system may refuse one: the
  // region stays reserved (and is counted as a release asked for).
  void refuse_releases(bool refuse);
};

// Captures what goes through fwrite/fflush/vprintf into stdout and stderr.
class StreamCapture {
 public:
  StreamCapture();
  ~StreamCapture();
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  std::string out() const;    // bytes written to the standard output stream
  std::string err() const;    // bytes written to the standard error stream
  size_t out_writes() const;  // fwrite calls on standard output
  size_t err_writes() const;
  size_t err_flushes() const;
  void clear();
};

// A console for both standard handles. Each handle can be a console or not,
// or be unavailable (GetStdHandle answers INVALID_HANDLE_VALUE).
class FakeConsole {
 public:
  FakeConsole();
  ~FakeConsole();
  FakeConsole(const FakeConsole&) = delete;
  FakeConsole& operator=(const FakeConsole&) = delete;

  void set_console(int32_t which, bool is_console);
  void set_unavailable(int32_t which, bool unavailable);
  void fail_write_after(size_t n);      // the (n+1)-th WriteConsoleW fails
  void report_zero_written(bool zero);  // WriteConsoleW succeeds but reports 0
  size_t handle_queries() const;
  size_t mode_queries() const;
  // Each WriteConsoleW call's units, in order, with the handle it went to.
  struct Write {
    int32_t which;
    std::u16string units;
  };
  const std::vector<Write>& writes() const;
};

// Forgets the cached standard handles of println/eprintln, so the next call
// asks the platform layer again.
void reset_console_cache();

}  // namespace corvane::testing
