/* Core-library routines used by the main module (package corvanelang/core). */
#ifndef HELLO_CORE_H
#define HELLO_CORE_H

#include "corvane.h"

/* println of package corvanelang/core/builtin, for String. Borrows s. */
void _Q0FPB7printlnGsE(uint16_t *s);

#endif
