/* Compiled as C99, C11 and with tcc: the public header is plain C. */
#include "corvane.h"

CORVANE_STATIC_STRING(check_empty, 0, 0);
CORVANE_STATIC_STRING(check_hi, 2, 0x68, 0x69);

CORVANE_STATIC_ASSERT(sizeof(check_hi) == 16, "header, two units, terminator, padding");
CORVANE_STATIC_ASSERT(CORVANE_STATIC_RC(CORVANE_KIND_SCALAR_ARRAY) == -31, "static rc word");

uint16_t* header_check_string(void);
uint16_t* header_check_string(void) {
  (void)check_empty;
  return CORVANE_STRING_PAYLOAD(check_hi);
}

int32_t header_check_count(void* obj);
int32_t header_check_count(void* obj) { return corvane_count_of(obj); }
