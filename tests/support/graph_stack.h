// Runs a function on a fresh thread with a small stack, to show that a walk
// does not recurse per object. POSIX threads take the size from their
// attributes; on Windows the thread is created with CreateThread.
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

// Returns false when the thread could not be started.
inline bool run_on_small_stack(const std::function<void()>& body, size_t stack_bytes = kSmallStack) {
  struct Call {
    static void run(void* arg) { (*static_cast<const std::function<void()>*>(arg))(); }
  };
  void* arg = const_cast<std::function<void()>*>(&body);
#if defined(_WIN32)
  struct Thunk {
    static DWORD WINAPI start(LPVOID p) {
      Call::run(p);
      return 0;
    }
  };
  HANDLE thread = CreateThread(nullptr, stack_bytes, Thunk::start, arg,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
#else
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
