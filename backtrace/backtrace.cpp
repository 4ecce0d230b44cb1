// The backtrace printer: one line per stack frame on standard error,
//
//   <file>:<line> at|by <readable name>[ (<module>+0x<offset>)]\n      or
//   0x<16 hex digits> at|by <readable name>[ (<module>+0x<offset>)]\n  when the file is unknown,
//
// with the first frame of a trace reading "at" and the later ones "by".
// Two sources feed it: the TinyCC run-time's callback (corvane_tcc_backtrace,
// one call per frame, never a module) and the library's own walk
// (corvane_print_backtrace: frames and symbols from the platform layer).
// A line is built in a 512-byte stack buffer holding at most 511 bytes:
// a longer line is cut, newline included, and written as its 511 bytes.
#include "backtrace/backtrace.h"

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

// Set while the library's own walk prints: a panic raised inside it (an
// allocation of the demangler, say) ends the process without a second trace.
bool walking = false;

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

// "0x" and the offset's digits without leading zeros.
void append_offset(char* buf, uint64_t* len, uint64_t offset) {
  char text[2 + 16 + 1];
  char* p = text + sizeof text;
  *--p = 0;
  do {
    *--p = hexdig[offset & 0xf];
    offset >>= 4;
  } while (offset != 0);
  *--p = 'x';
  *--p = '0';
  append_text(buf, len, p);
}

// Writes one frame's line and counts the frame. A null file prints the
// address instead; a null or empty module prints no module part.
void print_frame(const char* file, int line, uint64_t pc, const char* name, const char* module,
                 uint64_t offset) {
  char buf[kLineCapacity];
  uint64_t len = 0;
  buf[0] = 0;
  if (file != nullptr) {
    append_text(buf, &len, file);
    append_text(buf, &len, ":");
    append_line_number(buf, &len, line);
  } else {
    append_address(buf, &len, pc);
  }
  append_text(buf, &len, " ");
  append_text(buf, &len, trace_level == 0 ? "at" : "by");
  append_text(buf, &len, " ");
  append_text(buf, &len, name);
  if (module != nullptr && module[0] != 0) {
    append_text(buf, &len, " (");
    append_text(buf, &len, module);
    append_text(buf, &len, "+");
    append_offset(buf, &len, offset);
    append_text(buf, &len, ")");
  }
  append_text(buf, &len, "\n");
  if (len != 0) eprint_n(buf, len);
  if (trace_level != UINT32_MAX) ++trace_level;  // no wrap back to "at"
}

// A trace ends after the program's entry or at the frame bound.
bool trace_goes_on(const char* func) { return std::strcmp(func, "main") != 0 && trace_level < kMaxFrames; }

// One frame of the library's own walk; the name is the symbol's readable
// form, the symbol as given, or "???" when no table names the address. An
// address that no module holds ends the trace unprinted: the unwinder has
// walked past the first frame of the thread (Windows reports a few such
// words after RtlUserThreadStart).
bool print_walked_frame(const void* address, const host::FrameInfo& frame, void* context) {
  (void)context;
  if (frame.module[0] == 0) return false;
  const char* symbol = frame.name[0] != 0 ? frame.name : nullptr;
  char* readable = symbol != nullptr ? corvane::cvn_demangle_symbol(symbol) : nullptr;
  const char* name = readable != nullptr ? readable : symbol != nullptr ? symbol : "???";
  print_frame(frame.file[0] != 0 ? frame.file : nullptr, frame.line,
              static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)), name, frame.module, frame.offset);
  host::free(readable);
  return trace_goes_on(symbol != nullptr ? symbol : "");
}

// Prints returns[first..count) as one trace, at most the frame bound.
void print_returns(void* const* returns, uint32_t count, uint32_t first) {
  if (first > count) first = count;
  if (count - first > kMaxFrames) count = first + kMaxFrames;
  // A return address points after its call, perhaps at the next function
  // or the next line: one byte back lies inside the call itself.
  const void* calls[kMaxFrames];
  for (uint32_t i = first; i < count; ++i) calls[i - first] = static_cast<const char*>(returns[i]) - 1;
  trace_level = 0;
  host::os::describe_frames(calls, count - first, print_walked_frame, nullptr);
}

