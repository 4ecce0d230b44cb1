/*
 * Stands in for entries of host::table with functions that record each call and then forward it to
 * the real platform, or answer it themselves. The table holds plain function pointers, so what
 * they record lives in file-level state pointers that each constructor allocates and its
 * destructor deletes. The replacement functions use that state without a null check, so it is
 * created before the table is switched and deleted after the table is restored. Restoring copies
 * host::real_table rather than the previous entries, so anything stacked on top of a double, such
 * as JunkFill, has to end first. References returned by the accessors end with the double.
 */
#include "tests/support/fake_host.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "env/console_testing.h"
#include "runtime/pool.h"

namespace corvane::testing {

namespace {

// Sizes here are the ones asked for, even where the system block is larger. A block that exists
// before the allocator is installed never enters `live`, yet its free is still counted.
struct AllocState {
  size_t allocations = 0;
  size_t frees = 0;
  size_t reallocs = 0;
  size_t fail_countdown = 0;  // 0: never fail
  void (*on_free)(const void* block) = nullptr;
  std::map<const void*, size_t> live;
  std::vector<size_t> sizes;
  std::vector<const void*> freed;
};
AllocState* alloc_state = nullptr;
size_t blocks_left = 0;  // live when their CountingAllocator ended

// Counts one allocation attempt and tells whether it is the chosen one. With a countdown of 2 the
// first call leaves 1 and passes, the second reaches 0 and fails, and from then on 0 means no
// failure, so each request fails one attempt only. A realloc of an existing block uses up an
// attempt as well.
bool should_fail() {
  if (alloc_state->fail_countdown == 0) return false;
  return --alloc_state->fail_countdown == 0;
}

// What the allocator records of a block handed out, given back or moved,
// whether it is a system block or a pool block (runtime/pool.h's watch).
void note_taken(void* block, size_t size) {
  ++alloc_state->allocations;
  alloc_state->live[block] = size;
  alloc_state->sizes.push_back(size);
}

void note_given_back(void* block) {
  // The hook runs while the block is still in `live` and its memory is not yet released, so it can
  // inspect the contents.
  if (alloc_state->on_free != nullptr) alloc_state->on_free(block);
  ++alloc_state->frees;
  alloc_state->live.erase(block);
  alloc_state->freed.push_back(block);
}

void note_moved(void* block, void* moved, size_t size) {
  ++alloc_state->reallocs;
  // The old address is erased before the new one is entered because both may be the same: a block
  // growing in place from 16 to 32 bytes would otherwise lose its record. Moves leave `sizes` and
  // `freed` alone.
  alloc_state->live.erase(block);
  alloc_state->live[moved] = size;
}

void* counting_malloc(size_t size) {
  if (should_fail()) return nullptr;
  // malloc(0) may return null, which a caller would take for a failure, so one byte is requested
  // while the record keeps size 0.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) note_taken(block, size);
  return block;
}

void counting_free(void* block) {
  if (block == nullptr) return;
  note_given_back(block);
  std::free(block);
}

void* counting_realloc(void* block, size_t size) {
  // Handed on before should_fail() is called, so that a realloc from null uses up one attempt and
  // not two.
  if (block == nullptr) return counting_malloc(size);
  if (should_fail()) return nullptr;
  // A realloc to size 0 may free the block, so at least one byte is requested. On failure the old
  // block stays valid and its record is left as it was.
  void* moved = std::realloc(block, size == 0 ? 1 : size);
  if (moved == nullptr) return nullptr;
  ++alloc_state->reallocs;
  alloc_state->live.erase(block);
  alloc_state->live[moved] = size;
  return moved;
}

// The first entry answers whether the allocation may go ahead, hence the negation. It shares the
// countdown with the malloc path, so pool and system allocations are numbered in one sequence.
const pool::Watch counting_watch = {[] { return !should_fail(); }, note_taken, note_given_back, note_moved};

// A block of this allocator has exactly the size asked for; one allocated
// before the allocator was installed answers as the real allocator does.
size_t counting_usable_size(void* block) {
  auto it = alloc_state->live.find(block);
  return it != alloc_state->live.end() ? it->second : host::real_table.usable_size(block);
}

struct RegionState {
  size_t reserved = 0;
  size_t released = 0;
  size_t populated = 0;
  size_t fail_countdown = 0;  // 0: never fail
  bool refuse = false;
  std::vector<size_t> sizes;
};
RegionState* region_state = nullptr;

void* counting_region_reserve(size_t bytes) {
  // Same one-shot countdown as should_fail(). The last error is set as well as the null result, so
  // callers that read it find an out-of-memory code; a failed reservation is not recorded.
  if (region_state->fail_countdown != 0 && --region_state->fail_countdown == 0) {
    host::SetLastError(host::kErrorNotEnoughMemory);
    return nullptr;
  }
  void* base = host::real_table.region_reserve(bytes);
  if (base != nullptr) {
    ++region_state->reserved;
    region_state->sizes.push_back(bytes);
  }
  return base;
}

int32_t counting_region_release(void* base, size_t bytes) {
  ++region_state->released;
  // Counted above, before the refusal, so released() includes refused requests. The real region is
  // left untouched and can be released later.
  if (region_state->refuse) return 0;
  return host::real_table.region_release(base, bytes);
}

int32_t counting_region_populate(void* base, size_t bytes) {
  ++region_state->populated;
  return host::real_table.region_populate(base, bytes);
}

struct CaptureState {
  std::string out, err;
  size_t out_writes = 0, err_writes = 0, err_flushes = 0;
};
CaptureState* capture_state = nullptr;

// Any stream other than stdout is filed under standard error. Bytes are appended by length, so
// embedded zeros survive, and the full count is returned as a complete write.
size_t capture_fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  const char* bytes = static_cast<const char*>(data);
  if (stream == stdout) {
    capture_state->out.append(bytes, size * count);
    ++capture_state->out_writes;
  } else {
    capture_state->err.append(bytes, size * count);
    ++capture_state->err_writes;
  }
  return count;
}

int capture_fflush(FILE* stream) {
  if (stream != stdout) ++capture_state->err_flushes;
  return 0;
}

int capture_vprintf(const char* format, va_list args) {
  va_list copy;
  // Formatting runs twice, first to measure and then to write, and a va_list cannot be reused
  // after the first pass. For "%d" with 42 the measure is 2, the buffer gets 3 bytes for the
  // terminator, and the resize drops it again. This text joins `out` without adding to out_writes.
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return n;
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  capture_state->out += text;
  return n;
}

// The arrays are indexed by slot_of(): 0 for standard output, 1 for standard error.
struct ConsoleState {
  bool console[2] = {true, true};
  bool unavailable[2] = {false, false};
  size_t fail_after = SIZE_MAX;
  bool zero_written = false;
  size_t handle_queries = 0, mode_queries = 0;
  std::vector<FakeConsole::Write> writes;
};
ConsoleState* console_state = nullptr;

int slot_of(int32_t which) { return which == host::kStdErrorHandle ? 1 : 0; }
// Fake handles: 0x100 for standard output, 0x200 for standard error.
void* handle_for(int slot) { return reinterpret_cast<void*>(static_cast<intptr_t>(0x100 << slot)); }
int32_t which_of(void* handle) {
  return handle == handle_for(1) ? host::kStdErrorHandle : host::kStdOutputHandle;
}

void* fake_get_std_handle(int32_t which) {
  ++console_state->handle_queries;
  int slot = slot_of(which);
  return console_state->unavailable[slot] ? host::kInvalidHandle : handle_for(slot);
}

int32_t fake_get_console_mode(void* handle, uint32_t* mode) {
  ++console_state->mode_queries;
  if (mode != nullptr) *mode = 0;
  return console_state->console[slot_of(which_of(handle))] ? 1 : 0;
}

int32_t fake_write_console(void* handle, const uint16_t* units, uint32_t count, uint32_t* written) {
  // Compares with the writes recorded so far, and a failed call records nothing, so once the limit
  // is reached every later call fails too. With a limit of 1 the first write sees 0 and passes,
  // the second sees 1 and fails.
  if (console_state->writes.size() >= console_state->fail_after) return 0;
  console_state->writes.push_back(
      {which_of(handle), std::u16string(reinterpret_cast<const char16_t*>(units), count)});
  // The units were recorded above even when 0 is reported here.
  if (written != nullptr) *written = console_state->zero_written ? 0 : count;
  return 1;
}

}  // namespace

