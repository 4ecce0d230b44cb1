// Start-up: the recorded command line and the choice of allocator.
#include "env/init.h"

#include "corvane.h"
#include "env/init_testing.h"
#include "host/host.h"
#include "runtime/panics.h"
#include "runtime/pool.h"

int32_t __corvane_internal_argc = 0;
char** __corvane_internal_argv = nullptr;

namespace {

int32_t chosen_allocator = CORVANE_ALLOCATOR_SYSTEM;
bool allocator_prepared = false;

}  // namespace

#if !defined(CORVANE_CHECKED_BUILD)
namespace {

// A program instrumented with a sanitizer, linked with this library built
// without one: the sanitizer sees only the heap its run-time hands out, so
// pool blocks would hide uses after free and leaks from it. (A library
// built with the sanitizer keeps the pool, which then takes each block from
// the system allocator: runtime/pool.h.)
bool program_has_its_own_sanitizer() {
  return !CORVANE_POOL_SANITIZED && corvane::host::os::sanitizer_runtime_present();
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
  corvane::use_pool = chosen_allocator == CORVANE_ALLOCATOR_POOL && !program_has_its_own_sanitizer();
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