// Frames captured: the bound plus room for the library's frames skipped.
constexpr uint32_t kCapture = kMaxFrames + 16;
// How deep below the failing function the exported call's frame is sought.
constexpr uint32_t kCallSearch = 16;

// The exported call's frame among the innermost ones. A line that names no
// call (the collector's own blocks and states, the checked build's findings
// deep inside a destruction) takes the outermost frame of any exported call
// instead: the program made that call.
struct CallSearch {
  const char* call;  // null: any exported call
  uint32_t seen;
  bool found;
  uint32_t outermost;  // with call null: the index after the last exported frame seen
};

// A library call by its name: "corvane_..." except the two functions the
// program's main module provides under that prefix.
bool is_library_call(const char* name) {
  return std::strncmp(name, "corvane_", 8) == 0 && std::strcmp(name, "corvane_main") != 0 &&
         std::strcmp(name, "corvane_init") != 0;
}

bool find_call_frame(const void* address, const host::FrameInfo& frame, void* context) {
  (void)address;
  auto* search = static_cast<CallSearch*>(context);
  if (search->call == nullptr) {
    ++search->seen;
    if (is_library_call(frame.name)) {
      search->found = true;
      search->outermost = search->seen;
    }
    return true;
  }
  // The call itself or a part the compiler split off it ("<call>.cold").
  const size_t n = std::strlen(search->call);
  if (std::strncmp(frame.name, search->call, n) == 0 && (frame.name[n] == 0 || frame.name[n] == '.')) {
    search->found = true;
    search->outermost = search->seen + 1;
    return false;
  }
  ++search->seen;
  return true;
}

}  // namespace

__attribute__((noinline)) void corvane::cvn_print_backtrace(uint32_t library_frames,
                                                            const void* program_return) {
  if (walking || host::os::abort_prints_backtrace()) return;
  walking = true;
  void* returns[kCapture];
  uint32_t count = host::os::CaptureStackBackTrace(1, kCapture, returns);
  uint32_t first = library_frames;
  if (program_return != nullptr) {
    // The known return address fixes the start whatever the compiler made
    // of the library's frames. An unwinder that cannot pass the library (a
    // program linked by tcc has no unwind table index) leaves that frame
    // alone.
    uint32_t i = 0;
    while (i < count && i < 16 && returns[i] != program_return) ++i;
    if (i < count && i < 16) {
      first = i;
    } else if (count <= first) {
      returns[0] = const_cast<void*>(program_return);
      count = 1;
      first = 0;
    }
  }
  print_returns(returns, count, first);
  walking = false;
}

__attribute__((noinline)) void corvane::cvn_print_panic_backtrace(const char* call) {
  if (walking || host::os::abort_prints_backtrace()) return;
  walking = true;
  void* returns[kCapture];
  // Skips this function and fail(), whose frame the panic keeps.
  uint32_t count = host::os::CaptureStackBackTrace(2, kCapture, returns);
  uint32_t first = 0;
  const void* calls[kCallSearch];
  const uint32_t n = count < kCallSearch ? count : kCallSearch;
  for (uint32_t i = 0; i < n; ++i) calls[i] = static_cast<const char*>(returns[i]) - 1;
  CallSearch search{call, 0, false, 0};
  host::os::describe_frames(calls, n, find_call_frame, &search);
  if (search.found) first = search.outermost;
  print_returns(returns, count, first);
  walking = false;
}

void corvane_print_backtrace(void) {
  corvane::cvn_print_backtrace(1, __builtin_return_address(0));
  __asm__ volatile("" ::: "memory");  // keeps this frame: the call is not a tail call
}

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
  print_frame(file, line, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pc)), name, nullptr, 0);
  host::free(readable);
  return trace_goes_on(func) ? 1 : 0;
}
