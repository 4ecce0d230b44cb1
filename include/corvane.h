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
 *
 * How the comments state each call's contract:
 *   borrowed    the caller keeps its reference; the call neither retains
 *               nor releases the object.
 *   consumed    the caller hands one reference over; the call gives it up
 *               before returning, as corvane_decref does (count above 1:
 *               one less; count 1: destroyed; static or count 0: nothing).
 *               The same object passed twice hands over two references.
 *               In complete cycle mode (section 10) a possibly cyclic
 *               object that such a release leaves with owners is also
 *               recorded as a root.
 *   new         a result with count 1 that the caller owns and releases
 *               as its type asks: corvane_decref, or corvane_release_cyclic
 *               for a value that may form cycles (docs/EMITTING.md).
 *   static      a result with count -1 (a literal, an empty-array static):
 *               never counted or freed; it may be released like any other
 *               result, which does nothing.
 *   panics      the process ends through corvane_panic (abort) after one
 *               line on standard error, written as corvane_eprintln writes
 *               and flushed: "corvane: <call>: <rule broken, with its
 *               values>", where <call> is the exported call the program
 *               made (also for a rule broken deep inside it, such as a
 *               count limit met during a blit). A check that panics runs
 *               before the call has changed anything, unless the comment
 *               says otherwise. Every call that allocates panics when the
 *               allocation fails, so no object result is ever null; the
 *               line then reads "corvane: out of memory: <n> bytes for
 *               <call>" (for the cycle collector's own blocks, "for a block
 *               of the cycle collector"). The line is followed by the
 *               backtrace corvane_print_backtrace prints, starting at the
 *               program's caller of <call> when a symbol table names that
 *               call's frame (otherwise at the library's failing function).
 *   string      a string object: kind 1, 16-bit units, the length in the
 *               meta word, one uncounted zero unit behind the units.
 *   bytes       the same with octets.
 * Object arguments are non-null unless the comment says otherwise; lengths,
 * offsets and counts are signed 32-bit; "count" is the reference count in
 * bits 5-31 of the rc word, at most CORVANE_MAX_COUNT.
 * Collections at the end of a destruction: any call that destroys objects
 * (corvane_decref and the other releases, the blits and fills, the
 * value-type helpers, corvane_append_string) may run a cycle collection
 * (section 10) before it returns, once its outermost destruction has ended:
 * the one a finalizer asked for while the destruction ran. Every reference
 * an object holds must then be counted: overwrite or clear a field, element
 * or inline value before releasing the reference it held.
 * Host services (corvane_rt_*, the clocks, printing) never panic on a system
 * failure: they return the sentinel their comment names and leave the
 * system's error code (a Windows error number on every platform) for
 * corvane_rt_get_errno.
 */
#ifndef CORVANE_H
#define CORVANE_H

#include <stddef.h>
#include <stdint.h>

/*
 * The version of this header and of the library built from it. CMake reads
 * these three lines; they are the only place the version is written.
 * Compatibility: from 1.0 on, a minor release adds calls and layouts, a major
 * release removes or changes one, a patch changes neither; a library serves
 * a program compiled against this header when the majors are equal and the
 * library's minor is at least the header's. While the major is 0, a minor
 * release may change a call as a major one does: a 0.x library serves only
 * programs compiled against the same 0.x, and the shared library's name
 * carries the minor (libcorvane.so.0.3, libcorvane-0.3.dll) so that a
 * program linked against one 0.x never loads another. The combined number
 * is major * 1000000 + minor * 1000 + patch, so 0.3.0 is 3000.
 */
#define CORVANE_VERSION_MAJOR 0
#define CORVANE_VERSION_MINOR 3
#define CORVANE_VERSION_PATCH 0
#define CORVANE_VERSION_NUMBER(major, minor, patch) \
  ((uint32_t)(major)*1000000u + (uint32_t)(minor)*1000u + (uint32_t)(patch))
#define CORVANE_VERSION \
  CORVANE_VERSION_NUMBER(CORVANE_VERSION_MAJOR, CORVANE_VERSION_MINOR, CORVANE_VERSION_PATCH)

/* ===== 1. types and portability macros ================================= */

/*
 * CORVANE_API marks the exports. A program that links the shared library on
 * Windows defines CORVANE_SHARED (the CMake package and corvane.pc of a
 * shared build add it); a static build needs nothing.
 */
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
 * against version `built` (both combined numbers): same major, and a minor
 * at least the program's, or the same minor while the major is 0. */
