// The library's panic message: one line on standard error, built without
// allocating, then the end of the run.
//
//   corvane: <exported call>: <rule broken, with its values>\n
//   corvane: out of memory: <bytes> bytes for <exported call>\n
//
// PanicLine holds the text in a fixed buffer inside the object (on the
// failing function's stack); text beyond its capacity is cut. Numbers are
// written in decimal, addresses and bit patterns as 0x and lowercase hex
// digits. fail() prints the line through corvane_eprintln, the path
// compiled code's own messages take (UTF-16 units to a console, UTF-8 to
// the C stream), flushes the stream (abort flushes nothing), prints the
// backtrace from the program's caller of the named call, and ends the run
// through corvane_panic. Everything that builds a line is cold and out
// of line: the checked call passes only the constant name of the exported
// call down to it, so the fast paths carry nothing for the message.
#pragma once

#include <cstdint>

namespace corvane {

class PanicLine {
 public:
  static constexpr uint32_t kCapacity = 320;  // bytes of text, the newline excluded

  PanicLine() { text("corvane: "); }

  // Records the exported call the program made, for the backtrace that
  // follows the line: it starts at that call's caller.
  PanicLine& call(const char* name) {
    call_ = name;
    return *this;
  }

  PanicLine& text(const char* s) {
    for (; *s != 0 && size_ < kCapacity; ++s) bytes_[size_++] = *s;
    return *this;
  }

  PanicLine& number(int64_t value) {
    if (value < 0) {
      text("-");
      return digits(0 - static_cast<uint64_t>(value), 10);
    }
    return digits(static_cast<uint64_t>(value), 10);
  }

  PanicLine& unsigned_number(uint64_t value) { return digits(value, 10); }

  PanicLine& hex(uint64_t value) {
    text("0x");
    return digits(value, 16);
  }

  PanicLine& address(const void* p) { return hex(reinterpret_cast<uintptr_t>(p)); }

  const char* data() const { return bytes_; }
  const char* called() const { return call_; }
  uint32_t size() const { return size_; }

 private:
  PanicLine& digits(uint64_t value, uint32_t base) {
    char reversed[20];  // 2^64 - 1 has 20 decimal digits, 16 hex ones
    uint32_t n = 0;
    do {
      reversed[n++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0);
    while (n != 0 && size_ < kCapacity) bytes_[size_++] = reversed[--n];
    return *this;
  }

  char bytes_[kCapacity];
  uint32_t size_ = 0;
  const char* call_ = nullptr;
};

// Prints line as a library panic does (corvane_eprintln's path) and flushes
// standard error; the run goes on.
void print_line(const PanicLine& line);

// Prints line, flushes standard error, prints the backtrace and ends the
// run through corvane_panic. The one place where a library panic reports itself.
[[noreturn]] void fail(const PanicLine& line);

}  // namespace corvane
