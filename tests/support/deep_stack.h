// The size of the stack the calling thread was given, to show that a test
// meant to run on a small stack really does (a platform may round a
// requested size up, or impose a minimum).
#pragma once

#include <cstddef>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace corvane::testing {

// Bytes reserved for the calling thread's stack, guard pages included; 0
// when it cannot be told.
inline size_t stack_reserved_bytes() {
  char here = 0;
#if defined(_WIN32)
  // The stack is one reservation: add up the regions that share its base.
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(&here, &info, sizeof info) == 0) return 0;
  char* const base = static_cast<char*>(info.AllocationBase);
  size_t total = 0;
  for (char* at = base; VirtualQuery(at, &info, sizeof info) != 0 && info.AllocationBase == base;
       at += info.RegionSize) {
    total += info.RegionSize;
  }
  return total;
#else
  (void)here;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  size_t size = 0;
  const bool ok = pthread_attr_getstack(&attr, &low, &size) == 0;
  pthread_attr_destroy(&attr);
  return ok ? size : 0;
#endif
}

}  // namespace corvane::testing