static inline int corvane_version_fits(uint32_t library, uint32_t built) {
  const uint32_t major = built / 1000000u;
  const uint32_t library_minor = library % 1000000u / 1000u;
  const uint32_t built_minor = built % 1000000u / 1000u;
  return library / 1000000u == major &&
         (major == 0 ? library_minor == built_minor : library_minor >= built_minor);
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
 * Bit 0 of a layout object's meta word declares its class acyclic. The
 * acyclic rule (docs/EMITTING.md refers here): a class may carry the bit
 * when no chain of references that starts at one of its objects can lead
 * back to that object, whatever its fields hold. Decided on types: the class
 * lies on no cycle of the graph in which a type points to every type its
 * fields can hold. A class whose fields hold only strings, bytes, number
 * arrays and objects of acyclic classes always qualifies. Such objects are
 * never recorded by corvane_release_cyclic or by the library's own
 * releases, and complete-mode collections do not walk through them. Write
 * CORVANE_LAYOUT_WORD(offset) | CORVANE_META_ACYCLIC. The same bit in the
 * element layout word of a kind-3 array (the layout argument of its maker)
 * declares that array acyclic, under the same rule for its element record.
 * Strings, bytes, number arrays, plain and external objects are acyclic
 * without it.
 */
#define CORVANE_META_ACYCLIC 0x1u

/*
 * The header and the kind-3 prefix of an object given by its payload
 * address (heap or static). Only kind-3 heap arrays have a prefix; the empty
 * kind-3 static has none.
 */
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

/*
 * The count (-1 for a static, 0 while released) and the length (kinds 1-3)
 * of an object given by its payload address.
 */
static inline int32_t corvane_count_of(const void* obj) {
  return corvane_rc_count(corvane_header_of(obj)->rc);
}

static inline int32_t corvane_length_of(const void* obj) { return (int32_t)corvane_header_of(obj)->meta; }

/*
 * Static string literals as compiled code lays them out: an 8-byte aligned
 * header with count -1 followed by the units and a zero terminator unit.
 * List the units; the terminator is added. The empty string lists its
 * terminator alone (ISO C wants one unit): CORVANE_STATIC_STRING(lit, 0, 0).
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

/*
 * Points at the program's table. The program sets it (in corvane_init)
 * before it makes any object whose meta word or element layout word names a
 * layout entry; the library reads it and never writes it. Entries are
 * trusted: an offset outside the table is read as if it were one.
 */
CORVANE_API extern const uint32_t* corvane_layout_table;

/* Readable names of the cycle statuses, indexed by status (0-3). */
CORVANE_API extern const char* const cycle_status_names[4];

/* ===== 4. reference counting and destruction =========================== */

/*
 * The released-root state. An object recorded in the cycle collector's root
 * buffer (in-root flag set) is never freed under the buffer: when it is
 * destroyed or given back raw, its references are released as usual but its
 * block stays, with rc word kind | LIVE | in-root (count 0). Counting passes
 * over it, and the next corvane_collect_cycles frees the block exactly once.
 */

/*
 * New kind-0 object: a block of size + 8 bytes, payload 8-byte aligned and
 * not cleared, rc word 32 (count 1, CANDIDATE, not in root). The meta word
 * is not written: store a layout word, CORVANE_META_EXTERNAL | size, or 0
 * before the object can be destroyed or walked. Panics when the block cannot
 * be had (size + 8 beyond 64 bits included).
 */
CORVANE_API void* corvane_malloc(uint64_t size);
/*
 * One more owner. Count 1 or more: +1; a static or released object (count
 * -1 or 0) is left alone. Panics when the count is already
 * CORVANE_MAX_COUNT, so a count never wraps into the static range.
 */
CORVANE_API void corvane_incref(void* obj);
/*
 * One owner less. Count 2 or more: -1; count 1: the object is destroyed
 * (corvane_drop_object); count -1 or 0: nothing.
 */
CORVANE_API void corvane_decref(void* obj);
/* 1 when ptr is non-null and its count is exactly 1 (other rc bits aside), else 0; null is allowed. */
CORVANE_API int corvane_is_unique_ptr(const void* ptr);
/*
 * The two raw frees give back the block of an object that compiled code
 * has taken apart (count was 1, references moved to new owners) or whose
 * references are already released; neither releases anything the object
 * refers to. corvane_free_raw takes the object's header, payload - 8, for
 * every kind (for kinds 0-2 that is the block itself; for kind 3 the block
 * 8 bytes lower is freed); null does nothing. Handing it the block of a
 * kind-3 array (payload - 16) is a broken contract: that word is the element
 * layout word, not an rc word. corvane_deferred_free takes the payload. An
 * object still in the root buffer is left released (see above) instead of
 * freed. Only the rc word is read; statics must not be passed.
 */
CORVANE_API void corvane_free_raw(void* block);
CORVANE_API void corvane_deferred_free(void* obj);
/*
 * The system allocator unchanged, for memory without an object header:
 * libc_malloc returns null on failure (it does not panic); libc_free takes
 * what libc_malloc returned, or null.
 */
CORVANE_API void* libc_malloc(uint64_t size);
CORVANE_API void libc_free(void* ptr);
/*
 * Destroys obj, whose last owner is going: corvane_decref and the inline
 * release call it at count 1, which it does not test again. It releases every reference it holds (a kind-2
 * element, a kind-3 element's fields, a layout object's fields, nested inline values whose header has top
 * bits 01), calls an external object's finalizer once with the payload, then frees the block, or leaves it
 * released when the object is in the root buffer. Objects that die with it go the same way, without native
 * recursion per object; nothing is allocated while it runs (in complete cycle mode a root block may be
 * allocated between its steps, for the children it records). A finalizer may release other objects; it must
 * not free its own block. It may call back into the library (release,
 * record, allocate, print, collect): no collection runs inside a
 * destruction or inside another collection. One a finalizer asks for, with
 * corvane_collect_cycles or by passing the helper's trigger, runs once when
 * the outermost destruction ends, so at the end of the call that destroyed
 * the object; during a collection it is served by that collection's last
 * pass. Layouts trusted.
 */
CORVANE_API void corvane_drop_object(void* obj);
/*
 * The allocator of object blocks, chosen once at start-up.
 *
 * CORVANE_ALLOCATOR_SYSTEM (the default): every object block comes from the
 * C library's malloc and goes back with free.
 *
 * CORVANE_ALLOCATOR_POOL: object blocks come from the library's own pool:
 * size classes in pages carved from regions the library asks the system
 * for, so allocation and free are a few instructions. Blocks above the
 * pool's largest class (16384 bytes) each get a region of their own. Memory
 * the pool no longer uses goes back to the system, keeping one empty region
 * for reuse. The cycle collector's own blocks (root blocks, the deferred
 * stack), libc_malloc and libc_free stay on the system allocator in both
 * modes. Under AddressSanitizer or LeakSanitizer (the library built with
 * it, or only the program: Linux) object blocks come from the system
 * allocator one by one, so the sanitizer sees each; under valgrind the
 * pool announces its blocks to memcheck. The checked library accepts the
 * mode and reads it back but keeps taking its blocks from the system
 * allocator.
 *
 * corvane_set_allocator: call before corvane_runtime_init (so before any
 * object exists); panics on a mode other than the two, and when called after
 * corvane_allocator_init. corvane_allocator returns the mode chosen.
 * corvane_allocator_init: called by corvane_runtime_init; prepares the
 * allocator chosen. Later calls do nothing. A pool that the system refuses a
 * region panics from the allocating call: "corvane: out of memory: a pool
 * region of <n> bytes for <call>".
 */
#define CORVANE_ALLOCATOR_SYSTEM 0
#define CORVANE_ALLOCATOR_POOL 1
CORVANE_API void corvane_set_allocator(int32_t mode);
CORVANE_API int32_t corvane_allocator(void);
CORVANE_API void corvane_allocator_init(void);

/*
 * corvane_incref and corvane_decref with their common cases inlined (same
 * semantics); the rare cases (count limit, destruction) call out of line.
 *
 * CORVANE_CHECKED, defined by the compile flags of the checked library
 * (pkg-config corvane-checked, CMake corvane::checked), makes these two
 * helpers and corvane_release_cyclic_inline plain calls of corvane_incref,
 * corvane_decref and corvane_release_cyclic, so that the checked library
 * sees every count change. Without it a program linked with the checked
 * library is checked at the calls it makes out of line (every release that
 * destroys, every exported call).
 */
static inline void corvane_incref_inline(void* obj) {
#if defined(CORVANE_CHECKED)
  corvane_incref(obj);
#else
  if (CORVANE_UNLIKELY(!corvane_rc_add_one(corvane_header_of(obj)))) {
    corvane_incref(obj); /* the count is at its limit: ends the run */
  }
#endif
}

static inline void corvane_decref_inline(void* obj) {
#if defined(CORVANE_CHECKED)
  corvane_decref(obj);
#else
  if (corvane_rc_release_one(corvane_header_of(obj))) corvane_drop_object(obj);
#endif
}

/*
 * Reference helpers for inline values (no header of their own): arguments
 * are value addresses, never object references. A value enum starts with a
 * value header word; only top bits 01 make it hold references, found through
 * the layout entry named by its bits 8-29 (offsets from the header word).
 * The _loop forms skip the top-bit test (the caller made it). Nested inline
 * values are value enums and are followed recursively.
 *   incref_value_enum[_loop]   every referenced object: corvane_incref
 *                              (panics at the count limit, earlier slots
 *                              already raised)
 *   decref_value_enum[_loop]   every referenced object: corvane_decref
 *   update_ref_enum_valtype_rc / update_ref_valtype_rc: the value, held
 *                              once, is now held n times. n 0: as decref;
 *                              n 1 or negative: nothing; n >= 2: each
 *                              counted object gains n - 1 in one step and
 *                              a count beyond CORVANE_MAX_COUNT panics
 *                              (slots walked before stay raised). The
 *                              valtype form takes a plain value and its
 *                              layout word (bits 8-29 used).
 */
CORVANE_API void corvane_incref_value_enum(void* value);
CORVANE_API void corvane_incref_value_enum_loop(void* value);
CORVANE_API void corvane_decref_value_enum(void* value);
CORVANE_API void corvane_decref_value_enum_loop(void* value);
CORVANE_API void corvane_update_ref_enum_valtype_rc(int32_t n, void* value);
CORVANE_API void corvane_update_ref_valtype_rc(int32_t n, void* value, uint32_t layout);

/* ===== 5. allocation of array-shaped objects =========================== */

/*
 * New array block: 8 + ((len + t) << elem_size_shift) bytes, t = 1 for
 * shifts 0 and 1 (room for a terminator, not written), 0 otherwise; rc word
 * (kind & 3) | 32, meta word len; nothing else written. The payload is
 * returned; a kind-3 array needs its prefix and is made by
 * corvane_make_ref_valtype_array_raw instead. Panics on len < 0, on a shift
 * outside 0-3 and when the block cannot be had.
 */
CORVANE_API void* corvane_malloc_array(int32_t kind, int32_t elem_size_shift, int32_t len);

/* ===== 6. strings and bytes ============================================ */

/*
 * String and bytes makers: a new string of len units or bytes object of len
 * bytes, its terminator (0) written; the _raw forms leave the elements
 * unset, the others fill every element with the low 16 (string) or 8
 * (bytes) bits of value. Length 0 also makes a new object (never a static).
 * Panics on len < 0.
 */
CORVANE_API uint16_t* corvane_make_string_raw(int32_t len);
CORVANE_API uint16_t* corvane_make_string(int32_t len, int32_t value);
CORVANE_API uint8_t* corvane_make_bytes_raw(int32_t len);
CORVANE_API uint8_t* corvane_make_bytes(int32_t len, int32_t value);
/*
 * New string: the units of a, then those of b (a and b borrowed), even when
 * one is empty. Panics when the total length passes INT32_MAX.
 */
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
 *   - a has count 1 and is not recorded as a cycle root: b's units are
 *     written behind a's in a's block: in place when the block already has
 *     the room (the allocator's usable size), else after reallocating it to
 *     at least 1.5 times its usable size (the result may move). n appends in
 *     a loop thus cost O(log n) reallocations; the block may hold room past
 *     the terminator, which only later appends use.
 *   - otherwise (a shared, or static): a new string of count 1, and a loses
 *     the caller's count.
 * Panics, before any change, when the total length exceeds 2^31 - 1 units.
 */
CORVANE_API uint16_t* corvane_append_string(uint16_t* a, const uint16_t* b);
/*
 * Units start to end - 1 of s (borrowed). The whole range returns s itself
 * with one more owner (a static returned unchanged); any other range a new
 * string. Panics when start > end, start < 0 or end > length of s.
 */
CORVANE_API uint16_t* corvane_unsafe_string_substring(uint16_t* s, int32_t start, int32_t end);
/*
 * New string from len raw bytes of b starting at offset, in memory order
 * (bytes 2k and 2k + 1 are the low and high half of unit k): (len + 1) / 2
 * units, the last high half 0 when len is odd. b is consumed. Panics, with
 * b untouched, when offset or len is negative or offset + len passes b's
 * length.
 */
CORVANE_API uint16_t* corvane_unsafe_bytes_sub_string(uint8_t* b, int32_t offset, int32_t len);
/*
 * Moves len bytes from src + src_offset to dst + dst_offset as memmove does
 * (dst and src may be one object), then releases dst and src (both
 * consumed). Panics before anything changes when either range is not
 * inside its object (negative offsets or len included).
 */
CORVANE_API void corvane_unsafe_bytes_blit(uint8_t* dst, int32_t dst_offset, uint8_t* src, int32_t src_offset,
                                           int32_t len);
/*
 * 1 when a and b (both borrowed, any kind-1 arrays: strings with
 * elem_size 2, bytes with 1, number and value arrays with their element
 * size) have the same length and the same length * elem_size payload bytes,
 * else 0. Different lengths give 0 and empty arrays 1 without reading a
 * payload, whatever elem_size; otherwise a negative elem_size panics.
 * Bitwise: terminators are not compared, 0.0 and -0.0 differ.
 */
CORVANE_API int32_t corvane_val_array_equal_sized(const void* a, const void* b, int32_t elem_size);

/* ===== 7. arrays and external objects ================================== */

/*
 * Array makers. Every maker returns the family's empty static (count -1,
 * length 0, nothing allocated) for len 0 and a new array otherwise; len < 0
 * panics. A _raw maker leaves the elements unset: the caller writes every
 * element before the array is released, walked or compared (for a ref array
 * a reference or null in each). The filling makers store value (or a byte
 * copy of the elem_size bytes at init) into every element.
 *   int32, float, int64, double   numbers, kind 1
 *   extern_ref                    foreign pointers, kind 1, never counted
 *   ref                           references or null, kind 2. value is
 *                                 consumed and spread over all elements:
 *                                 its count rises by len - 1 in one step
 *                                 (panics, before allocating, beyond
 *                                 CORVANE_MAX_COUNT); with len 0 it is
 *                                 released; a static or null is stored as is
 *   scalar_valtype                elem_size-byte records without references,
 *                                 kind 1 (a block size beyond 64 bits panics,
 *                                 here and for ref_valtype)
 *   v128                          16-byte elements: bytes 0-7 w0, 8-15 w1
 *   ref_valtype                   elem_size-byte records with references,
 *                                 kind 3; layout is stored unchanged as the
 *                                 element layout word, elem_size must be 4
 *                                 times its entry's size word. The copies
 *                                 of init are bytes: their references are
 *                                 not retained, account for them with
 *                                 corvane_update_ref_valtype_rc.
 */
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
/*
 * New external object (kind 0): size payload bytes, unset, followed by
 * finalizer (non-null); meta word CORVANE_META_EXTERNAL | size. When the
 * object is destroyed, finalizer runs once with the payload address, then
 * the block is freed. Panics when size is 2^30 or more.
 */
CORVANE_API void* corvane_make_external_object(corvane_finalizer finalizer, uint32_t size);

/*
 * Blits: copy len elements from src[src_offset...] to dst[dst_offset...]
 * as memmove does (dst and src may be one array, handed over twice), then
 * release both arguments (consumed); the result is always 0. Before
 * anything changes they panic when either range is not inside its array
 * (a negative offset or len included); len 0 with valid offsets copies
 * nothing and only releases.
 *   ref_array_blit   copied references gain an owner and overwritten ones
 *                    lose one, retains first, so an object in both ranges
 *                    survives; a copied reference at CORVANE_MAX_COUNT
 *                    panics (the copies before it already raised). A src
 *                    with count 1 (not in the root buffer, not dst) is
 *                    taken apart instead: copied references move without
 *                    count changes, the others are released and its block
 *                    is freed.
 *   val_array_blit   elem_size bytes per element, nothing counted; a
 *                    negative elem_size panics only when len > 0.
 */
CORVANE_API int32_t corvane_unsafe_ref_array_blit(void** dst, int32_t dst_offset, void** src,
                                                  int32_t src_offset, int32_t len);
CORVANE_API int32_t corvane_unsafe_val_array_blit(void* dst, int32_t dst_offset, void* src,
                                                  int32_t src_offset, int32_t len, int32_t elem_size);
/*
 * A ref array of len elements (new, or the empty static for len 0):
 * dst_offset copies of fill, then src[src_offset, src_offset + copy_len),
 * then fill again to the end. fill (a reference or null) and src are
 * consumed; fill's count rises by the number of fill elements less one in
 * one step (released when there are none), copied references gain an owner
 * (or move, when src has count 1 as in the blit). Panics before anything
 * changes when len < 0, when [dst_offset, dst_offset + copy_len) is not
 * inside len or the source range not inside src, and when fill's count
 * would pass CORVANE_MAX_COUNT. A copied reference at CORVANE_MAX_COUNT
 * panics after the array is made (the copies before it already raised).
 */
CORVANE_API void** corvane_make_ref_array_with_blit(int32_t len, void* fill, void** src, int32_t src_offset,
                                                    int32_t dst_offset, int32_t copy_len);

/*
 * Payload addresses of the eleven static empty arrays (count -1, length 0):
 * nothing follows their headers (no terminator, no element, and the kind-3
 * one has no prefix), so they must not be written or handed to the system
 * as zero-terminated text. corvane_empty_int16_array is the host services'
 * "no string" sentinel, told apart from a new empty string by identity.
 */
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

/*
 * Print string s (borrowed; a static literal will do) and a newline to
 * standard output or standard error. Whether the stream is a console is
 * asked once per stream and remembered: a console gets the UTF-16 units,
 * anything else UTF-8 through the C library's buffered stream (flushed at
 * normal exit, not here). A lone surrogate stops the stream output before
 * the chunk of at most 341 units that holds it, with no newline. Nothing
 * is allocated and no failure is reported.
 */
CORVANE_API void corvane_println(const uint16_t* s);
CORVANE_API void corvane_eprintln(const uint16_t* s);

/*
 * UTF transcoding over caller memory: the source range is
 * src[start, start + len), the destination starts at dst + dst_start; no
 * byte outside the range is read, nothing is allocated, a len of 0 or less
 * gives 0. Errors are results: ~offset (negative) of the first bad piece,
 * relative to start; what was written before it stays.
 *   utf8_encode_from_utf16    bytes written, or ~offset of a surrogate that
 *                             is not half of a pair inside the range. dst
 *                             needs corvane_utf8_len_from_utf16 bytes (3 per
 *                             unit always do).
 *   utf8_len_from_utf16       UTF-8 bytes of the range; a lone surrogate
 *                             counts 2.
 *   utf16_len_from_utf8       units of the range: exact for well-formed
 *                             input, never below what the strict decoder
 *                             writes.
 *   utf8_decode_into_utf16    units written, or ~offset of the first
 *                             ill-formed sequence; dst needs
 *                             corvane_utf16_len_from_utf8 units.
 *   utf8_decode_lossy_into_utf16  units written (never negative), one
 *                             U+FFFD per maximal ill-formed subpart; dst
 *                             needs one unit per input byte.
 */
CORVANE_API int32_t corvane_utf8_encode_from_utf16(const uint16_t* src, int32_t start, int32_t len,
                                                   uint8_t* dst, int32_t dst_start);
CORVANE_API int64_t corvane_utf8_len_from_utf16(const uint16_t* src, int32_t start, int32_t len);
CORVANE_API int64_t corvane_utf16_len_from_utf8(const uint8_t* src, int32_t start, int32_t len);
CORVANE_API int32_t corvane_utf8_decode_into_utf16(const uint8_t* src, int32_t start, int32_t len,
                                                   uint16_t* dst, int32_t dst_start);
CORVANE_API int32_t corvane_utf8_decode_lossy_into_utf16(const uint8_t* src, int32_t start, int32_t len,
                                                         uint16_t* dst, int32_t dst_start);

/*
 * Records the command line (argc and argv are kept, not copied: argv must
 * stay valid for the run) and calls corvane_allocator_init. Called first by
 * main.
 */
CORVANE_API void corvane_runtime_init(int32_t argc, char** argv);
/*
 * The process environment. String arguments are borrowed string objects
 * with their terminator (never corvane_empty_int16_array); results are new,
 * or the statics named. "No string" is corvane_empty_int16_array, "no list"
 * corvane_empty_ref_array; both are told apart from empty results by
 * identity.
 *   get_cli_args       new ref array of new strings, one per recorded
 *                      argument (argv[0] included), each byte widened to
 *                      one unit, not decoded (a null entry gives an empty
 *                      string); no list before
 *                      corvane_runtime_init or for argc <= 0 or argv null.
 *   get_env_var        *found (non-null) set: the value with found 1; a
 *                      missing variable gives no string with found 0; an
 *                      empty value or another failure a new empty string
 *                      with found 1. The error code is cleared to 0 first.
 *   get_env_vars       new ref array name, value, name, value ...; entries
 *                      starting with '=' skipped; an entry without '='
 *                      gets no string as value; no list on failure or
 *                      when there is nothing.
 *   set_env_var, unset_env_var  non-zero on success, 0 on failure with the
 *                      system's error code.
 *   get_current_dir    new string; on failure a new empty string, with the
 *                      system's error code.
 *   get_current_exe    new string; on failure no string, error code 8 (out
 *                      of memory), the system's (31 when it gave 0) or 206
 *                      (path still cut at 256 * 2^22 units).
 *   get_current_exe_tcc  always no string, error code 50 (not supported).
 *   getpid             the process id.
 *   get_errno          the system's last error code as the latest host
 *                      call left it: read it right after the failed call.
 *   errno_to_string    the system's text for code, else for the error of
 *                      that failed lookup, else a fixed text: zero-
 *                      terminated UTF-16, never null, not an object; give
 *                      it back once with corvane_rt_free_errno_str.
 *   get_random         fills the whole bytes object buffer (borrowed)
 *                      with secure random bytes: 0, or -1 when the source
 *                      fails (earlier bytes stay written).
 */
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

/*
 * A stopwatch: start returns a new external object holding the monotonic
 * counter's reading (release it with corvane_decref); stop (start borrowed)
 * returns the microseconds since that reading, or 0.0 when the counter or
 * its frequency cannot be read. Any number of stops per start.
 */
CORVANE_API void* corvane_monotonic_clock_start(void);
CORVANE_API double corvane_monotonic_clock_stop(void* start);
/* Wall-clock time: milliseconds since 1970-01-01 00:00 UTC. */
CORVANE_API int64_t corvane_get_ms_since_epoch(void);

/* ===== 10. diagnostics, start-up and the cycle collector ================ */

/*
 * Ends the process at once through abort; prints nothing (a caller with a
 * message prints it first with corvane_eprintln, as the library's own
 * panics do) and never returns.
 */
CORVANE_NORETURN CORVANE_API void corvane_panic(void);
/*
 * The TinyCC run-time's per-frame backtrace callback. A non-null msg starts
 * a trace: msg and a newline are printed and the next frame reads "at".
 * A frame with a non-null func prints one line to standard error,
 * "<file>:<line> at|by <name>" ("?" for a negative line) or
 * "0x<16 hex digits> at|by <name>" when file is null, cut to 511 bytes;
 * <name> is the readable form of a _Q0 symbol, or func as given. udata is
 * unused. Returns 0 (stop) after "main" or the 64th frame of a trace, else
 * 1; a null func prints nothing and returns 1.
 */
CORVANE_API int corvane_tcc_backtrace(void* udata, void* pc, const char* file, int line, const char* func,
                                      const char* msg);

/*
 * Prints the calling stack on standard error, innermost first, one line per
 * frame in corvane_tcc_backtrace's format with the module added:
 *   "<file>:<line> at|by <name> (<module>+0x<offset>)"  with debug information,
 *   "0x<16 hex digits> at|by <name> (<module>+0x<offset>)"  without,
 * cut to 511 bytes. The first line is the caller of corvane_print_backtrace
 * and reads "at"; the trace ends after main, at 64 lines, or before an
 * address that no module holds. Each address is a return address taken
 * back by one, inside the call. <name> is the readable form of a _Q0
 * symbol, the symbol as found, or "???". <offset> is that address as the
 * module's file numbers it (Linux: what "addr2line -e <module>" takes;
 * Windows: the RVA). Names come from the modules' symbol tables, and
 * file:line from their debug information when the system's reader loads at
 * that moment (Linux: libdw.so.1, which reads the process map and the
 * modules' files; Windows: dbghelp.dll). Prints nothing when called during
 * a trace, and nothing in a program built with tcc -bt, whose run-time
 * prints its own trace when the process ends through abort. Output errors
 * are ignored; never panics.
 */
CORVANE_API void corvane_print_backtrace(void);

/*
 * The checked library (libcorvane-checked) has the same calls and turns
 * ownership mistakes into a line on standard error and a panic: a release,
 * retain or raw free of an object already given back (its block waits in a
 * bounded quarantine), a layout entry whose descriptors leave the payload or
 * are out of order (checked the first time the entry is used), an object
 * whose entry does not fit its block, a corvane_push_root of an object
 * recorded already. In complete cycle mode it warns once
 * when corvane_decref leaves owners on an object that may form cycles
 * without recording it. Its assertions on the library's own invariants are
 * on. CORVANE_CHECK_LEAKS=1 in the environment makes it print the count of
 * live objects at normal exit when there are any.
 *
 * corvane_live_objects: in the checked library, the number of counted
 * blocks allocated and not yet given back (statics are not counted; an
 * object released while recorded as a root counts until a collection frees
 * its block); in the release library -1, always.
 */
CORVANE_API int64_t corvane_live_objects(void);

/* Root buffer and deferred stack blocks: 256 entries, count, older block. */
typedef struct corvane_root_block {
  void* entries[256];
  uint32_t count;
  struct corvane_root_block* next;
} corvane_root_block;

typedef struct corvane_root_buffer {
  corvane_root_block* roots; /* newest block, null when nothing is recorded */
  uint32_t block_count;      /* blocks allocated since the last collection */
  uint32_t inline_limit;     /* entries corvane_release_cyclic_inline fills in
                                place: 256, or 0 while a collection is due */
} corvane_root_buffer;

typedef struct corvane_deferred_stack {
  corvane_root_block* top; /* newest block, null when empty */
  uint32_t visit_depth;    /* nesting depth of the running walk */
} corvane_deferred_stack;

/* The collector's state: callers may read it and must not change it. */
CORVANE_API extern corvane_root_buffer corvane_cycle;
CORVANE_API extern corvane_deferred_stack corvane_deferred;

/*
 * Records obj (borrowed; a heap object, never a static) as a candidate root
 * of a garbage cycle and sets its in-root flag. Record an object only while
 * its flag is clear, so that it stands in the buffer once
 * (corvane_release_cyclic checks that itself). Allocates a block of 256
 * entries when needed (a spare one first, in complete mode).
 */
CORVANE_API void corvane_push_root(void* obj);
/* 1 when more than 64 root blocks (16,384 roots) were recorded since the last collection, else 0. */
CORVANE_API int corvane_cycle_collection_threshold(void);
/*
 * One collection by trial deletion over the recorded roots (the _for_testing
 * form is the same call). What it walks depends on the cycle mode (below):
 * in recorded mode only recorded objects and objects a collection has
 * already examined, in complete mode everything reachable from the roots
 * except acyclic objects. Roots whose whole count comes from inside the
 * walked graph are destroyed with what they alone hold; released roots are
 * freed; every root leaves the buffer (a LIVE one keeps its status and is
 * examined again if recorded again). Counts must be exact. Native recursion
 * is bounded (deeper objects wait on the deferred stack, which allocates).
 * Panics on an impossible collector state; the line names the root and
 * its status.
 * Finalizers run only as the collection destroys what it has proven to be
 * garbage, possibly before it has examined every root.
 * When any ran, the same call makes one more pass over the roots recorded
 * meanwhile (what the finalizers released, and the roots found LIVE that
 * they may have released), so a program whose finalizers release objects
 * ends clean after one collection. What that last pass's finalizers record
 * waits for the next collection: a finalizer that keeps making garbage gets
 * one more pass, no more. Called from a finalizer, it only asks: during a
 * destruction the collection runs once when the outermost destruction ends
 * (in place of the complete-mode purge, whose work it does); during a
 * collection the last pass serves it.
 */
CORVANE_API void corvane_collect_cycles(void);
CORVANE_API void corvane_collect_cycles_for_testing(void);
/*
 * Prints each recorded root to standard output, newest block first:
 * "root[<n>]: rc=<count> kind=<kind> status=<name> in_root=<0|1>".
 */
CORVANE_API void corvane_dump_root_for_testing(void);
/* A hook that does nothing. */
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
 * external objects), and when it records, a collection runs if one is due.
 * Panics when a root block cannot be allocated. Works in both modes.
 *
 * A collection is due when the root buffer has grown past the trigger: 4
 * blocks (1,024 roots) at first; a collection that finds less than a
 * quarter of the objects it walks to be garbage doubles the trigger (at most
 * 1,024 blocks), any other brings it back to 4. Either way the next
 * trigger is at least one root for every two objects the collection walked
 * and found alive (at most 2^28 roots), so that live data reachable from
 * the roots is not walked again after every few roots. The buffer grows a block at
 * a time, so the call whose root needs a new block is the one that starts
 * the collection; blocks that the library's own recording adds (during a
 * destruction, a blit, a fill) are counted, and the next call that records
 * starts the collection that is then due. A release that records nothing
 * (it destroys, or the object is recorded already or acyclic) starts none.
 * Called from a finalizer, the due collection waits for the outermost
 * destruction to end, or is served by the running collection's last pass.
 * corvane_cycle_collection_threshold keeps its fixed 64-block answer for
 * callers that decide themselves.
 *
 * Complete mode also frees released roots early: once 4,096 recorded
 * objects have died since the last purge or collection, the destruction that
 * ends the count frees those among the roots recorded since then and
 * compacts the buffer (when it ends with a collection asked for, that
 * collection frees them instead), so a program that records objects it later destroys
 * (owned locals of a tree walk) gets their memory back at once.
 */
