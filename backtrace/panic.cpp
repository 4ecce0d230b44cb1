// The one way the run-time ends a run on a broken contract, and the one
// place where the library's own panics report themselves first.
#include "backtrace/panic.h"

#include "backtrace/backtrace.h"

#include "corvane.h"
#include "host/host.h"

// Prints nothing: a caller with a message writes it first.
void corvane_panic(void) {
  corvane::host::abort();
  std::abort();  // a test double of abort() that returns must not fall through
}

namespace {

// The line as a string object of the stack: a static header (count -1,
// never counted or freed) and the text widened to UTF-16 units, so that it
// takes corvane_eprintln's path. The text is ASCII apart from what a
// failed check's file name may hold, widened byte by byte.
struct StackString {
  corvane_header header;
  uint16_t units[corvane::PanicLine::kCapacity + 1];
};

}  // namespace

void corvane::print_line(const PanicLine& line) {
  StackString s;
  const uint32_t n = line.size();
  s.header.rc = CORVANE_STATIC_RC(CORVANE_KIND_SCALAR_ARRAY);
  s.header.meta = n;
  for (uint32_t i = 0; i < n; ++i) s.units[i] = static_cast<unsigned char>(line.data()[i]);
  s.units[n] = 0;
  corvane_eprintln(s.units);
  host::fflush(host::stdio_stream(2));
}

void corvane::fail(const PanicLine& line) {
  print_line(line);
  cvn_print_panic_backtrace(line.called());
  corvane_panic();
}
