// The process environment for compiled code: command line, environment
// variables, current directory, executable path, process id, system error
// codes and their texts, random bytes.
//
// Failures never end the process. They come back as sentinels and the
// system's last error (read with corvane_rt_get_errno):
//   corvane_empty_int16_array  "no string" (identity differs from a new
//                              empty string, which means "empty text")
//   corvane_empty_ref_array    "no list"
// Last errors set here: 0 before a variable query, 8 when the path buffer
// cannot grow, 31 when the module query fails without saying why, 50 from
// the _tcc variant, 206 when the path is still cut at the last buffer size.
#include <cstring>

#include "corvane.h"
#include "env/init.h"
#include "host/host.h"
#include "runtime/makers.h"

namespace host = corvane::host;

namespace {

// Directory and variable queries try this many units on the stack first.
constexpr uint32_t kStackUnits = 1024;

// Executable path buffer: 256 units, doubled up to 22 times.
constexpr uint32_t kPathFirstUnits = 256;
constexpr int kPathAttempts = 23;

uint16_t* empty_static_string() { return static_cast<uint16_t*>(corvane_empty_int16_array); }

// `call` is the exported call, named when the allocation fails.
uint16_t* string_from_units(const uint16_t* units, uint32_t n, const char* call) {
  uint16_t* s = corvane::make_string_raw(static_cast<int32_t>(n), call);
  std::memcpy(s, units, 2 * static_cast<size_t>(n));
  return s;
}

size_t units_in(const uint16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// The text that ends the error-text fallback chain when the system has none
// at all. It lives in the library, so corvane_rt_free_errno_str must
// recognise it and not hand it to LocalFree.
constexpr uint16_t kNoErrorText[] = {'U', 'n', 'k', 'n', 'o', 'w', 'n', ' ', 'e', 'r', 'r', 'o', 'r', 0};

// The system's text for code in a block it allocated, or null.
uint16_t* system_error_text(uint32_t code) {
  uint16_t* text = nullptr;
  const uint32_t flags =
      host::kFormatMessageAllocateBuffer | host::kFormatMessageIgnoreInserts | host::kFormatMessageFromSystem;
  const uint32_t n =
      host::FormatMessageW(flags, nullptr, code, 1033, reinterpret_cast<uint16_t*>(&text), 1, nullptr);
  if (n == 0) {
    // A failed call may still have allocated: nothing of it is used.
    if (text != nullptr) host::LocalFree(text);
    return nullptr;
  }
  return text;
}

}  // namespace

void** corvane_rt_get_cli_args(void) {
  const int32_t argc = __corvane_internal_argc;
  char** const argv = __corvane_internal_argv;
  // Nothing recorded (or nothing usable: no vector, a negative count).
  if (argc <= 0 || argv == nullptr) return static_cast<void**>(corvane_empty_ref_array);
  constexpr const char* kCall = "corvane_rt_get_cli_args";
  void** list = corvane::make_ref_array_raw(argc, kCall);
  for (int32_t i = 0; i < argc; ++i) {
    const char* arg = argv[i] != nullptr ? argv[i] : "";
    const size_t len = std::strlen(arg);
    uint16_t* s = corvane::make_string_raw(static_cast<int32_t>(len), kCall);
    // Bytes widen one to one (byte b becomes unit b); no decoding.
    for (size_t k = 0; k < len; ++k) s[k] = static_cast<uint8_t>(arg[k]);
    list[i] = s;
  }
  return list;
}

uint16_t* corvane_rt_get_env_var(const uint16_t* name, int32_t* found) {
  constexpr const char* kCall = "corvane_rt_get_env_var";
  uint16_t buffer[kStackUnits];
  host::SetLastError(host::kErrorSuccess);
  const uint32_t n = host::GetEnvironmentVariableW(name, buffer, kStackUnits);
  if (n != 0 && n < kStackUnits) {
    *found = 1;
    return string_from_units(buffer, n, kCall);
  }
  if (n >= kStackUnits) {
    // n counts the terminator; the second query writes value and
    // terminator straight into the string, terminator into its slot.
    *found = 1;
    uint16_t* s = corvane::make_string_raw(static_cast<int32_t>(n - 1), kCall);
    host::GetEnvironmentVariableW(name, s, n);
    return s;
  }
  if (host::GetLastError() == host::kErrorEnvvarNotFound) {
    *found = 0;
    return empty_static_string();
  }
  *found = 1;  // an empty value, or a failure that is not "missing"
  return corvane::make_string_raw(0, kCall);
}

void** corvane_rt_get_env_vars(void) {
  uint16_t* block = host::GetEnvironmentStringsW();
  if (block == nullptr) return static_cast<void**>(corvane_empty_ref_array);

  // Entries whose first unit is '=' are the system's hidden per-drive
  // entries (=C:=C:\...) and are skipped.
  int32_t pairs = 0;
  for (const uint16_t* entry = block; *entry != 0; entry += units_in(entry) + 1) {
    if (*entry != '=') ++pairs;
  }
  if (pairs == 0) {
    host::FreeEnvironmentStringsW(block);
    return static_cast<void**>(corvane_empty_ref_array);
  }

  constexpr const char* kCall = "corvane_rt_get_env_vars";
  void** list = corvane::make_ref_array_raw(2 * pairs, kCall);
  int32_t stored = 0;
  for (const uint16_t* entry = block; stored < pairs; entry += units_in(entry) + 1) {
    if (*entry == '=') continue;
    const size_t len = units_in(entry);
    size_t eq = 0;
    while (eq < len && entry[eq] != '=') ++eq;
    list[2 * stored] = string_from_units(entry, static_cast<uint32_t>(eq), kCall);
    // No '=' at all: the value is the static, not an empty string.
    list[2 * stored + 1] =
        eq == len ? empty_static_string()
                  : string_from_units(entry + eq + 1, static_cast<uint32_t>(len - eq - 1), kCall);
    ++stored;
  }
  host::FreeEnvironmentStringsW(block);
  return list;
}

int32_t corvane_rt_set_env_var(const uint16_t* name, const uint16_t* value) {
  return host::SetEnvironmentVariableW(name, value);
}

int32_t corvane_rt_unset_env_var(const uint16_t* name) {
  return host::SetEnvironmentVariableW(name, nullptr);
}

uint16_t* corvane_rt_get_current_dir(void) {
  constexpr const char* kCall = "corvane_rt_get_current_dir";
  uint16_t buffer[kStackUnits];
  const uint32_t n = host::GetCurrentDirectoryW(kStackUnits, buffer);
  if (n == 0) return corvane::make_string_raw(0, kCall);  // the system's last error stays
  if (n < kStackUnits) return string_from_units(buffer, n, kCall);
  uint16_t* s = corvane::make_string_raw(static_cast<int32_t>(n - 1), kCall);
  host::GetCurrentDirectoryW(n, s);
  return s;
}

uint16_t* corvane_rt_get_current_exe(void) {
  uint32_t size = kPathFirstUnits;
  uint16_t* buffer = nullptr;
  for (int attempt = 1;; ++attempt) {
    auto* grown = static_cast<uint16_t*>(host::realloc(buffer, 2 * static_cast<size_t>(size)));
    if (grown == nullptr) {
      host::free(buffer);
      host::SetLastError(host::kErrorNotEnoughMemory);
      return empty_static_string();
    }
    buffer = grown;
    const uint32_t k = host::GetModuleFileNameW(buffer, size);
    if (k == 0) {
      const uint32_t e = host::GetLastError();
      host::free(buffer);
      host::SetLastError(e != 0 ? e : host::kErrorGenFailure);
      return empty_static_string();
    }
    if (k != size) {
      uint16_t* s = string_from_units(buffer, k, "corvane_rt_get_current_exe");
      host::free(buffer);
      return s;
    }
    // k == size: the path was cut to fit.
    if (attempt == kPathAttempts) {
      host::free(buffer);
      host::SetLastError(host::kErrorFilenameExcedRange);
      return empty_static_string();
    }
    size *= 2;
  }
}

uint16_t* corvane_rt_get_current_exe_tcc(void) {
  host::SetLastError(host::kErrorNotSupported);
  return empty_static_string();
}

int32_t corvane_rt_getpid(void) { return static_cast<int32_t>(host::GetCurrentProcessId()); }

int32_t corvane_rt_get_errno(void) { return static_cast<int32_t>(host::GetLastError()); }

// The system's text for code; if there is none, the text for the error the
// failed formatting reported; if that fails too (or reports code itself,
// which would only repeat the first attempt), a fixed text of the library.
// So at most two formatting calls, and the result is never null.
uint16_t* corvane_rt_errno_to_string(int32_t code) {
  if (uint16_t* text = system_error_text(static_cast<uint32_t>(code))) return text;
  const uint32_t reported = host::GetLastError();
  if (reported != static_cast<uint32_t>(code)) {
    if (uint16_t* text = system_error_text(reported)) return text;
  }
  return const_cast<uint16_t*>(kNoErrorText);
}

void corvane_rt_free_errno_str(uint16_t* text) {
  if (text == kNoErrorText) return;
  host::LocalFree(text);
}

int32_t corvane_rt_get_random(uint8_t* buffer) {
  const int32_t len = corvane_length_of(buffer);
  for (int32_t at = 0; at < len; at += 4) {
    uint32_t value = 0;
    if (host::rand_s(&value) != 0) return -1;  // earlier groups stay filled
    const int32_t take = len - at < 4 ? len - at : 4;
    for (int32_t k = 0; k < take; ++k) buffer[at + k] = static_cast<uint8_t>(value >> (8 * k));
  }
  return 0;
}