CORVANE_API void corvane_release_cyclic(void* obj);

/* Spare root blocks the collector keeps for reuse (complete mode). */
CORVANE_API uint32_t corvane_spare_root_blocks_for_testing(void);

/*
 * Whether an object, given its rc and meta words, is one the collector may
 * have to examine for cycles: 1 for a layout object without
 * CORVANE_META_ACYCLIC and for kind-2 and kind-3 arrays, 0 for everything
 * else (kind 1, plain and external objects, acyclic classes).
 */
static inline int corvane_may_be_cyclic(int32_t rc, uint32_t meta) {
  uint32_t kind = (uint32_t)rc & CORVANE_RC_KIND_MASK;
  if (kind == CORVANE_KIND_REGULAR) {
    return (meta & (CORVANE_META_CLASS_MASK | CORVANE_META_ACYCLIC)) == CORVANE_META_LAYOUT;
  }
  return kind != CORVANE_KIND_SCALAR_ARRAY;
}

/*
 * The same answer for an object given by its payload address (borrowed),
 * which also reads a kind-3 array's element layout word: 0 when it carries
 * CORVANE_META_ACYCLIC. The helper, the library's recording and the
 * complete-mode walks decide with this one.
 */
static inline int corvane_object_may_be_cyclic(const void* obj) {
  const corvane_header* h = corvane_header_of(obj);
  if (((uint32_t)h->rc & CORVANE_RC_KIND_MASK) == CORVANE_KIND_REF_VALTYPE_ARRAY && h->meta != 0) {
    return (corvane_valtype_prefix_of(obj)->elem_layout & CORVANE_META_ACYCLIC) == 0;
  }
  return corvane_may_be_cyclic(h->rc, h->meta);
}

