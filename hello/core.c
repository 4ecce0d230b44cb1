/* Core-library routines, compiled C in the shape the compiler emits. */
#include "core.h"

#include <string.h>

void _Q0FPB7printlnGsE(uint16_t* s) { corvane_println(s); }

/* ---- integer formatting ---------------------------------------------------
 *
 * One exact-length string per non-zero value, filled from the right:
 *
 *   unit:   0     1   ...   total-1
 *          ['-'][most ... least significant digit]    (the sign only if < 0)
 *           ^ start = 1 with a sign, else 0
 *
 * The writers work on the magnitude, the wrapped negation read as unsigned,
 * so -2147483648 has the magnitude 2147483648 and needs no special case.
 */

CORVANE_STATIC_STRING(lit_radix_error, 30, 'r', 'a', 'd', 'i', 'x', ' ', 'm', 'u', 's', 't', ' ', 'b', 'e',
                      ' ', 'b', 'e', 't', 'w', 'e', 'e', 'n', ' ', '2', ' ', 'a', 'n', 'd', ' ', '3', '6');
CORVANE_STATIC_STRING(lit_zero, 1, '0');
CORVANE_STATIC_STRING(lit_digits, 36, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd',
                      'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u',
                      'v', 'w', 'x', 'y', 'z');

#define DIGIT(d) ((uint16_t)(0x30u + (d)))

/* Bit scans of a non-zero word: the compiler's instruction where it has
 * one, otherwise a five-step binary search (tcc). */
#if defined(__GNUC__) && !defined(__TINYC__)
#define leading_zeros32(x) ((int32_t)__builtin_clz(x))
#define trailing_zeros32(x) ((int32_t)__builtin_ctz(x))
#else
static int32_t leading_zeros32(uint32_t x) {
  int32_t n = 0;
  if ((x & 0xFFFF0000u) == 0) {
    n += 16;
    x <<= 16;
  }
  if ((x & 0xFF000000u) == 0) {
    n += 8;
    x <<= 8;
  }
  if ((x & 0xF0000000u) == 0) {
    n += 4;
    x <<= 4;
  }
  if ((x & 0xC0000000u) == 0) {
    n += 2;
    x <<= 2;
  }
  if ((x & 0x80000000u) == 0) {
    n += 1;
  }
  return n;
}
static int32_t trailing_zeros32(uint32_t x) {
  int32_t n = 0;
  if ((x & 0x0000FFFFu) == 0) {
    n += 16;
    x >>= 16;
  }
  if ((x & 0x000000FFu) == 0) {
    n += 8;
    x >>= 8;
  }
  if ((x & 0x0000000Fu) == 0) {
    n += 4;
    x >>= 4;
  }
  if ((x & 0x00000003u) == 0) {
    n += 2;
    x >>= 2;
  }
  if ((x & 0x00000001u) == 0) {
    n += 1;
  }
  return n;
}
#endif

/* The routines below are exported under their own symbols and also used
 * inline by Int::to_string.inner, so the common call costs no call chain:
 * each exported symbol is a thin wrapper around its static body. */

/* A comparison tree: no division. */
static inline int32_t dec_count32(uint32_t m) {
  if (m < 100000u) {
    if (m >= 1000u) return m >= 10000u ? 5 : 4;
    if (m >= 100u) return 3;
    return m >= 10u ? 2 : 1;
  }
  if (m >= 10000000u) {
    if (m >= 1000000000u) return 10;
    return m >= 100000000u ? 9 : 8;
  }
  return m >= 1000000u ? 7 : 6;
}

/* The highest set bit's position in whole nibbles, plus one. */
static inline int32_t hex_count32(uint32_t m) {
  if (m == 0) return 1;
  return (31 - leading_zeros32(m)) / 4 + 1;
}

/* The number of divisions by the radix that bring m to 0, found without
 * dividing: for a power-of-two radix from the bit length, otherwise as the
 * least n with radix^n > m (the powers stay below 36 * 2^32 in 64 bits). */
