/*
 * A program that chose the pool and then makes one deliberate memory
 * mistake, for the checking tools to report (tests/e2e/pool_asan.sh,
 * tests/e2e/pool_valgrind.sh):
 *   use-after-free  reads a string's unit after its last release
 *   leak            never releases a string
 *   clean           makes and releases objects of several sizes
 */
#include <stdint.h>
#include <string.h>

#include "corvane.h"

/* Each mode is a function of its own, so that no register or stack slot
 * of main keeps the leaked block's address until the leak check runs. */
__attribute__((noinline)) static void leak(void) { (void)corvane_make_string(5, 0x61); }

__attribute__((noinline)) static void clean(void) {
  for (int32_t n = 0; n < 5000; n += 37) corvane_decref(corvane_make_string(n, 0x62));
}

__attribute__((noinline)) static int use_after_free(void) {
  uint16_t* volatile s = corvane_make_string(5, 0x61);
  corvane_decref(s);
  return s[2] == 0x61 ? 3 : 4;
}

int main(int argc, char** argv) {
  corvane_set_allocator(CORVANE_ALLOCATOR_POOL);
  corvane_runtime_init(argc, argv);
  if (corvane_allocator() != CORVANE_ALLOCATOR_POOL || argc != 2) return 2;
  if (strcmp(argv[1], "use-after-free") == 0) return use_after_free();
  if (strcmp(argv[1], "leak") == 0) {
    leak();
    return 0;
  }
  if (strcmp(argv[1], "clean") == 0) {
    clean();
    return 0;
  }
  return 2;
}
