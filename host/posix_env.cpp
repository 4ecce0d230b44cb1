// POSIX platform layer, process environment: variables, the environment
// block, current directory, executable path and system message texts, with
// the kernel32 contracts the run-time relies on.
//
// Text crosses the border in two encodings: the run-time hands over
// zero-terminated UTF-16, the C library keeps UTF-8 bytes. Outbound text
// goes through the library's encoder (a lone surrogate cannot be expressed
// and fails the call with ERROR_INVALID_PARAMETER); inbound text through the
// lossy decoder, so bytes that are not UTF-8 show up as U+FFFD instead of
// failing the query.
//
// Return conventions kept from kernel32 for the query calls:
//   fits (with its terminator)  -> units written, terminator excluded
//   buffer too small            -> units needed, terminator included
//   failure                     -> 0, last error set
// Memory handed to the caller (environment block, message text) comes from
// std::malloc, so FreeEnvironmentStringsW and LocalFree are std::free.
#include <errno.h>
#include <unistd.h>

#include <cstring>

#include "host/host.h"
#include "utf/transcode.h"

extern char** environ;

namespace corvane::host::os {

namespace {

constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorDirectory = 267;

uint32_t windows_error_of_errno(int e) {
  switch (e) {
    case ENOENT:
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EINVAL:
      return kErrorInvalidParameter;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case ENOTDIR:
      return kErrorDirectory;
    case ERANGE:
      return kErrorInsufficientBuffer;
    default:
      return kErrorGenFailure;
  }
}

size_t units_in(const uint16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// A zero-terminated UTF-16 text as zero-terminated UTF-8: in place when it
// is short, on the heap otherwise.
class Utf8Text {
 public:
  // ok() is false when the text holds a lone surrogate or memory ran out;
  // error() then says which.
  explicit Utf8Text(const uint16_t* text) {
    const size_t n = units_in(text);
    if (n > 0x7FFFFFFF / 3) {
      error_ = kErrorFilenameExcedRange;
      return;
    }
    const size_t capacity = 3 * n + 1;
    if (capacity > sizeof inline_) {
      heap_ = static_cast<char*>(std::malloc(capacity));
      if (heap_ == nullptr) {
        error_ = kErrorNotEnoughMemory;
        return;
      }
    }
    char* out = heap_ != nullptr ? heap_ : inline_;
    const int32_t bytes = utf::encode_utf8(text, static_cast<int32_t>(n), reinterpret_cast<uint8_t*>(out));
    if (bytes < 0) {
      error_ = kErrorInvalidParameter;
      return;
    }
    out[bytes] = '\0';
    text_ = out;
  }
  ~Utf8Text() { std::free(heap_); }
  Utf8Text(const Utf8Text&) = delete;
  Utf8Text& operator=(const Utf8Text&) = delete;

  bool ok() const { return text_ != nullptr; }
  uint32_t error() const { return error_; }
  const char* c_str() const { return text_; }

 private:
  char inline_[512];
  char* heap_ = nullptr;
  const char* text_ = nullptr;
  uint32_t error_ = 0;
};

int32_t clamp_length(size_t n) { return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n); }

// UTF-8 bytes into a caller's buffer of `size` units, kernel32 style. The
// lossy decoder writes at most one unit per byte and stores nothing beyond
// the units it produces, so the text is decoded straight into the buffer
// whenever its units fit; when they may not, their number is counted first
// without decoding, and the text is decoded only if it fits after all.
uint32_t deliver(const char* text, size_t bytes, uint16_t* buffer, uint32_t size) {
  const auto* in = reinterpret_cast<const uint8_t*>(text);
  const int32_t len = clamp_length(bytes);
  if (static_cast<size_t>(len) >= size) {
    const int64_t units = utf::utf16_length_lossy(in, len);
    if (units >= size) return static_cast<uint32_t>(units + 1);
  }
  const int32_t n = utf::decode_utf8_lossy(in, len, buffer);
  buffer[n] = 0;
  return static_cast<uint32_t>(n);
}

// A path the kernel reports through a growing byte buffer: `fill` returns
// the bytes written, or -1 with errno set; the buffer is grown while the
// answer fills it completely (it may have been cut).
template <typename Fill>
char* read_growing(Fill fill, size_t* length) {
  size_t capacity = 256;
  for (;;) {
    char* buffer = static_cast<char*>(std::malloc(capacity));
    if (buffer == nullptr) {
      errno = ENOMEM;
      return nullptr;
    }
    const ssize_t n = fill(buffer, capacity);
    if (n >= 0 && static_cast<size_t>(n) < capacity) {
      *length = static_cast<size_t>(n);
      return buffer;
    }
    const int e = errno;
    std::free(buffer);
    if (n < 0 && e != ERANGE) {
      errno = e;
      return nullptr;
    }
    if (capacity >= (size_t{1} << 30)) {
      errno = ENAMETOOLONG;
      return nullptr;
    }
    capacity *= 2;
  }
}

// ---- message texts ----------------------------------------------------------

// Windows error codes with a text: the C library's text for the matching
// errno value where one exists, else a text of our own.
struct Message {
  uint32_t code;
  int errno_value;  // 0: use `text`
  const char* text;
};
constexpr Message kMessages[] = {
    {0, 0, "The operation completed successfully."},
    {1, ENOSYS, nullptr},
    {2, ENOENT, nullptr},
    {3, ENOENT, nullptr},
    {4, EMFILE, nullptr},
    {5, EACCES, nullptr},
    {6, EBADF, nullptr},
    {8, ENOMEM, nullptr},
    {14, ENOMEM, nullptr},
    {29, EIO, nullptr},
    {31, 0, "A device attached to the system is not functioning."},
    {32, EBUSY, nullptr},
    {50, ENOTSUP, nullptr},
    {80, EEXIST, nullptr},
    {87, EINVAL, nullptr},
    {109, EPIPE, nullptr},
    {112, ENOSPC, nullptr},
    {122, 0, "The data area passed to a system call is too small."},
    {145, ENOTEMPTY, nullptr},
    {183, EEXIST, nullptr},
    {203, 0, "The system could not find the environment option that was entered."},
    {206, ENAMETOOLONG, nullptr},
    {267, ENOTDIR, nullptr},
    {317, 0, "The system cannot find message text for message number 0x%1 in the message file for %2."},
    {1460, ETIMEDOUT, nullptr},
};

const char* message_text(uint32_t code) {
  for (const Message& m : kMessages) {
    if (m.code == code) return m.errno_value != 0 ? std::strerror(m.errno_value) : m.text;
  }
  return nullptr;
}

}  // namespace

uint32_t GetEnvironmentVariableW(const uint16_t* name, uint16_t* buffer, uint32_t size) {
  Utf8Text key(name);
  if (!key.ok()) {
    // No entry can have a name that is not valid UTF-16.
    SetLastError(key.error() == kErrorInvalidParameter ? kErrorEnvvarNotFound : key.error());
    return 0;
  }
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) {
    SetLastError(kErrorEnvvarNotFound);
    return 0;
  }
  return deliver(value, std::strlen(value), buffer, size);
}

