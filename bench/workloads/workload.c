/* Size argument and checksum line of the Corvane-side workload programs. */
#include "workload.h"

#include "core.h"

int32_t workload_size(int32_t fallback) {
  void** args = corvane_rt_get_cli_args();
  int32_t value = fallback;
  if (corvane_length_of(args) >= 2) {
    const uint16_t* s = (const uint16_t*)args[1];
    int32_t n = corvane_length_of(s), i;
    /* At most nine digits keep the value at or below 999999999, so the int32_t accumulation below
       cannot overflow. */
    if (n == 0 || n > 9) corvane_panic();
    value = 0;
    for (i = 0; i < n; ++i) {
      if (s[i] < '0' || s[i] > '9') corvane_panic();
      value = value * 10 + (s[i] - '0');
    }
  }
  /* s points at a string held by args, so the list is released only after its digits are read. */
  corvane_decref(args);
  return value;
}

void workload_print_checksum(int64_t sum) {
  uint16_t* s = _Q0MPC13int3Int18to__string_2einner((int32_t)sum, 10);
  _Q0FPB7printlnGsE(s);
  corvane_decref(s);
}
