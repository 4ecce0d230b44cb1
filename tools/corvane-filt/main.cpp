// corvane-filt: prints the readable form of _Q0 symbol names.
//
//   corvane-filt SYMBOL...   one line per SYMBOL: its readable form, or the
//                            SYMBOL unchanged when it has none
//   corvane-filt             filters standard input to standard output,
//                            replacing every name in the text
//
// Exit status: 0, 1 when reading or writing failed, 2 for a usage error.
#include <cstring>

#include "backtrace/demangle.h"
#include "host/host.h"
#include "tools/corvane-filt/platform_io.h"
#include "tools/corvane-filt/stream_filter.h"

namespace {

using corvane::filt::write_error;
using corvane::filt::write_output;

const char kUsage[] =
    "Usage: corvane-filt [--] [SYMBOL...]\n"
    "Print the readable form of each _Q0 SYMBOL on a line of its own; a SYMBOL\n"
    "without one is printed unchanged. With no SYMBOL, copy standard input to\n"
    "standard output and replace every _Q0 name in the text with its readable\n"
    "form; all other bytes pass through unchanged.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n";

bool write_text(const char* text) { return write_output(text, std::strlen(text)); }

int print_symbols(int count, char** symbols) {
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    char* readable = corvane::cvn_demangle_symbol(symbols[i]);
    ok = write_text(readable != nullptr ? readable : symbols[i]) && write_output("\n", 1);
    corvane::host::free(readable);
  }
  if (!ok) {
    write_error("corvane-filt: error writing standard output\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  corvane::filt::set_binary_mode();
  int first_symbol = argc;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Options come first; the first word not beginning with "-" (names never
    // do) or the word after "--" starts the symbols.
    if (arg[0] != '-') {
      first_symbol = i;
      break;
    }
    if (std::strcmp(arg, "--") == 0) {
      first_symbol = i + 1;
      break;
    }
    if (std::strcmp(arg, "--help") == 0) return write_text(kUsage) ? 0 : 1;
    if (std::strcmp(arg, "--version") == 0) {
      return write_text("corvane-filt " CORVANE_FILT_VERSION "\n") ? 0 : 1;
    }
    write_error("corvane-filt: unknown option '");
    write_error(arg);
    write_error("' (try 'corvane-filt --help')\n");
    return 2;
  }
  if (first_symbol < argc) return print_symbols(argc - first_symbol, argv + first_symbol);
  return corvane::filt::filter_stream();
}
