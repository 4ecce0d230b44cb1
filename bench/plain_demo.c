/* The demo's computations and output as a plain C program with printf: the
 * anchor of the demo_process benchmark row. */
#include <stdio.h>

static int fib(int n) { return n <= 1 ? n : fib(n - 1) + fib(n - 2); }

int main(void) {
  int sum = 0, i;
  int source[5] = {1, 2, 3, 4, 5};
  int doubled[5];
  printf(
      "Hello from Corvane \xE2\x80\x94 \xE8\xBF\x99\xE4\xBB\xBD exe \xE6\x98\xAF\xE5\x9C\xA8 Linux "
      "\xE4\xB8\x8A\xE4\xBA\xA4\xE5\x8F\x89\xE7\xBC\x96\xE8\xAF\x91\xE7\x9A\x84\xEF\xBC\x81\n");
  for (i = 0; i < 10; ++i) sum += fib(i + 20);
  printf("fib(20..29) \xE4\xB9\x8B\xE5\x92\x8C = %d\n", sum);
  printf("fib(35) = %d\n", fib(35));
  for (i = 0; i < 5; ++i) doubled[i] = source[i] * 2;
  printf("doubled = ");
  for (i = 0; i < 5; ++i) printf("%d ", doubled[i]);
  printf("\n");
  return 0;
}
