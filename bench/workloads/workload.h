/* Routines every Corvane-side workload program shares: the size argument and
 * the checksum line. Compiled like a core-library module of the program. */
#ifndef CORVANE_WORKLOAD_H
#define CORVANE_WORKLOAD_H

#include "corvane.h"

/* Checksums are kept modulo this prime in 64-bit arithmetic by every
 * program of every language, so they fit the 32-bit Int of the output. */
#define WORKLOAD_MODULUS 1000000007

/* The first command-line argument as a decimal number, or `fallback` when
 * there is none; a malformed argument ends the run with a panic. */
int32_t workload_size(int32_t fallback);

/* Prints the checksum (0 <= sum < WORKLOAD_MODULUS) on its own line. */
void workload_print_checksum(int64_t sum);

#endif
