// Fuzzes the _Q0 demangler over arbitrary bytes. Besides memory safety
// (ASan, UBSan), it checks the relation between the two entry points: a
// name has a readable form exactly when its prefix decodes and is followed by
// the end, "@", "." or "$", and then both give the same non-empty text
// without a NUL byte inside.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "backtrace/demangle.h"
#include "host/host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The whole-name entry point wants a NUL-terminated copy; the prefix entry
  // point reads the fuzzer's own buffer, exactly `size` bytes long.
  char* name = static_cast<char*>(std::malloc(size + 1));
  if (name == nullptr) return 0;
  std::memcpy(name, data, size);
  name[size] = 0;
  const size_t name_len = std::strlen(name);

  char* whole = corvane::cvn_demangle_symbol(name);
  size_t consumed = SIZE_MAX;
  char* prefix = corvane::cvn_demangle_prefix(reinterpret_cast<const char*>(data), size, &consumed);

  if (prefix != nullptr) {
    if (consumed > name_len || std::strlen(prefix) == 0) std::abort();
    char next = name[consumed];
    bool ends_well = next == 0 || next == '@' || next == '.' || next == '$';
    if (ends_well != (whole != nullptr)) std::abort();
  } else if (whole != nullptr) {
    std::abort();
  }
  if (whole != nullptr && std::strcmp(whole, prefix) != 0) std::abort();

  corvane::host::free(whole);
  corvane::host::free(prefix);
  std::free(name);
  return 0;
}
