// Start-up: the recorded command line and the choice of allocator.
#include "env/init.h"

#include "corvane.h"
#include "env/init_testing.h"
#include "runtime/panics.h"
#include "runtime/pool.h"

int32_t __corvane_internal_argc = 0;
char** __corvane_internal_argv = nullptr;

namespace {

int32_t chosen_allocator = CORVANE_ALLOCATOR_SYSTEM;
bool allocator_prepared = false;

}  // namespace

#if !defined(_WIN32)
// Defined by the run-time of AddressSanitizer and of LeakSanitizer; the weak
// reference is null in a program that carries neither.
extern "C" void __lsan_do_leak_check(void) __attribute__((weak, visibility("default")));
#endif

#if !defined(CORVANE_CHECKED_BUILD)
namespace {

// A program instrumented with a sanitizer, linked with this library built
// without one: the sanitizer sees only the heap its run-time hands out, so
// pool blocks would hide uses after free and leaks from it. (A library
// built with the sanitizer keeps the pool, which then takes each block from
// the system allocator: runtime/pool.h.) The address is loaded into a
// register before the test, as for TinyCC's __rt_error (host/posix_trace.cpp).
bool sanitizer_runtime_present() {
#if defined(_WIN32) || CORVANE_POOL_SANITIZED
  return false;
#else
  void (*check)(void) = &__lsan_do_leak_check;
  __asm__("" : "+r"(check));
  return check != nullptr;
#endif
}

}  // namespace
#endif

void corvane_set_allocator(int32_t mode) {
  if (allocator_prepared) corvane::allocator_chosen_late(mode, chosen_allocator);
  if (mode != CORVANE_ALLOCATOR_SYSTEM && mode != CORVANE_ALLOCATOR_POOL)
    corvane::unknown_allocator_mode(mode);
  chosen_allocator = mode;
}

int32_t corvane_allocator(void) { return chosen_allocator; }

// Called again (a second corvane_runtime_init), it keeps the choice it made.
void corvane_allocator_init(void) {
  if (allocator_prepared) return;
  allocator_prepared = true;
#if !defined(CORVANE_CHECKED_BUILD)
  // The checked build keeps its shadowed blocks on the system allocator.
  corvane::use_pool = chosen_allocator == CORVANE_ALLOCATOR_POOL && !sanitizer_runtime_present();
#endif
}

void corvane_runtime_init(int32_t argc, char** argv) {
  __corvane_internal_argc = argc;
  __corvane_internal_argv = argv;
  corvane_allocator_init();
}

uint32_t corvane_version(void) { return CORVANE_VERSION; }

#if defined(CORVANE_HOST_SWAPPABLE)
void corvane::forget_allocator_choice_for_testing() {
  allocator_prepared = false;
  chosen_allocator = CORVANE_ALLOCATOR_SYSTEM;
  corvane::use_pool = false;
}
#endif
