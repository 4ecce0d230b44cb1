// println/eprintln: UTF-16 units straight to a console, UTF-8 in bounded
// chunks to the C stream otherwise. The choice is made once per stream.
#include "corvane.h"
#include "host/host.h"
#include "utf/transcode.h"

namespace host = corvane::host;

namespace {

// One cache per standard stream; the handle, not the flag, marks it filled.
struct StdStream {
  int32_t which;       // STD_OUTPUT_HANDLE or STD_ERROR_HANDLE
  int index;           // C stream index: 1 stdout, 2 stderr
  void* handle;        // kInvalidHandle until a query succeeds
  int32_t is_console;  // the console test's result for that handle
};

StdStream stdout_stream = {host::kStdOutputHandle, 1, host::kInvalidHandle, 0};
StdStream stderr_stream = {host::kStdErrorHandle, 2, host::kInvalidHandle, 0};

constexpr uint32_t kConsoleChunk = 16384;
constexpr int32_t kStdioChunk = 341;  // 341 units -> at most 1023 bytes, plus '\n'
const uint16_t kNewline[1] = {0x000A};

// Kept out of print_line, so that the file path (once per line) saves no
// registers for the console path.
__attribute__((noinline)) void write_console(void* handle, const uint16_t* s) {
  const uint32_t len = corvane_header_of(s)->meta;
  uint32_t position = 0;
  while (position < len) {
    const uint32_t remaining = len - position;
    const uint32_t count = remaining < kConsoleChunk ? remaining : kConsoleChunk;
    uint32_t written = 0;
    if (!host::WriteConsoleW(handle, s + position, count, &written)) return;
    // A console that accepts nothing would make this loop spin: treat it
    // like a failed write.
    if (written == 0 || written > count) return;
    position += written;
  }
  host::WriteConsoleW(handle, kNewline, 1, nullptr);
}

// A line in chunks of kStdioChunk units, each encoded in buffer and written.
__attribute__((noinline)) void write_stdio_chunks(FILE* stream, const uint16_t* s, int32_t len,
                                                  uint8_t* buffer, uint8_t* buffer_end) {
  int32_t position = 0;
  for (;;) {
    const int32_t remaining = len - position;
    int32_t count = remaining <= kStdioChunk ? remaining : kStdioChunk;
    // Never end a chunk on a high surrogate: its pair goes out whole next.
    if (remaining > 1 && s[position + count - 1] >= 0xD800 && s[position + count - 1] <= 0xDBFF) {
      --count;
    }
    // The encoder, told that the buffer is the limit: short lines take its
    // vector steps too (same bytes, same result).
    const int32_t encoded = corvane::utf::encode_utf8_within(s + position, count, buffer, buffer_end);
    if (encoded < 0) return;  // lone surrogate: stop, no newline
    position += count;
    if (position >= len) {
      buffer[encoded] = 0x0A;
      host::fwrite(buffer, 1, static_cast<size_t>(encoded) + 1, stream);
      return;
    }
    host::fwrite(buffer, 1, static_cast<size_t>(encoded), stream);
  }
}

void write_stdio(FILE* stream, const uint16_t* s) {
  const int32_t len = static_cast<int32_t>(corvane_header_of(s)->meta);
  uint8_t buffer[1024];
  // A line of one chunk: one encoder call, one write. A lone surrogate
  // sends it through the chunk loop, which writes the units before it.
  if (len > 0 && len <= kStdioChunk) {
    const int32_t encoded = corvane::utf::encode_utf8_within(s, len, buffer, buffer + sizeof buffer);
    if (encoded >= 0) {
      buffer[encoded] = 0x0A;
      host::fwrite(buffer, 1, static_cast<size_t>(encoded) + 1, stream);
      return;
    }
  }
  write_stdio_chunks(stream, s, len, buffer, buffer + sizeof buffer);
}

// Fills the cache; false while the stream has no handle.
__attribute__((noinline)) bool query_stream(StdStream& stream) {
  void* handle = host::GetStdHandle(stream.which);
  if (handle == host::kInvalidHandle) return false;  // ask again next time
  stream.handle = handle;
  uint32_t mode = 0;
  stream.is_console = host::GetConsoleMode(handle, &mode);
  return true;
}

void print_line(StdStream& stream, const uint16_t* s) {
  if (stream.handle == host::kInvalidHandle && !query_stream(stream)) return;
  if (stream.is_console) {
    write_console(stream.handle, s);
  } else {
    write_stdio(host::stdio_stream(stream.index), s);
  }
}

}  // namespace

void corvane_println(const uint16_t* s) { print_line(stdout_stream, s); }

void corvane_eprintln(const uint16_t* s) { print_line(stderr_stream, s); }

#if defined(CORVANE_HOST_SWAPPABLE)
#include "env/console_testing.h"

void corvane::reset_console_cache_for_testing() {
  stdout_stream.handle = host::kInvalidHandle;
  stdout_stream.is_console = 0;
  stderr_stream.handle = host::kInvalidHandle;
  stderr_stream.is_console = 0;
}
#endif