/*
 * corvane_release_cyclic with its common cases inlined: while the newest
 * root block has room, or the object is recorded already, the release never
 * leaves the caller except to destroy. Same contract: a root that needs a
 * new block goes through corvane_release_cyclic, and so does every root
 * while a collection is due (the library's own recording or
 * corvane_push_root may have grown the buffer past the trigger), so the
 * next root this helper records starts the collection.
 */
static inline void corvane_release_cyclic_inline(void* obj) {
#if defined(CORVANE_CHECKED)
  corvane_release_cyclic(obj);
#else
  corvane_header* h = corvane_header_of(obj);
  int32_t rc = h->rc;
  corvane_root_block* block;
  if (rc < CORVANE_RC_TWO) {
    if (rc >= CORVANE_RC_ONE) corvane_drop_object(obj); /* the last owner */
    return;                                             /* statics and released objects stay */
  }
  if ((rc & (CORVANE_RC_IN_ROOT | CORVANE_RC_KIND_MASK)) == CORVANE_KIND_REGULAR) {
    /* Kind 0 outside the buffer, the usual root: a class that may form cycles. */
    if ((h->meta & (CORVANE_META_CLASS_MASK | CORVANE_META_ACYCLIC)) != CORVANE_META_LAYOUT) {
      h->rc = rc - CORVANE_RC_ONE;
      return;
    }
  } else if ((rc & CORVANE_RC_IN_ROOT) != 0 || !corvane_object_may_be_cyclic(obj)) {
    h->rc = rc - CORVANE_RC_ONE;
    return;
  }
  block = corvane_cycle.roots;
  if (block == NULL || block->count >= corvane_cycle.inline_limit) {
    corvane_release_cyclic(obj); /* a root block is needed, or a collection is due */
    return;
  }
  block->entries[block->count++] = obj;
  h->rc = (rc - CORVANE_RC_ONE) | CORVANE_RC_IN_ROOT;
#endif
}

/*
 * Provided by the program (its main module) and called from its entry after
 * corvane_runtime_init: corvane_init sets corvane_layout_table, corvane_main
 * is the program's body.
 */
void corvane_init(void);
void corvane_main(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* CORVANE_H */
