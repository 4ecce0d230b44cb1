/* strings in C: each number formatted by snprintf into its own malloc'd
 * buffer, the three pieces copied into a new buffer, the pieces freed. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MODULUS 1000000007

static char* to_string(int32_t v, size_t* len) {
  char* s = malloc(12);
  if (s == NULL) abort();
  *len = (size_t)snprintf(s, 12, "%d", v);
  return s;
}

int main(int argc, char** argv) {
  int n = argc > 1 ? atoi(argv[1]) : 10000000;
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    size_t a_len, b_len;
    char* a = to_string(i, &a_len);
    char* b = to_string(7 * i, &b_len);
    size_t len = a_len + 1 + b_len;
    char* s = malloc(len + 1);
    if (s == NULL) abort();
    memcpy(s, a, a_len);
    s[a_len] = ',';
    memcpy(s + a_len + 1, b, b_len + 1);
    free(a);
    free(b);
    sum = (sum + (int64_t)len + 3 * (unsigned char)s[len / 2] + 5 * (unsigned char)s[len - 1]) % MODULUS;
    free(s);
  }
  printf("%lld\n", (long long)sum);
  return 0;
}