static inline int32_t radix_count32(uint32_t m, uint32_t radix) {
  int32_t n = 1;
  uint64_t power = radix;
  if (m == 0) return 1;
  if ((radix & (radix - 1u)) == 0) {
    int32_t bits = 32 - leading_zeros32(m);
    switch (radix) { /* bits / log2(radix), rounded up; constant divisors */
      case 2:
        return bits;
      case 4:
        return (bits + 1) / 2;
      case 8:
        return (bits + 2) / 3;
      case 16:
        return (bits + 3) / 4;
      default:
        return (bits + 4) / 5; /* 32 */
    }
  }
  if (radix == 36) { /* 36^1 .. 36^6; 36^7 passes 2^32 */
    if (m < 1296u) return m < 36u ? 1 : 2;
    if (m < 1679616u) return m < 46656u ? 3 : 4;
    if (m < 2176782336u) return m < 60466176u ? 5 : 6;
    return 7;
  }
  while (power <= m) {
    power *= radix;
    ++n;
  }
  return n;
}

/* "00" to "99": the two digit units of every value below 100 in one word,
 * tens digit in the low half. Stored with memcpy, a word is the units in
 * memory order on the little-endian targets Corvane runs on: a pair is one
 * load and one store, four digits one 8-byte store. */
#define PAIR(t, o) ((uint32_t)('0' + (t)) | ((uint32_t)('0' + (o)) << 16))
#define PAIRS(t)                                                                                  \
  PAIR(t, 0), PAIR(t, 1), PAIR(t, 2), PAIR(t, 3), PAIR(t, 4), PAIR(t, 5), PAIR(t, 6), PAIR(t, 7), \
      PAIR(t, 8), PAIR(t, 9)
static const uint32_t digit_pairs[100] = {PAIRS(0), PAIRS(1), PAIRS(2), PAIRS(3), PAIRS(4),
                                          PAIRS(5), PAIRS(6), PAIRS(7), PAIRS(8), PAIRS(9)};
#undef PAIRS
#undef PAIR

/* Stores the decimal digits d / 10 and d % 10 (d below 100) at s[0], s[1]. */
static inline void put_pair(uint16_t* s, uint32_t d) { memcpy(s, &digit_pairs[d], 4); }

/* Stores the four decimal digits of t (below 10000) at s[0] to s[3]. */
static inline void put_quad(uint16_t* s, uint32_t t) {
  uint64_t quad = (uint64_t)digit_pairs[t / 100u] | (uint64_t)digit_pairs[t % 100u] << 32;
  memcpy(s, &quad, 8);
}

/* Four digits per division by 10000 while the number is large, then two per
 * division by 100, then the last one or two. */
static inline void int_to_string_dec(uint16_t* s, uint32_t m, int32_t start, int32_t total) {
  int32_t r = total - start;
  while (m >= 10000u) {
    uint32_t t = m % 10000u;
    m /= 10000u;
    put_quad(s + start + r - 4, t);
    r -= 4;
  }
  while (m >= 100u) {
    uint32_t t = m % 100u;
    m /= 100u;
    put_pair(s + start + r - 2, t);
    r -= 2;
  }
  if (m >= 10u) {
    put_pair(s + start + r - 2, m);
  } else {
    s[start + r - 1] = DIGIT(m);
  }
}

/* "00" to "ff": the two hexadecimal digit units of every byte in one word,
 * high nibble's digit in the low half (memory order, as digit_pairs). */
#define HEXD(d) ((uint32_t)((d) < 10 ? 0x30 + (d) : 0x57 + (d)))
#define HEXPAIR(h, l) (HEXD(h) | HEXD(l) << 16)
#define HEXROW(h)                                                                                          \
  HEXPAIR(h, 0), HEXPAIR(h, 1), HEXPAIR(h, 2), HEXPAIR(h, 3), HEXPAIR(h, 4), HEXPAIR(h, 5), HEXPAIR(h, 6), \
      HEXPAIR(h, 7), HEXPAIR(h, 8), HEXPAIR(h, 9), HEXPAIR(h, 10), HEXPAIR(h, 11), HEXPAIR(h, 12),         \
      HEXPAIR(h, 13), HEXPAIR(h, 14), HEXPAIR(h, 15)
