/* Core-library routines, compiled C in the shape the compiler emits. */
#include "core.h"

void _Q0FPB7printlnGsE(uint16_t *s) { corvane_println(s); }