int32_t SetEnvironmentVariableW(const uint16_t* name, const uint16_t* value) {
  Utf8Text key(name);
  if (!key.ok()) {
    SetLastError(key.error());
    return 0;
  }
  int status;
  if (value == nullptr) {
    status = ::unsetenv(key.c_str());
  } else {
    Utf8Text text(value);
    if (!text.ok()) {
      SetLastError(text.error());
      return 0;
    }
    status = ::setenv(key.c_str(), text.c_str(), 1);
  }
  if (status != 0) {
    SetLastError(windows_error_of_errno(errno));
    return 0;
  }
  return 1;
}

// The block: each entry as zero-terminated UTF-16, then one empty entry.
// Every byte decodes to at most one unit, so the byte count bounds it. An
// empty entry of environ (execve accepts one) is left out: in the block it
// would read as the end.
uint16_t* GetEnvironmentStringsW() {
  size_t units = 1;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    units += std::strlen(*entry) + 1;
  }
  auto* block = static_cast<uint16_t*>(std::malloc(2 * units));
  if (block == nullptr) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  uint16_t* out = block;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (**entry == 0) continue;
    const int32_t len = clamp_length(std::strlen(*entry));
    out += utf::decode_utf8_lossy(reinterpret_cast<const uint8_t*>(*entry), len, out);
    *out++ = 0;
  }
  *out = 0;
  return block;
}

