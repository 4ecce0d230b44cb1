// The backtrace callback of the TinyCC run-time: one line per stack frame on
// standard error,
//
//   <file>:<line> at|by <readable name>\n      or
//   0x<16 hex digits> at|by <readable name>\n  when the file is unknown,
//
// with the first frame after a message reading "at" and the later ones "by".
// A line is built in a 512-byte stack buffer holding at most 511 bytes:
// a longer line is cut, newline included, and written as its 511 bytes.
#include <cstdint>
#include <cstring>

#include "backtrace/demangle.h"
#include "corvane.h"
#include "host/host.h"

namespace {

namespace host = corvane::host;

// Frames handled since the last message: 0 prints "at", anything else "by";
// past 63 the trace ends. One trace at a time, from one thread.
uint32_t trace_level = 0;

constexpr char hexdig[] = "0123456789abcdef";

constexpr uint64_t kLineCapacity = 512;  // text is at most kLineCapacity - 1 bytes
constexpr uint32_t kMaxFrames = 64;

void eprint_n(const char* bytes, uint64_t count) {
  if (count == 0) return;
  FILE* err = host::stdio_stream(2);
  host::fwrite(bytes, 1, static_cast<size_t>(count), err);
  host::fflush(err);
}

void eprint(const char* text) {
  if (text == nullptr || text[0] == 0) return;
  eprint_n(text, std::strlen(text));
}

// Stores bytes one by one while the line has room for them; a byte that
// finds the line full is dropped. The text stays NUL-terminated.
void append_text(char* buf, uint64_t* len, const char* text) {
  for (; *text != 0; ++text) {
    if (*len >= kLineCapacity - 1) return;
    buf[(*len)++] = *text;
    buf[*len] = 0;
  }
}

void append_line_number(char* buf, uint64_t* len, int32_t line) {
  if (line < 0) {
    append_text(buf, len, "?");
    return;
  }
  char digits[11];  // 2147483647 and the NUL
  char* p = digits + sizeof digits;
  *--p = 0;
  uint32_t v = static_cast<uint32_t>(line);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  append_text(buf, len, p);
}

void append_address(char* buf, uint64_t* len, uint64_t pc) {
  char text[2 + 16 + 1];
  text[0] = '0';
  text[1] = 'x';
  for (int i = 0; i < 16; ++i) text[2 + i] = hexdig[(pc >> (60 - 4 * i)) & 0xf];
  text[18] = 0;
  append_text(buf, len, text);
}

}  // namespace

int corvane_tcc_backtrace(void* udata, void* pc, const char* file, int line, const char* func,
                          const char* msg) {
  (void)udata;
  if (msg != nullptr) {
    trace_level = 0;
    eprint(msg);
    eprint("\n");
  }
  if (func == nullptr) return 1;

  char* readable = corvane::cvn_demangle_symbol(func);
  const char* name = readable != nullptr ? readable : func;

  char buf[kLineCapacity];
  uint64_t len = 0;
  buf[0] = 0;
  if (file != nullptr) {
    append_text(buf, &len, file);
    append_text(buf, &len, ":");
    append_line_number(buf, &len, line);
  } else {
    append_address(buf, &len, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pc)));
  }
  append_text(buf, &len, " ");
  append_text(buf, &len, trace_level == 0 ? "at" : "by");
  append_text(buf, &len, " ");
  append_text(buf, &len, name);
  append_text(buf, &len, "\n");
  if (len != 0) eprint_n(buf, len);

  if (trace_level != UINT32_MAX) ++trace_level;  // no wrap back to "at"
  host::free(readable);
  return std::strcmp(func, "main") == 0 || trace_level >= kMaxFrames ? 0 : 1;
}
