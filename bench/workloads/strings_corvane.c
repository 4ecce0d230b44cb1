/* strings: n times to_string(i) + "," + to_string(7 i). The compiler emits a
 * chain of + as one join of its operands; the formatted temporaries die
 * right after it. */
#include "core.h"
#include "corvane.h"
#include "workload.h"

CORVANE_STATIC_STRING(lit_comma, 1, ',');

uint32_t corvane_layout_table_data[] = {0, 0};

void corvane_init(void) { corvane_layout_table = corvane_layout_table_data; }

#define to_string(v) _Q0MPC13int3Int18to__string_2einner((v), 10)

void corvane_main(void) {
  int32_t n = workload_size(10000000);
  int64_t sum = 0;
  int32_t i;
  for (i = 0; i < n; ++i) {
    uint16_t* parts[3];
    uint16_t* s;
    int32_t len;
    parts[0] = to_string(i);
    parts[1] = CORVANE_STRING_PAYLOAD(lit_comma);
    parts[2] = to_string(i * 7);
    s = corvane_join_strings(3, parts);
    corvane_decref_inline(parts[0]);
    corvane_decref_inline(parts[2]);
    len = corvane_length_of(s);
    sum = (sum + len + 3 * s[len / 2] + 5 * s[len - 1]) % WORKLOAD_MODULUS;
    corvane_decref_inline(s);
  }
  workload_print_checksum(sum);
}
