#include "tools/corvane-filt/stream_filter.h"

#include <cstring>

#include "backtrace/demangle.h"
#include "host/host.h"
#include "tools/corvane-filt/platform_io.h"

namespace corvane::filt {
namespace {

constexpr size_t kReadSize = 64 * 1024;
constexpr size_t kOutSize = 64 * 1024;

// Input window. Bytes [0, fill) are held; [0, emit) are already copied to the
// output (or replaced); `scan` is where the search for the next "_" resumes.
// Between reads, only an unfinished candidate is kept (at most
// kMaxTextName + 1 bytes), so a read always finds kReadSize bytes free.
//
//   0        emit            scan           fill
//   | copied | pending, plain | not yet seen |  free ... |
char in_buf[kMaxTextName + 1 + kReadSize];
size_t fill = 0, emit = 0, scan = 0;
int before = -1;  // the byte before in_buf[0]; -1 at the start of input
// No line end (newline or NUL) lies in [candidate start, clean_to); when
// clean_to is below the search limit, in_buf[clean_to] is one.
size_t clean_to = 0;
bool at_eof = false;

char out_buf[kOutSize];
size_t out_len = 0;
bool write_failed = false;

void flush_output() {
  if (out_len != 0 && !write_failed) write_failed = !write_output(out_buf, out_len);
  out_len = 0;
}

void put(const char* bytes, size_t n) {
  if (n > kOutSize - out_len) {
    flush_output();
    if (n >= kOutSize) {
      if (!write_failed) write_failed = !write_output(bytes, n);
      return;
    }
  }
  std::memcpy(out_buf + out_len, bytes, n);
  out_len += n;
}

bool is_alnum_or_underscore(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
// Bytes that glue onto a name from the left: "x_Q0..." or "a$_Q0..." is part
// of some other word.
bool joins_before(int c) { return c >= 0 && (is_alnum_or_underscore(c) || c == '$' || c >= 0x80); }
// Bytes that glue onto a name from the right: "_Q0FPB3foox" is another word.
// "$", "@" and "." do not: the demangler accepts them after a name.
bool joins_after(int c) { return c >= 0 && (is_alnum_or_underscore(c) || c >= 0x80); }

int byte_at(size_t i) { return static_cast<unsigned char>(in_buf[i]); }
int byte_before(size_t i) { return i == 0 ? before : byte_at(i - 1); }

enum class Step { kNext, kNeedInput };

// Looks at the "_" at index j. Either decides (replacing a name, or moving on)
// or asks for more input, with *keep set to the first byte still needed.
Step examine(size_t j, size_t* keep) {
  size_t start = j > emit && byte_at(j - 1) == '$' ? j - 1 : j;
  *keep = start;
  scan = j + 1;
  // "_Q0"
  if (j + 1 < fill && byte_at(j + 1) != 'Q') return Step::kNext;
  if (j + 2 < fill && byte_at(j + 2) != '0') return Step::kNext;
  if (j + 3 > fill) return at_eof ? Step::kNext : Step::kNeedInput;
  if (joins_before(byte_before(start))) return Step::kNext;

  // The name must lie within its line and kMaxTextName bytes; one byte more
  // is looked at to see where the word ends. The search for the line's end
  // resumes where the last one stopped, so a long line full of candidates
  // is still read once.
  size_t avail = fill - start;
  size_t limit = start + (avail < kMaxTextName + 1 ? avail : kMaxTextName + 1);
  if (clean_to < start) clean_to = start;
  while (clean_to < limit && in_buf[clean_to] != '\n' && in_buf[clean_to] != 0) ++clean_to;
  size_t line_len = (clean_to < limit ? clean_to : limit) - start;
  if (line_len == avail && avail <= kMaxTextName && !at_eof) return Step::kNeedInput;
  size_t text_len = line_len < kMaxTextName ? line_len : kMaxTextName;

  size_t consumed = 0;
  char* readable = cvn_demangle_prefix(in_buf + start, text_len, &consumed);
  if (readable == nullptr) return Step::kNext;
  int next = start + consumed < fill ? byte_at(start + consumed) : -1;
  if (!joins_after(next)) {
    put(in_buf + emit, start - emit);
    put(readable, std::strlen(readable));
    emit = scan = start + consumed;
  }
  host::free(readable);
  return Step::kNext;
}

// Copies out the pending bytes before `keep` and moves the rest to the front.
void compact(size_t keep) {
  put(in_buf + emit, keep - emit);
  before = byte_before(keep);
  std::memmove(in_buf, in_buf + keep, fill - keep);
  fill -= keep;
  scan = scan > keep ? scan - keep : 0;
  clean_to = clean_to > keep ? clean_to - keep : 0;
  emit = 0;
}

}  // namespace

int filter_stream() {
  fill = emit = scan = clean_to = out_len = 0;
  before = -1;
  at_eof = write_failed = false;
  for (;;) {
    size_t keep = fill;
    while (scan < fill) {
      const void* underscore = std::memchr(in_buf + scan, '_', fill - scan);
      if (underscore == nullptr) {
        scan = fill;
        break;
      }
      size_t j = static_cast<size_t>(static_cast<const char*>(underscore) - in_buf);
      if (examine(j, &keep) == Step::kNeedInput) {
        scan = keep;
        break;
      }
      keep = fill;
    }
    // A "$" at the very end may begin "$_Q0": it waits for the next read.
    if (keep == fill && fill > emit && in_buf[fill - 1] == '$' && !at_eof) keep = fill - 1;
    compact(keep);
    if (at_eof) break;
    // Everything decided so far goes out before a read that may block.
    flush_output();
    if (write_failed) break;
    long n = read_input(in_buf + fill, sizeof in_buf - fill);
    if (n < 0) {
      flush_output();
      write_error("corvane-filt: error reading standard input\n");
      return 1;
    }
    if (n == 0) {
      at_eof = true;
    } else {
      fill += static_cast<size_t>(n);
    }
  }
  flush_output();
  if (write_failed) {
    write_error("corvane-filt: error writing standard output\n");
    return 1;
  }
  return 0;
}

}  // namespace corvane::filt
