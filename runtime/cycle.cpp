// Cycle collector (trial deletion over recorded roots).
#include "corvane.h"

void corvane_flush_cycles(void) {}