static const uint32_t hex_pairs[256] = {HEXROW(0),  HEXROW(1),  HEXROW(2),  HEXROW(3), HEXROW(4),  HEXROW(5),
                                        HEXROW(6),  HEXROW(7),  HEXROW(8),  HEXROW(9), HEXROW(10), HEXROW(11),
                                        HEXROW(12), HEXROW(13), HEXROW(14), HEXROW(15)};
#undef HEXROW
#undef HEXPAIR
#undef HEXD

/* "0000" to "1111": the four binary digit units of every nibble in one
 * 8-byte word, most significant bit's digit in the lowest unit. */
#define BIT(n, k) ((uint64_t)(0x30u + (((n) >> (k)) & 1u)))
#define BINQUAD(n) (BIT(n, 3) | BIT(n, 2) << 16 | BIT(n, 1) << 32 | BIT(n, 0) << 48)
static const uint64_t bin_quads[16] = {
    BINQUAD(0), BINQUAD(1), BINQUAD(2),  BINQUAD(3),  BINQUAD(4),  BINQUAD(5),  BINQUAD(6),  BINQUAD(7),
    BINQUAD(8), BINQUAD(9), BINQUAD(10), BINQUAD(11), BINQUAD(12), BINQUAD(13), BINQUAD(14), BINQUAD(15)};
#undef BINQUAD
#undef BIT

/* Two digits per byte from the pair table, bounded by the position count,
 * so leading zero nibbles inside the last byte are never written. */
static inline void int_to_string_hex(uint16_t* s, uint32_t m, int32_t start, int32_t total) {
  int32_t r = total - start;
  while (r >= 2) {
    memcpy(s + start + r - 2, &hex_pairs[m & 0xFFu], 4);
    r -= 2;
    m >>= 8;
  }
  if (r == 1) s[start] = CORVANE_STRING_PAYLOAD(lit_digits)[m & 0xFu];
}

/* Eight binary digits per byte (two nibble words), then a last nibble word,
 * then the last one to three bits one at a time: the position count is the
 * bit length, so no store reaches left of the first digit. */
static inline void int_to_string_bin(uint16_t* s, uint32_t m, int32_t start, int32_t total) {
  int32_t r = total - start;
  while (r >= 8) {
    memcpy(s + start + r - 4, &bin_quads[m & 0xFu], 8);
    memcpy(s + start + r - 8, &bin_quads[(m >> 4) & 0xFu], 8);
    r -= 8;
    m >>= 8;
  }
  if (r >= 4) {
    memcpy(s + start + r - 4, &bin_quads[m & 0xFu], 8);
    r -= 4;
    m >>= 4;
  }
  while (r > 0) {
    s[start + r - 1] = DIGIT(m & 1u);
    --r;
    m >>= 1;
  }
}

/* One digit per division, from unit end - 1 leftwards. */
static inline void int_to_string_divide(uint16_t* s, uint32_t m, int32_t end, uint32_t radix) {
  const uint16_t* digits = CORVANE_STRING_PAYLOAD(lit_digits);
  while (m != 0) {
    uint32_t q = m / radix;
    s[--end] = digits[m - q * radix];
    m = q;
  }
}

/* Radix 2 and 16 by their tables; other powers of two one digit per step by
 * mask and shift; the rest by division. */
static inline void int_to_string_generic(uint16_t* s, uint32_t m, int32_t start, int32_t total,
                                         uint32_t radix) {
  const uint16_t* digits = CORVANE_STRING_PAYLOAD(lit_digits);
  int32_t r = total - start;
  if (radix == 2) {
    int_to_string_bin(s, m, start, total);
    return;
  }
  if (radix == 16) {
    int_to_string_hex(s, m, start, total);
    return;
  }
  if ((radix & (radix - 1u)) == 0) {
    int32_t shift = trailing_zeros32(radix);
    uint32_t mask = radix - 1u;
    while (m != 0) {
      s[start + r - 1] = digits[m & mask];
      --r;
      m >>= shift;
    }
    return;
  }
  int_to_string_divide(s, m, total, radix);
}