CountingAllocator::CountingAllocator() {
  alloc_state = new AllocState();
  host::table.malloc = counting_malloc;
  host::table.free = counting_free;
  host::table.realloc = counting_realloc;
  host::table.usable_size = counting_usable_size;
  pool::watch = &counting_watch;
}
CountingAllocator::~CountingAllocator() {
  // Taken before the state is deleted, and added up so that several allocators in one test all
  // contribute.
  blocks_left += alloc_state->live.size();
  pool::watch = nullptr;
  host::table.malloc = host::real_table.malloc;
  host::table.free = host::real_table.free;
  host::table.realloc = host::real_table.realloc;
  host::table.usable_size = host::real_table.usable_size;
  delete alloc_state;
  alloc_state = nullptr;
}
size_t CountingAllocator::allocations() const { return alloc_state->allocations; }
size_t CountingAllocator::frees() const { return alloc_state->frees; }
size_t CountingAllocator::reallocs() const { return alloc_state->reallocs; }
size_t CountingAllocator::live() const { return alloc_state->live.size(); }
bool CountingAllocator::is_live(const void* block) const { return alloc_state->live.count(block) != 0; }
// A live block of size 0 also answers 0; is_live() tells the two apart.
size_t CountingAllocator::size_of(const void* block) const {
  auto it = alloc_state->live.find(block);
  return it == alloc_state->live.end() ? 0 : it->second;
}
const std::vector<size_t>& CountingAllocator::sizes() const { return alloc_state->sizes; }
const std::vector<const void*>& CountingAllocator::freed() const { return alloc_state->freed; }
void CountingAllocator::fail_allocation(size_t k) { alloc_state->fail_countdown = k; }
void CountingAllocator::on_free(void (*hook)(const void* block)) { alloc_state->on_free = hook; }
// Leaves `live`, the hook and a pending failure in place. Blocks taken earlier are still tracked,
// so frees() may exceed allocations() after a reset.
void CountingAllocator::reset_counts() {
  alloc_state->allocations = 0;
  alloc_state->frees = 0;
  alloc_state->reallocs = 0;
  alloc_state->sizes.clear();
  alloc_state->freed.clear();
}

