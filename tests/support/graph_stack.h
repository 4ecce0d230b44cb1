// Runs a function on a fresh thread with a small stack, to show that a walk
// does not recurse per object. POSIX threads take the size from their
// attributes; on Windows the thread is created with CreateThread, and
// whatever the system reserves beyond the requested size is fenced off.
#pragma once

#include <cstddef>
#include <functional>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace corvane::testing {

inline constexpr size_t kSmallStack = 64 * 1024;

#if defined(_WIN32)
// The highest address of the calling thread's stack, from its thread block.
inline char* stack_top() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"  // the gs-relative read looks out of bounds
  return static_cast<char*>(reinterpret_cast<NT_TIB*>(NtCurrentTeb())->StackBase);
#pragma GCC diagnostic pop
}
#endif

// Returns false when the thread could not be started.
inline bool run_on_small_stack(const std::function<void()>& body, size_t stack_bytes = kSmallStack) {
  struct Call {
    static void run(void* arg) { (*static_cast<const std::function<void()>*>(arg))(); }
  };
#if defined(_WIN32)
  // Wine reserves at least 1 MiB whatever is asked: the part below the
  // requested size is made inaccessible while the body runs, so that the
  // body has no more stack than on Windows.
  struct Fenced {
    const std::function<void()>* body;
    size_t stack_bytes;
  };
  struct Thunk {
    static DWORD WINAPI start(LPVOID p) {
      const Fenced& f = *static_cast<const Fenced*>(p);
      char* const top = stack_top();
      char here = 0;
      MEMORY_BASIC_INFORMATION info;
      char* fence_low = nullptr;
      size_t fence_bytes = 0;
      if (VirtualQuery(&here, &info, sizeof info) != 0) {
        fence_low = static_cast<char*>(info.AllocationBase);
        char* const limit = top - f.stack_bytes;
        fence_bytes = limit > fence_low ? static_cast<size_t>(limit - fence_low) : 0;
      }
      DWORD old = 0;
      if (fence_bytes != 0 && (VirtualAlloc(fence_low, fence_bytes, MEM_COMMIT, PAGE_NOACCESS) == nullptr ||
                               !VirtualProtect(fence_low, fence_bytes, PAGE_NOACCESS, &old))) {
        return 1;
      }
      Call::run(const_cast<std::function<void()>*>(f.body));
      if (fence_bytes != 0) VirtualProtect(fence_low, fence_bytes, PAGE_READWRITE, &old);
      return 0;
    }
  };
  Fenced fenced{&body, stack_bytes};
  HANDLE thread =
      CreateThread(nullptr, stack_bytes, Thunk::start, &fenced, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  DWORD fenced_ok = 1;
  GetExitCodeThread(thread, &fenced_ok);
  CloseHandle(thread);
  return fenced_ok == 0;
#else
  void* arg = const_cast<std::function<void()>*>(&body);
  struct Thunk {
    static void* start(void* p) {
      Call::run(p);
      return nullptr;
    }
  };
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  pthread_t thread;
  ok = ok && pthread_create(&thread, &attr, Thunk::start, arg) == 0;
  pthread_attr_destroy(&attr);
  if (ok) pthread_join(thread, nullptr);
  return ok;
#endif
}

}  // namespace corvane::testing
