/*
 * corvane.h: the interface between compiled Corvane code and its run-time.
 *
 * Plain C99, also valid C11, C++ and tcc input. Sections:
 *   1. types and portability macros
 *   2. the object header and its bit fields
 *   3. the layout table
 *   4. reference counting and destruction
 *   5. allocation of strings, bytes and arrays
 *   6. strings and bytes
 *   7. arrays and external objects
 *   8. output, UTF transcoding and the process environment
 *   9. clocks
 *  10. diagnostics, start-up and the cycle collector
 *
 * Objects are always passed by the address of their payload; the 8-byte
 * header sits directly below it (16 bytes of prefix for kind 3 arrays).
 * The library is single-threaded: nothing here is atomic or locked.
 */
#ifndef CORVANE_H
#define CORVANE_H

#include <stddef.h>
#include <stdint.h>

/*
 * The version of this header and of the library built from it. CMake reads
 * these three lines; they are the only place the version is written.
 * Compatibility: a library serves a program compiled against this header when
 * the majors are equal and the library's minor is at least the header's
 * (a minor adds calls, a major removes or changes them; a patch changes no
 * exported call or layout). The combined number is major * 1000000 +
 * minor * 1000 + patch, so 0.2.0 is 2000.
 */
#define CORVANE_VERSION_MAJOR 0
#define CORVANE_VERSION_MINOR 2
#define CORVANE_VERSION_PATCH 0
#define CORVANE_VERSION_NUMBER(major, minor, patch) \
  ((uint32_t)(major)*1000000u + (uint32_t)(minor)*1000u + (uint32_t)(patch))
#define CORVANE_VERSION \
  CORVANE_VERSION_NUMBER(CORVANE_VERSION_MAJOR, CORVANE_VERSION_MINOR, CORVANE_VERSION_PATCH)

/* ===== 1. types and portability macros ================================= */

#if defined(_WIN32)
#if defined(CORVANE_BUILDING_SHARED)
#define CORVANE_API __declspec(dllexport)
#elif defined(CORVANE_SHARED)
#define CORVANE_API __declspec(dllimport)
#else
#define CORVANE_API
#endif
#elif defined(__GNUC__) && !defined(__TINYC__)
#define CORVANE_API __attribute__((visibility("default")))
#else
#define CORVANE_API
#endif

#if defined(__cplusplus)
#define CORVANE_NORETURN [[noreturn]]
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define CORVANE_NORETURN _Noreturn
#elif defined(__GNUC__)
#define CORVANE_NORETURN __attribute__((noreturn))
#else
#define CORVANE_NORETURN
#endif

#if defined(__GNUC__) && !defined(__TINYC__)
#define CORVANE_LIKELY(x) __builtin_expect(!!(x), 1)
#define CORVANE_UNLIKELY(x) __builtin_expect(!!(x), 0)
#else
#define CORVANE_LIKELY(x) (x)
#define CORVANE_UNLIKELY(x) (x)
#endif

/* One static assertion macro for C++, C11 and C99 (negative array size). */
#define CORVANE_CONCAT_(a, b) a##b
#define CORVANE_CONCAT(a, b) CORVANE_CONCAT_(a, b)
#if defined(__cplusplus)
#define CORVANE_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L && !defined(__TINYC__)
#define CORVANE_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define CORVANE_STATIC_ASSERT(cond, msg) \
  typedef char CORVANE_CONCAT(corvane_static_assert_line_, __LINE__)[(cond) ? 1 : -1]
#endif

