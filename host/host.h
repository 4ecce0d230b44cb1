// The platform layer: the only door from the run-time to the operating
// system. Every operation keeps the contract of its Windows (kernel32 or
// msvcrt) namesake, because the run-time was written against those
// semantics; on Windows they *are* kernel32/msvcrt, elsewhere host/posix.cpp
// provides the same behaviour (Windows error numbers included).
//
// Two builds share this header:
//  - the library proper calls the operations directly (C runtime calls are
//    inlined to the C library, OS calls go to host::os);
//  - the test build (CORVANE_HOST_SWAPPABLE) routes every call through
//    host::table, so a test can count calls and inject results.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace corvane::host {

// Windows values the run-time relies on.
inline constexpr int32_t kStdOutputHandle = -11;
inline constexpr int32_t kStdErrorHandle = -12;
// NOLINTNEXTLINE(performance-no-int-to-ptr): a handle value is an integer by contract
inline void* const kInvalidHandle = reinterpret_cast<void*>(intptr_t{-1});

inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorNotSupported = 50;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorEnvvarNotFound = 203;
inline constexpr uint32_t kErrorFilenameExcedRange = 206;
inline constexpr uint32_t kErrorMrMidNotFound = 317;

// Regions (region_reserve) begin at a multiple of this: the allocation
// granularity of VirtualAlloc, so a Windows reservation needs no trimming.
inline constexpr size_t kRegionAlignment = size_t{1} << 16;

inline constexpr uint32_t kFormatMessageAllocateBuffer = 0x100;
inline constexpr uint32_t kFormatMessageIgnoreInserts = 0x200;
inline constexpr uint32_t kFormatMessageFromSystem = 0x1000;

// C runtime operations: (result, name, parameters, arguments).
#define CORVANE_HOST_CRT_OPS(X)                                                  \
  X(void*, malloc, (size_t size), (size))                                        \
  X(void, free, (void* block), (block))                                          \
  X(void*, realloc, (void* block, size_t size), (block, size))                   \
  X(size_t, usable_size, (void* block), (block))                                 \
  X(size_t, fwrite, (const void* data, size_t size, size_t count, FILE* stream), \
    (data, size, count, stream))                                                 \
  X(int, fflush, (FILE * stream), (stream))                                      \
  X(int, vprintf, (const char* format, va_list args), (format, args))            \
  X(void, abort, (), ())                                                         \
  X(int, atexit, (void (*handler)()), (handler))

// Operating-system operations with Windows semantics.
#define CORVANE_HOST_OS_OPS(X)                                                                              \
  X(FILE*, stdio_stream, (int index), (index))                                                              \
  X(void*, GetStdHandle, (int32_t which), (which))                                                          \
  X(int32_t, GetConsoleMode, (void* handle, uint32_t* mode), (handle, mode))                                \
  X(int32_t, WriteConsoleW, (void* handle, const uint16_t* units, uint32_t count, uint32_t* written),       \
    (handle, units, count, written))                                                                        \
  X(uint32_t, GetLastError, (), ())                                                                         \
  X(void, SetLastError, (uint32_t code), (code))                                                            \
  X(uint32_t, GetEnvironmentVariableW, (const uint16_t* name, uint16_t* buffer, uint32_t size),             \
    (name, buffer, size))                                                                                   \
  X(int32_t, SetEnvironmentVariableW, (const uint16_t* name, const uint16_t* value), (name, value))         \
  X(uint16_t*, GetEnvironmentStringsW, (), ())                                                              \
  X(int32_t, FreeEnvironmentStringsW, (uint16_t * block), (block))                                          \
  X(uint32_t, GetCurrentDirectoryW, (uint32_t size, uint16_t * buffer), (size, buffer))                     \
  X(uint32_t, GetModuleFileNameW, (uint16_t * buffer, uint32_t size), (buffer, size))                       \
  X(uint32_t, GetCurrentProcessId, (), ())                                                                  \
  X(uint32_t, FormatMessageW,                                                                               \
    (uint32_t flags, const void* source, uint32_t code, uint32_t language, uint16_t* buffer, uint32_t size, \
     va_list* arguments),                                                                                   \
    (flags, source, code, language, buffer, size, arguments))                                               \
  X(void*, LocalFree, (void* memory), (memory))                                                             \
  X(int32_t, rand_s, (uint32_t * value), (value))                                                           \
  X(int32_t, QueryPerformanceCounter, (int64_t * count), (count))                                           \
  X(int32_t, QueryPerformanceFrequency, (int64_t * frequency), (frequency))                                 \
  X(void, GetSystemTimeAsFileTime, (uint64_t * file_time), (file_time))                                     \
  X(void*, region_reserve, (size_t bytes), (bytes))                                                         \
  X(int32_t, region_release, (void* base, size_t bytes), (base, bytes))                                     \
  X(int32_t, region_populate, (void* base, size_t bytes), (base, bytes))

