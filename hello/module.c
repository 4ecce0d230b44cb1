/* The main module of package username/hello/cmd/main: its data, its layout
 * table and its body, as the compiler emits them. */
#include "corvane.h"
#include "core.h"

/* "Hello from Corvane — 这份 exe 是在 Linux 上交叉编译的！" */
CORVANE_STATIC_STRING(lit_greeting, 44, 0x0048, 0x0065, 0x006C, 0x006C, 0x006F, 0x0020, 0x0066,
                      0x0072, 0x006F, 0x006D, 0x0020, 0x0043, 0x006F, 0x0072, 0x0076, 0x0061,
                      0x006E, 0x0065, 0x0020, 0x2014, 0x0020, 0x8FD9, 0x4EFD, 0x0020, 0x0065,
                      0x0078, 0x0065, 0x0020, 0x662F, 0x5728, 0x0020, 0x004C, 0x0069, 0x006E,
                      0x0075, 0x0078, 0x0020, 0x4E0A, 0x4EA4, 0x53C9, 0x7F16, 0x8BD1, 0x7684,
                      0xFF01);

/* One entry at offset 0: the Array[Int] record, 16 bytes, one slot at 0. */
uint32_t corvane_layout_table_data[] = {4, 1, CORVANE_FIELD_REF(0)};

void corvane_init(void) { corvane_layout_table = corvane_layout_table_data; }

void corvane_main(void) { _Q0FPB7printlnGsE(CORVANE_STRING_PAYLOAD(lit_greeting)); }
