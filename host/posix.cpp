// POSIX half of the platform layer: the kernel32 contract the run-time was
// written against, rebuilt on Linux. Error codes are the Windows numbers,
// kept in a plain variable (the run-time is single-threaded and avoids
// thread_local so that programs built by tcc link against it).
#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "host/host.h"

namespace corvane::host::os {

namespace {

uint32_t last_error = 0;

// Handles are small non-null tokens: fd + 1, so fd 1 is handle 2.
// NOLINTNEXTLINE(performance-no-int-to-ptr): a handle is an integer token
void* handle_of_fd(int fd) { return reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1); }
int fd_of_handle(void* handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)) - 1; }

bool write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A console write may end on the high half of a pair; the half waits here
// for the next call on the same descriptor so the pair prints as one
// character. Index: fd 0..2.
uint16_t pending_high[3] = {0, 0, 0};

size_t put_scalar(uint8_t* out, uint32_t v) {
  if (v < 0x80) {
    out[0] = static_cast<uint8_t>(v);
    return 1;
  }
  if (v < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (v >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (v & 0x3F));
    return 2;
  }
  if (v < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (v >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (v & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (v >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((v >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (v & 0x3F));
  return 4;
}

}  // namespace

FILE* stdio_stream(int index) { return index == 2 ? stderr : stdout; }

void* GetStdHandle(int32_t which) {
  int fd = which == kStdOutputHandle ? 1 : which == kStdErrorHandle ? 2 : which == -10 ? 0 : -1;
  if (fd < 0) {
    last_error = kErrorInvalidParameter;
    return kInvalidHandle;
  }
  // A closed descriptor is "no handle": null, as Windows reports it.
  if (::fcntl(fd, F_GETFD) == -1) return nullptr;
  return handle_of_fd(fd);
}

int32_t GetConsoleMode(void* handle, uint32_t* mode) {
  int fd = fd_of_handle(handle);
  if (fd < 0 || fd > 2 || ::isatty(fd) == 0) {
    last_error = 6;  // ERROR_INVALID_HANDLE
    return 0;
  }
  if (mode != nullptr) *mode = 3;
  return 1;
}

int32_t WriteConsoleW(void* handle, const uint16_t* units, uint32_t count, uint32_t* written) {
  int fd = fd_of_handle(handle);
  if (fd < 0 || fd > 2) {
    last_error = 6;
    return 0;
  }
  uint8_t buffer[1024];
  size_t used = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t u = units[i];
    uint16_t high = pending_high[fd];
    pending_high[fd] = 0;
    uint32_t scalar;
    if (high != 0 && u >= 0xDC00 && u <= 0xDFFF) {
      scalar = 0x10000 + ((static_cast<uint32_t>(high - 0xD800) << 10) | (u - 0xDC00));
    } else {
      if (high != 0) used += put_scalar(buffer + used, 0xFFFD);
      if (u >= 0xD800 && u <= 0xDBFF) {
        pending_high[fd] = static_cast<uint16_t>(u);
        continue;
      }
      scalar = (u >= 0xDC00 && u <= 0xDFFF) ? 0xFFFD : u;
    }
    used += put_scalar(buffer + used, scalar);
    if (used > sizeof buffer - 8) {
      if (!write_all(fd, buffer, used)) {
        last_error = 29;  // ERROR_WRITE_FAULT
        return 0;
      }
      used = 0;
    }
  }
  if (used > 0 && !write_all(fd, buffer, used)) {
    last_error = 29;
    return 0;
  }
  if (written != nullptr) *written = count;
  return 1;
}

uint32_t GetLastError() { return last_error; }
void SetLastError(uint32_t code) { last_error = code; }

uint32_t GetCurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

int32_t rand_s(uint32_t* value) {
  // The kernel's cryptographic source; never a seeded PRNG.
  uint8_t* out = reinterpret_cast<uint8_t*>(value);
  size_t got = 0;
  while (got < sizeof *value) {
    ssize_t n = ::getrandom(out + got, sizeof *value - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      *value = 0;
      return EINVAL;
    }
    got += static_cast<size_t>(n);
  }
  return 0;
}

int32_t QueryPerformanceCounter(int64_t* count) {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  *count = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  return 1;
}

int32_t QueryPerformanceFrequency(int64_t* frequency) {
  *frequency = 1000000000;
  return 1;
}

void GetSystemTimeAsFileTime(uint64_t* file_time) {
  // 100-ns intervals since 1601-01-01, from the real-time clock.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  *file_time = static_cast<uint64_t>(now.tv_sec) * 10000000u + static_cast<uint64_t>(now.tv_nsec) / 100u +
               116444736000000000ull;
}

void* region_reserve(size_t bytes) {
  // mmap aligns to the system page only: map one alignment more and give
  // back what lies before the first aligned address and after the region.
  const size_t span = bytes + kRegionAlignment;
  void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    last_error = kErrorNotEnoughMemory;
    return nullptr;
  }
  char* start = static_cast<char*>(mapped);
  const size_t lead =
      (kRegionAlignment - reinterpret_cast<uintptr_t>(start) % kRegionAlignment) % kRegionAlignment;
  if (lead != 0) ::munmap(start, lead);
  ::munmap(start + lead + bytes, span - lead - bytes);
  return start + lead;
}

// Adjacent regions merge into one kernel mapping; releasing one from the
// middle splits it, which the kernel refuses once the process has
// vm.max_map_count mappings. The memory itself then goes back all the same.
int32_t region_release(void* base, size_t bytes) {
  if (::munmap(base, bytes) == 0) return 1;
  ::madvise(base, bytes, MADV_DONTNEED);
  return 0;
}

int32_t region_populate(void* base, size_t bytes) {
#if !defined(MADV_POPULATE_WRITE)
  constexpr int MADV_POPULATE_WRITE = 23;  // older headers; a kernel before 5.14 refuses it
#endif
  return ::madvise(base, bytes, MADV_POPULATE_WRITE) == 0 ? 1 : 0;
}

}  // namespace corvane::host::os