RegionCounter::RegionCounter() {
  region_state = new RegionState();
  host::table.region_reserve = counting_region_reserve;
  host::table.region_release = counting_region_release;
  host::table.region_populate = counting_region_populate;
}
RegionCounter::~RegionCounter() {
  host::table.region_reserve = host::real_table.region_reserve;
  host::table.region_release = host::real_table.region_release;
  host::table.region_populate = host::real_table.region_populate;
  delete region_state;
  region_state = nullptr;
}
size_t RegionCounter::reserved() const { return region_state->reserved; }
size_t RegionCounter::released() const { return region_state->released; }
size_t RegionCounter::populated() const { return region_state->populated; }
const std::vector<size_t>& RegionCounter::sizes() const { return region_state->sizes; }
void RegionCounter::fail_reserve(size_t k) { region_state->fail_countdown = k; }
void RegionCounter::refuse_releases(bool refuse) { region_state->refuse = refuse; }

StreamCapture::StreamCapture() {
  capture_state = new CaptureState();
  host::table.fwrite = capture_fwrite;
  host::table.fflush = capture_fflush;
  host::table.vprintf = capture_vprintf;
}
StreamCapture::~StreamCapture() {
  host::table.fwrite = host::real_table.fwrite;
  host::table.fflush = host::real_table.fflush;
  host::table.vprintf = host::real_table.vprintf;
  delete capture_state;
  capture_state = nullptr;
}
std::string StreamCapture::out() const { return capture_state->out; }
std::string StreamCapture::err() const { return capture_state->err; }
size_t StreamCapture::out_writes() const { return capture_state->out_writes; }
size_t StreamCapture::err_writes() const { return capture_state->err_writes; }
size_t StreamCapture::err_flushes() const { return capture_state->err_flushes; }
void StreamCapture::clear() { *capture_state = CaptureState(); }

FakeConsole::FakeConsole() {
  console_state = new ConsoleState();
  host::table.GetStdHandle = fake_get_std_handle;
  host::table.GetConsoleMode = fake_get_console_mode;
  host::table.WriteConsoleW = fake_write_console;
  // Handles cached before the switch would bypass the fakes, so the cache is dropped once the new
  // entries are in place.
  reset_console_cache();
}
FakeConsole::~FakeConsole() {
  host::table.GetStdHandle = host::real_table.GetStdHandle;
  host::table.GetConsoleMode = host::real_table.GetConsoleMode;
  host::table.WriteConsoleW = host::real_table.WriteConsoleW;
  // Done after the real entries are back, otherwise a cached fake handle such as 0x100 could reach
  // the real console functions.
  reset_console_cache();
  delete console_state;
  console_state = nullptr;
}
void FakeConsole::set_console(int32_t which, bool is_console) {
  console_state->console[slot_of(which)] = is_console;
}
// A handle that println or eprintln has already cached is not queried again, so a change made
// after printing needs reset_console_cache() to show.
void FakeConsole::set_unavailable(int32_t which, bool unavailable) {
  console_state->unavailable[slot_of(which)] = unavailable;
}
void FakeConsole::fail_write_after(size_t n) { console_state->fail_after = n; }
void FakeConsole::report_zero_written(bool zero) { console_state->zero_written = zero; }
size_t FakeConsole::handle_queries() const { return console_state->handle_queries; }
size_t FakeConsole::mode_queries() const { return console_state->mode_queries; }
const std::vector<FakeConsole::Write>& FakeConsole::writes() const { return console_state->writes; }

void reset_console_cache() { corvane::reset_console_cache_for_testing(); }

// Reading also clears the sum, so leaks of one test are not reported again for the next.
size_t take_blocks_left() {
  const size_t n = blocks_left;
  blocks_left = 0;
  return n;
}

}  // namespace corvane::testing