int32_t _Q0FPB12dec__count32(uint32_t m) { return dec_count32(m); }
int32_t _Q0FPB12hex__count32(uint32_t m) { return hex_count32(m); }
int32_t _Q0FPB14radix__count32(uint32_t m, uint32_t radix) { return radix_count32(m, radix); }
void _Q0FPB20int__to__string__dec(uint16_t* s, uint32_t m, int32_t start, int32_t total) {
  int_to_string_dec(s, m, start, total);
}
void _Q0FPB20int__to__string__hex(uint16_t* s, uint32_t m, int32_t start, int32_t total) {
  int_to_string_hex(s, m, start, total);
}
void _Q0FPB24int__to__string__generic(uint16_t* s, uint32_t m, int32_t start, int32_t total, uint32_t radix) {
  int_to_string_generic(s, m, start, total, radix);
}

/* The three radix families, each in a function of its own that
 * Int::to_string.inner enters by a tail call: the decimal path then saves
 * only the few registers it keeps across the allocation. The value is not
 * 0 and the radix is valid. The string comes from corvane_make_string_raw:
 * the sign and the writers store every unit of it before it is returned,
 * so a fill would only be overwritten. */
#if defined(__GNUC__) && !defined(__TINYC__)
#define NOINLINE __attribute__((noinline))
#else
#define NOINLINE
#endif

static NOINLINE uint16_t* to_string_dec(int32_t value) {
  uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
  int32_t sign = value < 0 ? 1 : 0;
  int32_t total = dec_count32(magnitude) + sign;
  uint16_t* s = corvane_make_string_raw(total);
  int_to_string_dec(s, magnitude, sign, total);
  if (sign) s[0] = '-';
  return s;
}

static NOINLINE uint16_t* to_string_hex(int32_t value) {
  uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
  int32_t sign = value < 0 ? 1 : 0;
  int32_t total = hex_count32(magnitude) + sign;
  uint16_t* s = corvane_make_string_raw(total);
  int_to_string_hex(s, magnitude, sign, total);
  if (sign) s[0] = '-';
  return s;
}

/* Radix 36 has a function of its own with no radix in scope: the divisor is
 * a constant there, so the compiler divides by multiplying by its
 * reciprocal (inlined into the generic path, the radix test would be folded
 * back into a division by the variable). */
static NOINLINE uint16_t* to_string_b36(int32_t value) {
  uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
  int32_t sign = value < 0 ? 1 : 0;
  int32_t total = radix_count32(magnitude, 36u) + sign;
  uint16_t* s = corvane_make_string_raw(total);
  int_to_string_divide(s, magnitude, total, 36u);
  if (sign) s[0] = '-';
  return s;
}

static NOINLINE uint16_t* to_string_generic(int32_t value, uint32_t radix) {
  uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
  int32_t sign = value < 0 ? 1 : 0;
  int32_t total = radix_count32(magnitude, radix) + sign;
  uint16_t* s = corvane_make_string_raw(total);
  int_to_string_generic(s, magnitude, sign, total, radix);
  if (sign) s[0] = '-';
  return s;
}

uint16_t* _Q0MPC13int3Int18to__string_2einner(int32_t value, int32_t radix) {
  /* The common radixes first: they need no range test. */
  if (radix == 10) return value == 0 ? CORVANE_STRING_PAYLOAD(lit_zero) : to_string_dec(value);
  if (radix == 16) return value == 0 ? CORVANE_STRING_PAYLOAD(lit_zero) : to_string_hex(value);
  if (radix < 2 || radix > 36) {
    corvane_eprintln(CORVANE_STRING_PAYLOAD(lit_radix_error));
    corvane_panic();
  }
  if (value == 0) return CORVANE_STRING_PAYLOAD(lit_zero);
  if (radix == 36) return to_string_b36(value);
  return to_string_generic(value, (uint32_t)radix);
}
