// Windows half of the platform layer: kernel32 and msvcrt themselves.
#define WIN32_LEAN_AND_MEAN
#define _CRT_RAND_S
#include <stdlib.h>
#include <windows.h>

#include "host/host.h"

namespace corvane::host::os {

// The wide() casts below change only the pointer type and convert nothing, so both unit types must
// have the same size. A platform with a 4-byte wchar_t stops here at compile time.
static_assert(sizeof(wchar_t) == sizeof(uint16_t), "UTF-16 units are wchar_t on Windows");

static const wchar_t* wide(const uint16_t* units) { return reinterpret_cast<const wchar_t*>(units); }
static wchar_t* wide(uint16_t* units) { return reinterpret_cast<wchar_t*>(units); }

FILE* stdio_stream(int index) { return index == 2 ? stderr : stdout; }

// The leading :: picks kernel32's function. Without it the name would resolve to this wrapper,
// which would call itself.
void* GetStdHandle(int32_t which) { return ::GetStdHandle(static_cast<DWORD>(which)); }

int32_t GetConsoleMode(void* handle, uint32_t* mode) {
  DWORD value = 0;
  BOOL ok = ::GetConsoleMode(handle, &value);
  if (mode != nullptr) *mode = value;
  return ok;
}

int32_t WriteConsoleW(void* handle, const uint16_t* units, uint32_t count, uint32_t* written) {
  // Starts at 0 so that a call failing before it stores a count reports no units written.
  DWORD done = 0;
  BOOL ok = ::WriteConsoleW(handle, units, count, written != nullptr ? &done : nullptr, nullptr);
  if (written != nullptr) *written = done;
  return ok;
}

// The code is kept per thread and later API calls may replace it, so a wrapper makes no further
// call between a failure and its return.
uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(uint32_t code) { ::SetLastError(code); }

uint32_t GetEnvironmentVariableW(const uint16_t* name, uint16_t* buffer, uint32_t size) {
  return ::GetEnvironmentVariableW(wide(name), wide(buffer), size);
}

int32_t SetEnvironmentVariableW(const uint16_t* name, const uint16_t* value) {
  return ::SetEnvironmentVariableW(wide(name), wide(value));
}

uint16_t* GetEnvironmentStringsW() { return reinterpret_cast<uint16_t*>(::GetEnvironmentStringsW()); }

int32_t FreeEnvironmentStringsW(uint16_t* block) { return ::FreeEnvironmentStringsW(wide(block)); }

uint32_t GetCurrentDirectoryW(uint32_t size, uint16_t* buffer) {
  return ::GetCurrentDirectoryW(size, wide(buffer));
}

uint32_t GetModuleFileNameW(uint16_t* buffer, uint32_t size) {
  // A null module means the executable of the process, even if this code is linked into a DLL.
  return ::GetModuleFileNameW(nullptr, wide(buffer), size);
}

uint32_t GetCurrentProcessId() { return ::GetCurrentProcessId(); }

uint32_t FormatMessageW(uint32_t flags, const void* source, uint32_t code, uint32_t language,
                        uint16_t* buffer, uint32_t size, va_list* arguments) {
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER, buffer is really the address of a pointer. The cast
  // leaves that address unchanged, so kernel32 stores its block there, and the caller frees it
  // with LocalFree.
  return ::FormatMessageW(flags, source, code, language, wide(buffer), size, arguments);
}

void* LocalFree(void* memory) { return ::LocalFree(memory); }

int32_t rand_s(uint32_t* value) {
  // The result is stored even on failure, so only a zero status makes it a random number.
  unsigned int drawn = 0;
  errno_t status = ::rand_s(&drawn);
  *value = drawn;
  return status;
}

int32_t QueryPerformanceCounter(int64_t* count) {
  LARGE_INTEGER value;
  BOOL ok = ::QueryPerformanceCounter(&value);
  *count = value.QuadPart;
  return ok;
}

int32_t QueryPerformanceFrequency(int64_t* frequency) {
  LARGE_INTEGER value;
  BOOL ok = ::QueryPerformanceFrequency(&value);
  *frequency = value.QuadPart;
  return ok;
}

void GetSystemTimeAsFileTime(uint64_t* file_time) {
  // The two 32-bit halves are joined by shifting because FILETIME guarantees only 4-byte
  // alignment. High 1 and low 2 give 4294967298.
  FILETIME value;
  ::GetSystemTimeAsFileTime(&value);
  *file_time = (static_cast<uint64_t>(value.dwHighDateTime) << 32) | value.dwLowDateTime;
}

// A reservation starts at a multiple of the allocation granularity (64 KiB,
// kRegionAlignment), so it is aligned as it comes.
void* region_reserve(size_t bytes) {
  void* base = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (base == nullptr) ::SetLastError(kErrorNotEnoughMemory);
  return base;
}

// MEM_RELEASE demands size 0 and the exact base VirtualAlloc returned. It frees the whole
// reservation, so a region cannot be released in parts.
int32_t region_release(void* base, size_t /*bytes*/) { return ::VirtualFree(base, 0, MEM_RELEASE); }

// Committed private pages are backed at first touch only; the hint is
// declined.
int32_t region_populate(void* /*base*/, size_t /*bytes*/) { return 0; }

}  // namespace corvane::host::os
