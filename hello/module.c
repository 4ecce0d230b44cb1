/* The main module of package username/hello/cmd/main: its data, its layout
 * table and its body, as the compiler emits them. */
#include "core.h"
#include "corvane.h"

/* "Hello from Corvane — 这份 exe 是在 Linux 上交叉编译的！" */
CORVANE_STATIC_STRING(lit_greeting, 44, 0x0048, 0x0065, 0x006C, 0x006C, 0x006F, 0x0020, 0x0066, 0x0072,
                      0x006F, 0x006D, 0x0020, 0x0043, 0x006F, 0x0072, 0x0076, 0x0061, 0x006E, 0x0065, 0x0020,
                      0x2014, 0x0020, 0x8FD9, 0x4EFD, 0x0020, 0x0065, 0x0078, 0x0065, 0x0020, 0x662F, 0x5728,
                      0x0020, 0x004C, 0x0069, 0x006E, 0x0075, 0x0078, 0x0020, 0x4E0A, 0x4EA4, 0x53C9, 0x7F16,
                      0x8BD1, 0x7684, 0xFF01);

/* "fib(20..29) 之和 = " */
CORVANE_STATIC_STRING(lit_sum_prefix, 17, 'f', 'i', 'b', '(', '2', '0', '.', '.', '2', '9', ')', ' ', 0x4E4B,
                      0x548C, ' ', '=', ' ');
CORVANE_STATIC_STRING(lit_fib35_prefix, 10, 'f', 'i', 'b', '(', '3', '5', ')', ' ', '=', ' ');
CORVANE_STATIC_STRING(lit_empty, 0, 0);
CORVANE_STATIC_STRING(lit_space, 1, ' ');
CORVANE_STATIC_STRING(lit_doubled_prefix, 10, 'd', 'o', 'u', 'b', 'l', 'e', 'd', ' ', '=', ' ');

/* One entry at offset 0: the Array[Int] record, 16 bytes, one slot at 0. */
uint32_t corvane_layout_table_data[] = {4, 1, CORVANE_FIELD_REF(0)};

void corvane_init(void) { corvane_layout_table = corvane_layout_table_data; }

/* Int arithmetic wraps modulo 2^32: it is done on the unsigned words. */
#define INT_ADD(a, b) ((int32_t)((uint32_t)(a) + (uint32_t)(b)))
#define INT_MUL(a, b) ((int32_t)((uint32_t)(a) * (uint32_t)(b)))

int32_t _Q0FP48username5hello3cmd4main3fib(int32_t n) {
  if (n <= 1) return n;
  return INT_ADD(_Q0FP48username5hello3cmd4main3fib(n - 1), _Q0FP48username5hello3cmd4main3fib(n - 2));
}

hello_array_int* _Q0MPC15array5Array20unsafe__make__uninitGiE(int32_t len) {
  int32_t* buffer = corvane_make_int32_array_raw(len);
  hello_array_int* record = (hello_array_int*)corvane_malloc(16);
  corvane_header_of(record)->meta = CORVANE_LAYOUT_WORD(0);
  record->buffer = buffer;
  record->length = len;
  return record;
}

/* The record's count c decides: c > 1 keeps the record for its other owners
 * (count field lowered in place, kind/status/root bits kept) and takes a new
 * count of the buffer; c = 1 gives the record's block back without releasing
 * its field, so the record's count of the buffer becomes the caller's; a
 * static record (c = -1) is left as it is. */
int32_t* hello_array_int_take_buffer(hello_array_int* record, int32_t* length) {
  corvane_header* h = corvane_header_of(record);
  int32_t* buffer = record->buffer;
  *length = record->length;
  if (corvane_rc_is_counted(h->rc)) {
    if (corvane_rc_release_one(h)) {
      corvane_free_raw(h);
    } else {
      corvane_incref(buffer);
    }
  }
  return buffer;
}

#define to_string(v) _Q0MPC13int3Int18to__string_2einner((v), 10)
#define fib _Q0FP48username5hello3cmd4main3fib

void corvane_main(void) {
  int32_t sum = 0, i, j, n, m;
  int32_t *b, *p, *q;
  uint16_t *s, *t, *f, *g, *acc;
  hello_array_int *a, *d;

  _Q0FPB7printlnGsE(CORVANE_STRING_PAYLOAD(lit_greeting));

  for (i = 0; i < 10; ++i) sum = INT_ADD(sum, fib(i + 20));
  s = to_string(sum);
  t = corvane_add_string(CORVANE_STRING_PAYLOAD(lit_sum_prefix), s);
  corvane_decref(s);
  _Q0FPB7printlnGsE(t);
  corvane_decref(t);

  s = to_string(fib(35));
  t = corvane_add_string(CORVANE_STRING_PAYLOAD(lit_fib35_prefix), s);
  corvane_decref(s);
  _Q0FPB7printlnGsE(t);
  corvane_decref(t);

  b = corvane_make_int32_array_raw(5);
  b[0] = 1;
  b[1] = 2;
  b[2] = 3;
  b[3] = 4;
  b[4] = 5;
  a = (hello_array_int*)corvane_malloc(16);
  corvane_header_of(a)->meta = CORVANE_LAYOUT_WORD(0);
  a->buffer = b;
  a->length = 5;

  d = _Q0MPC15array5Array20unsafe__make__uninitGiE(a->length);
  p = hello_array_int_take_buffer(a, &n);
  for (j = 0; j < n; ++j) d->buffer[j] = INT_MUL(p[j], 2);
  corvane_decref(p);

  acc = CORVANE_STRING_PAYLOAD(lit_empty);
  q = hello_array_int_take_buffer(d, &m);
  for (j = 0; j < m; ++j) {
    f = to_string(q[j]);
    g = corvane_add_string(acc, f);
    corvane_decref(f);
    corvane_decref(acc);
    acc = corvane_add_string(g, CORVANE_STRING_PAYLOAD(lit_space));
    corvane_decref(g);
  }
  corvane_decref(q);

  t = corvane_add_string(CORVANE_STRING_PAYLOAD(lit_doubled_prefix), acc);
  corvane_decref(acc);
  _Q0FPB7printlnGsE(t);
  corvane_decref(t);
}