int32_t FreeEnvironmentStringsW(uint16_t* block) {
  std::free(block);
  return 1;
}

uint32_t GetCurrentDirectoryW(uint32_t size, uint16_t* buffer) {
  size_t length = 0;
  char* path = read_growing(
      [](char* out, size_t capacity) -> ssize_t {
        return ::getcwd(out, capacity) != nullptr ? static_cast<ssize_t>(std::strlen(out)) : -1;
      },
      &length);
  if (path == nullptr) {
    SetLastError(windows_error_of_errno(errno));
    return 0;
  }
  const uint32_t n = deliver(path, length, buffer, size);
  std::free(path);
  return n;
}

// Windows semantics: a path that does not fit is cut to size - 1 units and
// terminated, the result is then `size` and the last error
// ERROR_INSUFFICIENT_BUFFER; a result below `size` is the complete path.
uint32_t GetModuleFileNameW(uint16_t* buffer, uint32_t size) {
  size_t length = 0;
  char* path = read_growing(
      [](char* out, size_t capacity) -> ssize_t { return ::readlink("/proc/self/exe", out, capacity); },
      &length);
  if (path == nullptr) {
    SetLastError(windows_error_of_errno(errno));
    return 0;
  }
  auto* units = static_cast<uint16_t*>(std::malloc(2 * (length + 1)));
  if (units == nullptr) {
    std::free(path);
    SetLastError(kErrorNotEnoughMemory);
    return 0;
  }
  const uint32_t n = static_cast<uint32_t>(
      utf::decode_utf8_lossy(reinterpret_cast<const uint8_t*>(path), clamp_length(length), units));
  std::free(path);
  uint32_t result = n;
  if (n < size) {
    std::memcpy(buffer, units, 2 * static_cast<size_t>(n));
    buffer[n] = 0;
  } else {
    if (size > 0) {
      std::memcpy(buffer, units, 2 * static_cast<size_t>(size - 1));
      buffer[size - 1] = 0;
    }
    SetLastError(kErrorInsufficientBuffer);
    result = size;
  }
  std::free(units);
  return result;
}

// Only what the run-time asks for: a system message, inserts ignored. With
// FORMAT_MESSAGE_ALLOCATE_BUFFER, `buffer` is really a uint16_t** that
// receives a std::malloc block of at least `size` units; otherwise the text
// goes into `buffer` if `size` units hold it with its terminator.
uint32_t FormatMessageW(uint32_t flags, const void* source, uint32_t code, uint32_t /*language*/,
                        uint16_t* buffer, uint32_t size, va_list* /*arguments*/) {
  if ((flags & kFormatMessageFromSystem) == 0 || source != nullptr || buffer == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  const char* text = message_text(code);
  if (text == nullptr) {
    SetLastError(kErrorMrMidNotFound);
    return 0;
  }
  const size_t bytes = std::strlen(text);
  if ((flags & kFormatMessageAllocateBuffer) != 0) {
    const size_t units = bytes + 1 > size ? bytes + 1 : size;
    auto* block = static_cast<uint16_t*>(std::malloc(2 * units));
    if (block == nullptr) {
      SetLastError(kErrorNotEnoughMemory);
      return 0;
    }
    const uint32_t n = deliver(text, bytes, block, static_cast<uint32_t>(units));
    *reinterpret_cast<uint16_t**>(buffer) = block;
    return n;
  }
  const uint32_t n = deliver(text, bytes, buffer, size);
  if (n >= size) {
    SetLastError(kErrorInsufficientBuffer);
    return 0;
  }
  return n;
}

void* LocalFree(void* memory) {
  std::free(memory);
  return nullptr;
}

}  // namespace corvane::host::os