#ifdef __cplusplus
extern "C" {
#endif

CORVANE_STATIC_ASSERT(sizeof(void*) == 8, "Corvane targets 64-bit platforms only");

/* The combined version number the library was built with. */
CORVANE_API uint32_t corvane_version(void);

/* Nonzero when a library of version `library` serves a program compiled
 * against version `built` (both combined numbers): same major, minor at
 * least the program's. */
static inline int corvane_version_fits(uint32_t library, uint32_t built) {
  return library / 1000000u == built / 1000000u && library % 1000000u / 1000u >= built % 1000000u / 1000u;
}

/* The start-up check of compiled code: nonzero when the library it runs
 * with has the exported calls and layouts this header describes. */
static inline int corvane_library_fits(void) {
  return corvane_version_fits(corvane_version(), CORVANE_VERSION);
}

/* A finalizer of an external object: receives the payload address. */
typedef void (*corvane_finalizer)(void* payload);

/* A visitor of the child walk: receives the address of a non-null slot. */
typedef void (*corvane_visitor)(void** slot);

/* ===== 2. the object header ============================================ */

/*
 * The rc word, a signed 32-bit integer:
 *
 *   31                               5   4   3 2   1 0
 *  +----------------------------------+----+-----+-----+
 *  | count (signed 27 bits)           |root|stat |kind |
 *  +----------------------------------+----+-----+-----+
 *
 * count >= 1: an ordinary heap object with that many owners.
 * count == 0: being destroyed, or released while still in the root buffer.
 * count == -1: a static object, never counted, destroyed or freed.
 * Whole-word comparisons decide: rc >= 32 <=> count >= 1, rc >= 64 <=>
 * count >= 2, rc <= 31 <=> count <= 0. Counting adds or subtracts 32.
 */
typedef struct corvane_header {
  int32_t rc;    /* see the drawing above */
  uint32_t meta; /* length (kinds 1-3) or class selector (kind 0) */
} corvane_header;

CORVANE_STATIC_ASSERT(sizeof(corvane_header) == 8, "object header is 8 bytes");
CORVANE_STATIC_ASSERT(offsetof(corvane_header, rc) == 0, "rc word at header offset 0");
CORVANE_STATIC_ASSERT(offsetof(corvane_header, meta) == 4, "meta word at header offset 4");

/* Kind-3 arrays carry 8 more bytes in front of the header. */
typedef struct corvane_valtype_prefix {
  uint32_t elem_layout; /* bits 8-29: layout offset of one element */
  uint32_t zero;        /* written as 0, not read while the object lives */
} corvane_valtype_prefix;

CORVANE_STATIC_ASSERT(sizeof(corvane_valtype_prefix) == 8, "kind-3 prefix is 8 bytes");

#define CORVANE_KIND_REGULAR 0
#define CORVANE_KIND_SCALAR_ARRAY 1
#define CORVANE_KIND_REF_ARRAY 2
#define CORVANE_KIND_REF_VALTYPE_ARRAY 3

#define CORVANE_STATUS_CANDIDATE 0
#define CORVANE_STATUS_PENDING 1
#define CORVANE_STATUS_LIVE 2
#define CORVANE_STATUS_DEAD 3

#define CORVANE_RC_KIND_MASK 0x3
#define CORVANE_RC_STATUS_SHIFT 2
#define CORVANE_RC_STATUS_MASK 0xC
#define CORVANE_RC_IN_ROOT 0x10
#define CORVANE_RC_LOW_MASK 0x1F
#define CORVANE_RC_COUNT_SHIFT 5
#define CORVANE_RC_ONE 32
#define CORVANE_RC_TWO 64
#define CORVANE_MAX_COUNT 0x3FFFFFF /* 2^26 - 1 */

/* rc word of a static object of the given kind: count -1. */
#define CORVANE_STATIC_RC(kind) ((int32_t)(-32 + (kind)))

/* Meta word of a kind-0 object: the two top bits select the class. */
#define CORVANE_META_CLASS_MASK 0xC0000000u
#define CORVANE_META_LAYOUT 0x40000000u   /* top bits 01 */
#define CORVANE_META_EXTERNAL 0x80000000u /* top bits 10 */
#define CORVANE_META_SIZE_MASK 0x3FFFFFFFu
#define CORVANE_LAYOUT_OFFSET(word) (((uint32_t)(word) >> 8) & 0x3FFFFFu)
#define CORVANE_LAYOUT_WORD(offset) (CORVANE_META_LAYOUT | ((uint32_t)(offset) << 8))
/*
 * Bit 0 of a layout object's meta word declares its class acyclic: no chain
 * of references from such an object can lead back to it (its fields hold
 * only strings, bytes, number arrays or other acyclic classes). Such objects
 * are never recorded by corvane_release_cyclic or by the library's own
 * releases, and complete-mode collections do not walk through them. Write
 * CORVANE_LAYOUT_WORD(offset) | CORVANE_META_ACYCLIC. Strings, bytes, number
 * arrays, plain and external objects are acyclic without it.
 */
#define CORVANE_META_ACYCLIC 0x1u

static inline corvane_header* corvane_header_of(const void* obj) {
  return (corvane_header*)((char*)obj - sizeof(corvane_header));
}

static inline corvane_valtype_prefix* corvane_valtype_prefix_of(const void* obj) {
  return (corvane_valtype_prefix*)((char*)obj - 16);
}

/*
 * The counting rules on an rc word. These inline definitions are the only
 * ones: compiled code and the library itself count through them.
 */

/* The signed 27-bit count of an rc word. */
static inline int32_t corvane_rc_count(int32_t rc) { return rc >> CORVANE_RC_COUNT_SHIFT; }

/* The rc word with its count replaced (-2^26 <= count < 2^26), bits 0-4 kept. */
static inline int32_t corvane_rc_with_count(int32_t rc, int32_t count) {
  return (int32_t)(((uint32_t)count << CORVANE_RC_COUNT_SHIFT) | ((uint32_t)rc & CORVANE_RC_LOW_MASK));
}

/* Counted objects have count >= 1; statics (-1) and released objects (0) are never counted. */
static inline int corvane_rc_is_counted(int32_t rc) { return rc >= CORVANE_RC_ONE; }

/* count == 1, one unsigned comparison of the whole word. */
static inline int corvane_rc_is_unique(int32_t rc) {
  return (uint32_t)rc - (uint32_t)CORVANE_RC_ONE < (uint32_t)CORVANE_RC_ONE;
}

/*
 * Adds one owner to a counted object. Returns 0, changing nothing, when the
 * count is already CORVANE_MAX_COUNT: one more would carry into the sign bit
 * and make the object read as a static. The caller then ends the run.
 */
static inline int corvane_rc_add_one(corvane_header* h) {
  int32_t rc = h->rc;
  if (rc >= CORVANE_RC_ONE) {
    int32_t raised = (int32_t)((uint32_t)rc + (uint32_t)CORVANE_RC_ONE);
    if (CORVANE_UNLIKELY(raised < 0)) return 0;
    h->rc = raised;
  }
  return 1;
}

/*
 * Adds k owners to a counted object in one step. Returns 0, changing
 * nothing, when the count would pass CORVANE_MAX_COUNT.
 */
static inline int corvane_rc_add(corvane_header* h, uint32_t k) {
  int32_t rc = h->rc;
  uint64_t count;
  if (rc < CORVANE_RC_ONE) return 1;
  count = (uint64_t)(uint32_t)corvane_rc_count(rc) + k;
  if (CORVANE_UNLIKELY(count > CORVANE_MAX_COUNT)) return 0;
  h->rc = corvane_rc_with_count(rc, (int32_t)count);
  return 1;
}

/*
 * Takes one owner away. Returns 1 when that was the last one (count 1): the
 * rc word is left as it is and the object is to be destroyed. Statics and
 * released objects are left alone (returns 0).
 */
static inline int corvane_rc_release_one(corvane_header* h) {
  int32_t rc = h->rc;
  if (rc >= CORVANE_RC_TWO) {
    h->rc = rc - CORVANE_RC_ONE;
    return 0;
  }
  return rc >= CORVANE_RC_ONE;
}

static inline int32_t corvane_count_of(const void* obj) {
  return corvane_rc_count(corvane_header_of(obj)->rc);
}

static inline int32_t corvane_length_of(const void* obj) { return (int32_t)corvane_header_of(obj)->meta; }

/*
 * Static string literals as compiled code lays them out: an 8-byte aligned
 * header with count -1 followed by the units and a zero terminator unit.
 * List the units; the terminator is added. For the empty string list 0.
 *
 *   CORVANE_STATIC_STRING(lit_hi, 2, 0x68, 0x69);
 *   _Q0FPB7printlnGsE(CORVANE_STRING_PAYLOAD(lit_hi));
 */
#define CORVANE_STATIC_HEADER(kind, len) \
  ((uint64_t)(uint32_t)CORVANE_STATIC_RC(kind) | ((uint64_t)(uint32_t)(len) << 32))
#define CORVANE_STATIC_STRING(name, len, ...) \
  static struct {                             \
    uint64_t header;                          \
    uint16_t units[(len) + 1];                \
  } name = {CORVANE_STATIC_HEADER(CORVANE_KIND_SCALAR_ARRAY, len), {__VA_ARGS__}}
#define CORVANE_STRING_PAYLOAD(name) ((uint16_t*)(name).units)

/* ===== 3. the layout table ============================================= */

/*
 * An array of 32-bit words; a layout offset indexes words, not entries.
 * Entry: word 0 payload size in words, word 1 descriptor count N, then N
 * descriptors. Descriptor bit 0: inline value (1) or 8-byte slot (0);
 * bits 1-31: field offset in 32-bit words.
 */
#define CORVANE_FIELD_REF(word_offset) ((uint32_t)(word_offset) << 1)
#define CORVANE_FIELD_INLINE(word_offset) (((uint32_t)(word_offset) << 1) | 1u)

/* Points at the program's table; set by corvane_init before any object. */
CORVANE_API extern const uint32_t* corvane_layout_table;

/* Readable names of the cycle statuses, indexed by status. */
CORVANE_API extern const char* const cycle_status_names[4];

/* ===== 4. reference counting and destruction =========================== */

/* size + 8 bytes; rc word 32 (count 1, kind 0); meta word left to the caller. */
CORVANE_API void* corvane_malloc(uint64_t size);
CORVANE_API void corvane_incref(void* obj);
CORVANE_API void corvane_decref(void* obj);
CORVANE_API int corvane_is_unique_ptr(const void* ptr);
CORVANE_API void corvane_free_raw(void* block);
CORVANE_API void corvane_deferred_free(void* obj);
CORVANE_API void* libc_malloc(uint64_t size);
CORVANE_API void libc_free(void* ptr);
CORVANE_API void corvane_drop_object(void* obj);
CORVANE_API void corvane_allocator_init(void);

/*
 * corvane_incref and corvane_decref with their common cases inlined (same
 * semantics); the rare cases (count limit, destruction) call out of line.
 */
static inline void corvane_incref_inline(void* obj) {
  if (CORVANE_UNLIKELY(!corvane_rc_add_one(corvane_header_of(obj)))) {
    corvane_incref(obj); /* the count is at its limit: ends the run */
  }
}

static inline void corvane_decref_inline(void* obj) {
  if (corvane_rc_release_one(corvane_header_of(obj))) corvane_drop_object(obj);
}

/* Value-type and enum reference helpers: arguments are value addresses. */
CORVANE_API void corvane_incref_value_enum(void* value);
CORVANE_API void corvane_incref_value_enum_loop(void* value);
CORVANE_API void corvane_decref_value_enum(void* value);
CORVANE_API void corvane_decref_value_enum_loop(void* value);
CORVANE_API void corvane_update_ref_enum_valtype_rc(int32_t n, void* value);
CORVANE_API void corvane_update_ref_valtype_rc(int32_t n, void* value, uint32_t layout);

/* ===== 5. allocation of array-shaped objects =========================== */

/* 8 + ((len + t) << shift) bytes, t = 1 for shifts 0 and 1; panics on len < 0. */
CORVANE_API void* corvane_malloc_array(int32_t kind, int32_t elem_size_shift, int32_t len);

/* ===== 6. strings and bytes ============================================ */

CORVANE_API uint16_t* corvane_make_string_raw(int32_t len);
CORVANE_API uint16_t* corvane_make_string(int32_t len, int32_t value);
CORVANE_API uint8_t* corvane_make_bytes_raw(int32_t len);
CORVANE_API uint8_t* corvane_make_bytes(int32_t len, int32_t value);
CORVANE_API uint16_t* corvane_add_string(uint16_t* a, uint16_t* b);

/*
 * corvane_join_strings: a new string (count 1) holding parts[0], ...,
 * parts[n - 1] one after the other, made with one allocation. The parts are
 * borrowed (counts unchanged; statics welcome, a part may appear more than
 * once); the array itself is only read. n == 0 gives a new empty string.
 * Panics, before allocating, when n < 0 or the total length exceeds
 * 2^31 - 1 units.
 *
 * The compiler emits a chain a + b + ... + z as one join of its operands.
 */
CORVANE_API uint16_t* corvane_join_strings(int32_t n, uint16_t* const* parts);

/*
 * corvane_append_string: a followed by b. a is consumed (the caller's count
 * of a passes into the call), b is borrowed (b may be a itself). The result
 * carries the caller's count: use it in place of a, never a again.
 *   - b empty: the result is a itself, unchanged.
 *   - a has count 1 and is not recorded as a cycle root: a's block is grown
 *     (reallocated, so the result may move) and b's units written behind a's.
 *   - otherwise (a shared, or static): a new string of count 1, and a loses
 *     the caller's count.
 * Panics, before any change, when the total length exceeds 2^31 - 1 units.
 */
CORVANE_API uint16_t* corvane_append_string(uint16_t* a, const uint16_t* b);
CORVANE_API uint16_t* corvane_unsafe_string_substring(uint16_t* s, int32_t start, int32_t end);
CORVANE_API uint16_t* corvane_unsafe_bytes_sub_string(uint8_t* b, int32_t offset, int32_t len);
CORVANE_API void corvane_unsafe_bytes_blit(uint8_t* dst, int32_t dst_offset, uint8_t* src, int32_t src_offset,
                                           int32_t len);
CORVANE_API int32_t corvane_val_array_equal_sized(const void* a, const void* b, int32_t elem_size);

/* ===== 7. arrays and external objects ================================== */

CORVANE_API int32_t* corvane_make_int32_array_raw(int32_t len);
CORVANE_API int32_t* corvane_make_int32_array(int32_t len, int32_t value);
CORVANE_API float* corvane_make_float_array_raw(int32_t len);
CORVANE_API float* corvane_make_float_array(int32_t len, float value);
CORVANE_API int64_t* corvane_make_int64_array_raw(int32_t len);
CORVANE_API int64_t* corvane_make_int64_array(int32_t len, int64_t value);
CORVANE_API double* corvane_make_double_array_raw(int32_t len);
CORVANE_API double* corvane_make_double_array(int32_t len, double value);
CORVANE_API void** corvane_make_extern_ref_array_raw(int32_t len);
CORVANE_API void** corvane_make_extern_ref_array(int32_t len, void* value);
CORVANE_API void** corvane_make_ref_array_raw(int32_t len);
CORVANE_API void** corvane_make_ref_array(int32_t len, void* value);
CORVANE_API void* corvane_make_scalar_valtype_array_raw(int32_t len, uint64_t elem_size);
CORVANE_API void* corvane_make_scalar_valtype_array(int32_t len, uint64_t elem_size, const void* init);
CORVANE_API void* corvane_make_v128_array_raw(int32_t len);
CORVANE_API void* corvane_make_v128_array(int32_t len, uint64_t w0, uint64_t w1);
CORVANE_API void* corvane_make_ref_valtype_array_raw(int32_t len, uint64_t elem_size, uint32_t layout);
CORVANE_API void* corvane_make_ref_valtype_array(int32_t len, uint64_t elem_size, uint32_t layout,
                                                 const void* init);
CORVANE_API void* corvane_make_external_object(corvane_finalizer finalizer, uint32_t size);

CORVANE_API int32_t corvane_unsafe_ref_array_blit(void** dst, int32_t dst_offset, void** src,
                                                  int32_t src_offset, int32_t len);
CORVANE_API int32_t corvane_unsafe_val_array_blit(void* dst, int32_t dst_offset, void* src,
                                                  int32_t src_offset, int32_t len, int32_t elem_size);
CORVANE_API void** corvane_make_ref_array_with_blit(int32_t len, void* fill, void** src, int32_t src_offset,
                                                    int32_t dst_offset, int32_t copy_len);

/* Payload addresses of the eleven static empty arrays (count -1, length 0). */
CORVANE_API extern void* const corvane_empty_extern_ref_array;
CORVANE_API extern void* const corvane_empty_ref_array;
CORVANE_API extern void* const corvane_empty_double_array;
CORVANE_API extern void* const corvane_empty_float_array;
CORVANE_API extern void* const corvane_empty_int64_array;
CORVANE_API extern void* const corvane_empty_int32_array;
CORVANE_API extern void* const corvane_empty_int16_array;
CORVANE_API extern void* const corvane_empty_int8_array;
CORVANE_API extern void* const corvane_empty_ref_valtype_array;
CORVANE_API extern void* const corvane_empty_v128_array;
CORVANE_API extern void* const corvane_empty_scalar_valtype_array;

/* ===== 8. output, UTF transcoding and the process environment ========== */

CORVANE_API void corvane_println(const uint16_t* s);
CORVANE_API void corvane_eprintln(const uint16_t* s);

/* Results: count written (>= 0) or ~offset of the first bad piece (< 0). */
CORVANE_API int32_t corvane_utf8_encode_from_utf16(const uint16_t* src, int32_t start, int32_t len,
                                                   uint8_t* dst, int32_t dst_start);
CORVANE_API int64_t corvane_utf8_len_from_utf16(const uint16_t* src, int32_t start, int32_t len);
CORVANE_API int64_t corvane_utf16_len_from_utf8(const uint8_t* src, int32_t start, int32_t len);
CORVANE_API int32_t corvane_utf8_decode_into_utf16(const uint8_t* src, int32_t start, int32_t len,
                                                   uint16_t* dst, int32_t dst_start);
CORVANE_API int32_t corvane_utf8_decode_lossy_into_utf16(const uint8_t* src, int32_t start, int32_t len,
                                                         uint16_t* dst, int32_t dst_start);

CORVANE_API void corvane_runtime_init(int32_t argc, char** argv);
CORVANE_API void** corvane_rt_get_cli_args(void);
CORVANE_API uint16_t* corvane_rt_get_env_var(const uint16_t* name, int32_t* found);
CORVANE_API void** corvane_rt_get_env_vars(void);
CORVANE_API int32_t corvane_rt_set_env_var(const uint16_t* name, const uint16_t* value);
CORVANE_API int32_t corvane_rt_unset_env_var(const uint16_t* name);
CORVANE_API uint16_t* corvane_rt_get_current_dir(void);
CORVANE_API uint16_t* corvane_rt_get_current_exe(void);
CORVANE_API uint16_t* corvane_rt_get_current_exe_tcc(void);
CORVANE_API int32_t corvane_rt_getpid(void);
CORVANE_API int32_t corvane_rt_get_errno(void);
CORVANE_API uint16_t* corvane_rt_errno_to_string(int32_t code);
CORVANE_API void corvane_rt_free_errno_str(uint16_t* text);
CORVANE_API int32_t corvane_rt_get_random(uint8_t* buffer);

/* ===== 9. clocks ======================================================= */

CORVANE_API void* corvane_monotonic_clock_start(void);
CORVANE_API double corvane_monotonic_clock_stop(void* start);
CORVANE_API int64_t corvane_get_ms_since_epoch(void);

/* ===== 10. diagnostics, start-up and the cycle collector ================ */

CORVANE_NORETURN CORVANE_API void corvane_panic(void);
CORVANE_API int corvane_tcc_backtrace(void* udata, void* pc, const char* file, int line, const char* func,
                                      const char* msg);

/* Root buffer and deferred stack blocks: 256 entries, count, older block. */
typedef struct corvane_root_block {
  void* entries[256];
  uint32_t count;
  struct corvane_root_block* next;
} corvane_root_block;

typedef struct corvane_root_buffer {
  corvane_root_block* roots; /* newest block, null when nothing is recorded */
  uint32_t block_count;      /* blocks allocated since the last collection */
} corvane_root_buffer;

typedef struct corvane_deferred_stack {
  corvane_root_block* top; /* newest block, null when empty */
  uint32_t visit_depth;    /* nesting depth of the running walk */
} corvane_deferred_stack;

CORVANE_API extern corvane_root_buffer corvane_cycle;
CORVANE_API extern corvane_deferred_stack corvane_deferred;

CORVANE_API void corvane_push_root(void* obj);
CORVANE_API int corvane_cycle_collection_threshold(void);
CORVANE_API void corvane_collect_cycles(void);
CORVANE_API void corvane_collect_cycles_for_testing(void);
CORVANE_API void corvane_dump_root_for_testing(void);
CORVANE_API void corvane_possible_root_noninline(void);
/*
 * The end-of-run hook. In recorded mode it does nothing. In complete mode it
 * gives back the spare root blocks the collector keeps for reuse; it does not
 * collect (call corvane_collect_cycles first when a leak checker watches).
 */
CORVANE_API void corvane_flush_cycles(void);

/*
 * Cycle modes.
 *
 * CORVANE_CYCLES_RECORDED (the default): a collection examines the recorded
 * roots and what is reachable from them through recorded objects or objects
 * a collection already examined; a garbage cycle is reclaimed only when each
 * of its members was recorded. Nothing records on its own.
 *
 * CORVANE_CYCLES_COMPLETE: a collection examines everything reachable from
 * the recorded roots, so a garbage cycle is reclaimed by the next collection
 * once any one member was recorded after its last outside owner went. The
 * library then also records every possibly cyclic object that one of its own
 * releases leaves with owners: destruction of a container, ref-array blits
 * and fills, the value-type helpers, the moving blits. Detached root blocks
 * are kept for reuse.
 *
 * corvane_set_cycle_mode: call once at start-up, before any object exists;
 * panics on any other mode value. Switching back to recorded mode gives the
 * spare root blocks back. corvane_cycle_mode returns the mode in force.
 */
#define CORVANE_CYCLES_RECORDED 0
#define CORVANE_CYCLES_COMPLETE 1
CORVANE_API void corvane_set_cycle_mode(int32_t mode);
CORVANE_API int32_t corvane_cycle_mode(void);

/*
 * corvane_release_cyclic(obj): obj consumed, for a value whose type may
 * form cycles (a class, a ref array, a kind-3 array). The last owner
 * destroys it, as corvane_decref does; a static is left alone. An object
 * left with owners is recorded as a possible root, unless it is recorded
 * already or cannot form cycles (CORVANE_META_ACYCLIC, kind 1, plain and
 * external objects), and a collection runs when one is due. Panics when a
 * root block cannot be allocated. Works in both modes.
 *
 * A collection is due when the root buffer has grown past the trigger: 64
 * blocks (16,384 roots) at first; a collection that finds less than a
 * quarter of the objects it walks to be garbage doubles the trigger (at most
 * 1,024 blocks), any other brings it back to 64.
 * corvane_cycle_collection_threshold keeps its fixed 64-block answer for
 * callers that decide themselves.
 */
CORVANE_API void corvane_release_cyclic(void* obj);

/* Spare root blocks the collector keeps for reuse (complete mode). */
CORVANE_API uint32_t corvane_spare_root_blocks_for_testing(void);

/* Whether an object is one the collector may have to examine for cycles. */
static inline int corvane_may_be_cyclic(int32_t rc, uint32_t meta) {
  uint32_t kind = (uint32_t)rc & CORVANE_RC_KIND_MASK;
  if (kind == CORVANE_KIND_REGULAR) {
    return (meta & (CORVANE_META_CLASS_MASK | CORVANE_META_ACYCLIC)) == CORVANE_META_LAYOUT;
  }
  return kind != CORVANE_KIND_SCALAR_ARRAY;
}

/*
 * corvane_release_cyclic with its common cases inlined: while the newest
 * root block has room, or the object is recorded already, the release never
 * leaves the caller except to destroy. Same contract, except that a
 * collection that is due waits for the next out-of-line call.
 */
static inline void corvane_release_cyclic_inline(void* obj) {
  corvane_header* h = corvane_header_of(obj);
  int32_t rc = h->rc;
  corvane_root_block* block = corvane_cycle.roots;
  if ((rc & CORVANE_RC_IN_ROOT) == 0 && (block == NULL || block->count >= 256u)) {
    corvane_release_cyclic(obj); /* a root block may be needed */
    return;
  }
  if (corvane_rc_release_one(h)) {
    corvane_drop_object(obj);
  } else if ((rc & CORVANE_RC_IN_ROOT) == 0 && corvane_rc_is_counted(h->rc) &&
             corvane_may_be_cyclic(rc, h->meta)) {
    block->entries[block->count++] = obj;
    h->rc |= CORVANE_RC_IN_ROOT;
  }
}

/* Provided by the program (its main module), called from its entry. */
void corvane_init(void);
void corvane_main(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* CORVANE_H */
