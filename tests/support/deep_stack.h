// The size of the stack the calling thread was given, to show that a test
// meant to run on a small stack really does (a platform may round a
// requested size up, or impose a minimum).
#pragma once

#include <cstddef>

#include "tests/support/graph_stack.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace corvane::testing {

// Bytes of stack the calling thread can grow into, from the top of its
// stack down to the first inaccessible page (a fence or the end of the
// reservation); 0 when it cannot be told.
inline size_t stack_usable_bytes() {
  char here = 0;
#if defined(_WIN32)
  char* const top = stack_top();
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(&here, &info, sizeof info) == 0) return 0;
  char* const base = static_cast<char*>(info.AllocationBase);
  char* low = static_cast<char*>(info.BaseAddress);
  // Reserved pages below count: the stack grows into them.
  while (low > base && VirtualQuery(low - 1, &info, sizeof info) != 0 && info.AllocationBase == base &&
         !(info.State == MEM_COMMIT && (info.Protect & PAGE_NOACCESS) != 0)) {
    low = static_cast<char*>(info.BaseAddress);
  }
  return static_cast<size_t>(top - low);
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
