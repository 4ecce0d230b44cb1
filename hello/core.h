/* Core-library routines used by the main module (package corvanelang/core),
 * and the main module's own routines that its tests call directly. */
#ifndef HELLO_CORE_H
#define HELLO_CORE_H

#include "corvane.h"

#ifdef __cplusplus
extern "C" {
#endif

/* println of package corvanelang/core/builtin, for String. Borrows s. */
void _Q0FPB7printlnGsE(uint16_t* s);

/* ---- integer formatting (package corvanelang/core/int) ------------------
 *
 * Int::to_string.inner: value in the given radix (2 to 36), lowercase
 * digits, a leading '-' for negative values (sign and magnitude). Returns a
 * new string of exactly the needed length, or the static "0" for zero. An
 * invalid radix prints "radix must be between 2 and 36" to standard error
 * and ends the run, whatever the value.
 */
uint16_t* _Q0MPC13int3Int18to__string_2einner(int32_t value, int32_t radix);

/* Digit counts of a magnitude: dec_count32, hex_count32, radix_count32. */
int32_t _Q0FPB12dec__count32(uint32_t magnitude);
int32_t _Q0FPB12hex__count32(uint32_t magnitude);
int32_t _Q0FPB14radix__count32(uint32_t magnitude, uint32_t radix);

/* Digit writers: fill units [start, total) of s from the right with the
 * digits of a non-zero magnitude; total - start is the exact digit count. */
void _Q0FPB20int__to__string__dec(uint16_t* s, uint32_t magnitude, int32_t start, int32_t total);
void _Q0FPB20int__to__string__hex(uint16_t* s, uint32_t magnitude, int32_t start, int32_t total);
void _Q0FPB24int__to__string__generic(uint16_t* s, uint32_t magnitude, int32_t start, int32_t total,
                                      uint32_t radix);

/* ---- the main module (package username/hello/cmd/main) ------------------ */

/* Payload of an Array[Int] record: a kind-0 layout object (meta word
 * 0x40000000, layout entry 0) owning one count of its int32 buffer. */
typedef struct hello_array_int {
  int32_t* buffer; /* the only reference: slot at word 0 of the layout entry */
  int32_t length;  /* elements in use */
  uint32_t unused; /* never read or written */
} hello_array_int;

/* fib, doubly recursive, wrapping at 32 bits; n <= 1 gives n. */
int32_t _Q0FP48username5hello3cmd4main3fib(int32_t n);

/* Array::unsafe_make_uninit for Int: a new record (count 1) over a new,
 * unset int32 buffer of len elements (the static empty one for 0). */
hello_array_int* _Q0MPC15array5Array20unsafe__make__uninitGiE(int32_t len);

/* Turns the caller's one reference to a record into one reference to its
 * buffer (stored into *length as well as returned): count > 1 drops one
 * count of the record and retains the buffer; count 1 frees the record's
 * block without releasing the buffer, whose count passes to the caller; a
 * static record is left alone. Compiled code emits this inline. */
int32_t* hello_array_int_take_buffer(hello_array_int* record, int32_t* length);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
