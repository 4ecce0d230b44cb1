/*
 * The checked library keeps a string's contents through corvane_append_string
 * growing it: first in the block's spare room, then by moving it to a new
 * block. Exits 1 with the first unit that differs.
 */
#include <corvane.h>
#include <stdio.h>

int main(int argc, char** argv) {
  enum { kAppends = 200 };
  uint16_t* s;
  uint16_t* part;
  int32_t i;
  corvane_runtime_init(argc, argv);
  s = corvane_make_string(1, 'q');
  part = corvane_make_string(3, 'x');
  for (i = 0; i < kAppends; ++i) {
    part[0] = (uint16_t)('a' + i % 26);
    s = corvane_append_string(s, part);
  }
  if (corvane_length_of(s) != 1 + 3 * kAppends) {
    fprintf(stderr, "length %d, expected %d\n", (int)corvane_length_of(s), 1 + 3 * kAppends);
    return 1;
  }
  for (i = 0; i < corvane_length_of(s); ++i) {
    const uint16_t expected = i == 0 ? 'q' : (i - 1) % 3 == 0 ? (uint16_t)('a' + (i - 1) / 3 % 26) : 'x';
    if (s[i] != expected) {
      fprintf(stderr, "unit %d is %#x, expected %#x\n", (int)i, (unsigned)s[i], (unsigned)expected);
      return 1;
    }
  }
  corvane_decref(s);
  corvane_decref(part);
  return 0;
}