// The region primitive has no single namesake; both systems keep one
// contract (VirtualAlloc with MEM_RESERVE | MEM_COMMIT, VirtualFree with
// MEM_RELEASE on Windows; mmap and munmap on Linux):
//   region_reserve(bytes): bytes, a non-zero multiple of kRegionAlignment,
//     of zeroed read-write memory starting at a multiple of
//     kRegionAlignment; null when the system refuses (last error
//     ERROR_NOT_ENOUGH_MEMORY).
//   region_release(base, bytes): gives back a whole region, base and bytes
//     as region_reserve took them; non-zero on success. The system may
//     refuse (Linux: munmap fails with ENOMEM when the release would split
//     a mapping past vm.max_map_count); the region then stays reserved and
//     its memory may still have been given back (Linux: the pages read as
//     zero when touched again, as after madvise(MADV_DONTNEED)).
//   region_populate(base, bytes): a hint that all of a reserved region is
//     about to be written: the system may back its pages now, in one call,
//     instead of one fault per page at first touch. The memory reads the
//     same either way; non-zero when the system did it (Linux
//     madvise(MADV_POPULATE_WRITE), 5.14 on; Windows has no such call for
//     committed private memory and declines).

// The real implementations (host/crt.cpp, host/win32.cpp or host/posix.cpp).
namespace os {
#define CORVANE_HOST_DECLARE(ret, name, params, args) ret name params;
CORVANE_HOST_CRT_OPS(CORVANE_HOST_DECLARE)
CORVANE_HOST_OS_OPS(CORVANE_HOST_DECLARE)
#undef CORVANE_HOST_DECLARE
}  // namespace os

#if defined(CORVANE_HOST_SWAPPABLE)

struct Table {
// NOLINTNEXTLINE(bugprone-macro-parentheses): pastes a declarator, not an expression
#define CORVANE_HOST_FIELD(ret, name, params, args) ret(*name) params;
  CORVANE_HOST_CRT_OPS(CORVANE_HOST_FIELD)
  CORVANE_HOST_OS_OPS(CORVANE_HOST_FIELD)
#undef CORVANE_HOST_FIELD
};

// Starts out pointing at host::os; tests replace entries and restore them.
extern Table table;
extern const Table real_table;

#define CORVANE_HOST_FORWARD(ret, name, params, args) \
  inline ret name params { return table.name args; }
CORVANE_HOST_CRT_OPS(CORVANE_HOST_FORWARD)
CORVANE_HOST_OS_OPS(CORVANE_HOST_FORWARD)
#undef CORVANE_HOST_FORWARD

#else

inline void* malloc(size_t size) { return std::malloc(size); }
inline void free(void* block) { std::free(block); }
inline void* realloc(void* block, size_t size) { return std::realloc(block, size); }
inline size_t usable_size(void* block) { return os::usable_size(block); }
inline size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  return std::fwrite(data, size, count, stream);
}
inline int fflush(FILE* stream) { return std::fflush(stream); }
inline int vprintf(const char* format, va_list args) { return std::vprintf(format, args); }
inline void abort() { std::abort(); }
inline int atexit(void (*handler)()) { return std::atexit(handler); }

#define CORVANE_HOST_FORWARD(ret, name, params, args) \
  inline ret name params { return os::name args; }
CORVANE_HOST_OS_OPS(CORVANE_HOST_FORWARD)
#undef CORVANE_HOST_FORWARD

#endif

// The stack and its symbols, for the backtrace printer (host/posix_trace.cpp,
// host/win32_trace.cpp). Not in the swappable table: a test cannot fake a
// stack, it prints a real one. A frame is a return address; the caller takes
// it back by one before asking for its symbols, so that a call ending a
// function still names that function and its line.
struct FrameInfo {
  char module[260];  // path of the module (executable or library) holding the address, "" when unknown
  uint64_t offset;   // the address as the module's file numbers it (load bias taken off)
  char name[4096];   // raw symbol name, "" when unknown (a generic instance's is long)
  char file[256];    // source file from the debug information, "" when unknown
  int32_t line;      // its line, meaningful when file is not ""
};

// Called once per address, in order; returning false ends the walk.
using FrameVisitor = bool (*)(const void* address, const FrameInfo& frame, void* context);

namespace os {
// RtlCaptureStackBackTrace's contract: up to frames_to_capture return
// addresses, innermost first, starting frames_to_skip frames above the
// caller of this function (0: the first entry returns into that caller).
// Returns how many were stored.
uint32_t CaptureStackBackTrace(uint32_t frames_to_skip, uint32_t frames_to_capture, void** back_trace);
// Describes each address, then calls visit with it. Names come from the
// module's own symbol tables and, when the system's debug-information
// reader can be loaded, from the debug information of the module's file.
void describe_frames(const void* const* addresses, uint32_t count, FrameVisitor visit, void* context);
// True when the program carries a run-time that prints its own backtrace
// when the process ends through abort (TinyCC's -bt mode).
bool abort_prints_backtrace();
// True when the program carries the run-time of AddressSanitizer or
// LeakSanitizer (Linux; Windows builds have none).
bool sanitizer_runtime_present();
}  // namespace os

// printf through the swappable vprintf.
inline int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline int printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  int written = vprintf(format, args);
  va_end(args);
  return written;
}

}  // namespace corvane::host
