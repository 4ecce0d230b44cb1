// Every library panic reports itself: one line on standard error naming the
// exported call the program made, the rule broken and the values, then the
// end of the run through abort. The table below holds every panic site of
// the library; each case runs in a child process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "corvane.h"
#include "host/host.h"
#include "runtime/object.h"
#include "tests/support/fake_host.h"
#include "tests/support/graph_objects.h"
#include "tests/support/panic.h"

namespace {

using namespace corvane::testing;

void finalizer(void*) {}

CORVANE_STATIC_STRING(lit_ab, 2, 0x61, 0x62);
CORVANE_STATIC_STRING(lit_abc, 3, 0x61, 0x62, 0x63);
uint16_t* ab() { return CORVANE_STRING_PAYLOAD(lit_ab); }
uint16_t* abc() { return CORVANE_STRING_PAYLOAD(lit_abc); }

// A static string whose meta word claims 2^31 - 1 units: the length checks
// read only the meta word, and they come before any unit is read.
alignas(8) corvane_header longest_header[2] = {{CORVANE_STATIC_RC(CORVANE_KIND_SCALAR_ARRAY), 0x7FFFFFFF},
                                               {0, 0}};
uint16_t* longest() { return reinterpret_cast<uint16_t*>(longest_header + 1); }

// A counted object whose count is `count`.
void* object_with_count(int32_t count) {
  void* obj = make_plain_object();
  set_count(obj, count);
  return obj;
}
void* at_limit() { return object_with_count(CORVANE_MAX_COUNT); }

// Ref arrays of `len` elements, and a shared one whose every element is at
// the count limit (a blit then copies instead of moving).
void** ref_array(uint32_t len) { return make_ref_array(len); }
void** shared_array_at_limit(uint32_t len) {
  void** a = make_ref_array(len);
  for (uint32_t i = 0; i < len; ++i) a[i] = at_limit();
  corvane_incref(a);
  return a;
}

// Value-helper layouts: a plain value type of one slot, and a value enum
// (header word, slot at byte 8).
struct ValueLayouts {
  LayoutTable table;
  uint32_t plain, enumerated;
  ValueLayouts() {
    plain = table.add(2, {CORVANE_FIELD_REF(0)});
    enumerated = table.add(4, {CORVANE_FIELD_REF(2)});
    table.install();
  }
};
void* value_enum_holding(const ValueLayouts& l, void* obj) {
  static uint64_t words[2];
  words[0] = CORVANE_LAYOUT_WORD(l.enumerated);
  set_slot(words, 8, obj);
  return words;
}
void* plain_value_holding(void* obj) {
  static uint64_t word;
  set_slot(&word, 0, obj);
  return &word;
}

// Allocation failure of the k-th allocation from now, inside one case.
void with_failing_allocation(void (*run)()) {
  CountingAllocator alloc;
  alloc.fail_allocation(1);
  run();
}

// A collection's freeing of a dead set finalizes an external object; this
// finalizer gives the root recorded after it a status no root can have once
// the scan phase is over.
void* corrupted_root = nullptr;
void corrupt_next_root(void*) {
  corvane_header_of(corrupted_root)->rc =
      CORVANE_RC_ONE | CORVANE_RC_IN_ROOT | (CORVANE_STATUS_PENDING << CORVANE_RC_STATUS_SHIFT);
}
void collect_with_impossible_state() {
  LayoutTable table;
  const uint32_t pair = table.add(4, {CORVANE_FIELD_REF(0), CORVANE_FIELD_REF(2)});
  table.install();
  void* ring = make_layout_object(pair, 16);  // holds itself and the external object
  void* external = make_external(corrupt_next_root, 8);
  set_slot(ring, 0, ring);
  set_slot(ring, 8, external);
  corrupted_root = make_plain_object();
  // Owned elsewhere, recorded first: the pass scans, so the ring is freed in
  // the collect phase, not as soon as the mark proves it garbage.
  corvane_push_root(make_plain_object());
  corvane_push_root(ring);
  corvane_push_root(corrupted_root);
  corvane_collect_cycles();
}

struct Case {
  const char* name;
  void (*run)();
  const char* message;  // after "corvane: "; "<address>" stands for an object's address
  // Part of the (mangled) name of the trace's first frame: the case's own
  // function, the program's caller of the exported call.
  const char* first_frame = "kCases";
};

// GoogleTest names a case by its name, not by its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Every panic site of the library, each with the exported call named.
const Case kCases[] = {
    // ---- counting
    {"incref at the limit", [] { corvane_incref(at_limit()); },
     "corvane_incref: object <address> has count 67108863: 1 more would pass the limit 67108863"},
    {"inline incref at the limit", [] { corvane_incref_inline(at_limit()); },
     "corvane_incref: object <address> has count 67108863: 1 more would pass the limit 67108863",
     "corvane_incref_inline"},  // the header's inline helper, compiled into the program
    {"incref_value_enum at the limit",
     [] {
       ValueLayouts l;
       corvane_incref_value_enum(value_enum_holding(l, at_limit()));
     },
     "corvane_incref_value_enum: object <address> has count 67108863: 1 more would pass the limit 67108863"},
    {"incref_value_enum_loop at the limit",
     [] {
       ValueLayouts l;
       corvane_incref_value_enum_loop(value_enum_holding(l, at_limit()));
     },
     "corvane_incref_value_enum_loop: object <address> has count 67108863: 1 more would pass the limit "
     "67108863"},
    {"update_ref_enum_valtype_rc past the limit",
     [] {
       ValueLayouts l;
       corvane_update_ref_enum_valtype_rc(4, value_enum_holding(l, object_with_count(CORVANE_MAX_COUNT - 2)));
     },
     "corvane_update_ref_enum_valtype_rc: object <address> has count 67108861: 3 more would pass the limit "
     "67108863"},
    {"update_ref_valtype_rc past the limit",
     [] {
       ValueLayouts l;
       corvane_update_ref_valtype_rc(2, plain_value_holding(at_limit()), CORVANE_LAYOUT_WORD(l.plain));
     },
     "corvane_update_ref_valtype_rc: object <address> has count 67108863: 1 more would pass the limit "
     "67108863"},
    {"make_ref_array spreading past the limit",
     [] { corvane_make_ref_array(3, object_with_count(CORVANE_MAX_COUNT - 1)); },
     "corvane_make_ref_array: object <address> has count 67108862: 2 more would pass the limit 67108863"},
    {"make_ref_array_with_blit filling past the limit",
     [] { corvane_make_ref_array_with_blit(4, at_limit(), ref_array(1), 0, 0, 1); },
     "corvane_make_ref_array_with_blit: object <address> has count 67108863: 2 more would pass the limit "
     "67108863"},
    {"make_ref_array_with_blit copying an object at the limit",
     [] { corvane_make_ref_array_with_blit(2, nullptr, shared_array_at_limit(1), 0, 1, 1); },
     "corvane_make_ref_array_with_blit: object <address> has count 67108863: 1 more would pass the limit "
     "67108863"},
    {"ref_array_blit copying an object at the limit",
     [] { corvane_unsafe_ref_array_blit(ref_array(2), 0, shared_array_at_limit(2), 0, 2); },
     "corvane_unsafe_ref_array_blit: object <address> has count 67108863: 1 more would pass the limit "
     "67108863"},
    {"substring of the whole string at the limit",
     [] {
       auto* s = static_cast<uint16_t*>(make_scalar_array(4));
       corvane_header_of(s)->meta = 2;
       set_count(s, CORVANE_MAX_COUNT);
       corvane_unsafe_string_substring(s, 0, 2);
     },
     "corvane_unsafe_string_substring: object <address> has count 67108863: 1 more would pass the limit "
     "67108863"},

    // ---- lengths and sizes
    {"malloc beyond 64 bits", [] { corvane_malloc(UINT64_MAX); },
     "corvane_malloc: 1 x 18446744073709551615 bytes and 8 header bytes pass 2^64 bytes"},
    {"malloc_array negative length", [] { corvane_malloc_array(1, 1, -1); },
     "corvane_malloc_array: length -1 is negative"},
    {"malloc_array shift 4", [] { corvane_malloc_array(1, 4, 3); },
     "corvane_malloc_array: element size shift 4 is outside 0..3"},
    {"malloc_array shift -1", [] { corvane_malloc_array(1, -1, 3); },
     "corvane_malloc_array: element size shift -1 is outside 0..3"},
    {"make_string_raw", [] { corvane_make_string_raw(-2); },
     "corvane_make_string_raw: length -2 is negative"},
    {"make_string", [] { corvane_make_string(-2, 0); }, "corvane_make_string: length -2 is negative"},
    {"make_bytes_raw", [] { corvane_make_bytes_raw(-2); }, "corvane_make_bytes_raw: length -2 is negative"},
    {"make_bytes", [] { corvane_make_bytes(-2, 0); }, "corvane_make_bytes: length -2 is negative"},
    {"make_int32_array_raw", [] { corvane_make_int32_array_raw(-2); },
     "corvane_make_int32_array_raw: length -2 is negative"},
    {"make_int32_array", [] { corvane_make_int32_array(-2, 0); },
     "corvane_make_int32_array: length -2 is negative"},
    {"make_float_array_raw", [] { corvane_make_float_array_raw(-2); },
     "corvane_make_float_array_raw: length -2 is negative"},
    {"make_float_array", [] { corvane_make_float_array(-2, 0); },
     "corvane_make_float_array: length -2 is negative"},
    {"make_int64_array_raw", [] { corvane_make_int64_array_raw(-2); },
     "corvane_make_int64_array_raw: length -2 is negative"},
    {"make_int64_array", [] { corvane_make_int64_array(-2, 0); },
     "corvane_make_int64_array: length -2 is negative"},
    {"make_double_array_raw", [] { corvane_make_double_array_raw(-2); },
     "corvane_make_double_array_raw: length -2 is negative"},
    {"make_double_array", [] { corvane_make_double_array(-2, 0); },
     "corvane_make_double_array: length -2 is negative"},
    {"make_extern_ref_array_raw", [] { corvane_make_extern_ref_array_raw(-2); },
     "corvane_make_extern_ref_array_raw: length -2 is negative"},
    {"make_extern_ref_array", [] { corvane_make_extern_ref_array(-2, nullptr); },
     "corvane_make_extern_ref_array: length -2 is negative"},
    {"make_ref_array_raw", [] { corvane_make_ref_array_raw(-2); },
     "corvane_make_ref_array_raw: length -2 is negative"},
    {"make_ref_array", [] { corvane_make_ref_array(-2, nullptr); },
     "corvane_make_ref_array: length -2 is negative"},
    {"make_scalar_valtype_array_raw", [] { corvane_make_scalar_valtype_array_raw(-2, 4); },
     "corvane_make_scalar_valtype_array_raw: length -2 is negative"},
    {"make_scalar_valtype_array", [] { corvane_make_scalar_valtype_array(-2, 4, nullptr); },
     "corvane_make_scalar_valtype_array: length -2 is negative"},
    {"make_v128_array_raw", [] { corvane_make_v128_array_raw(-2); },
     "corvane_make_v128_array_raw: length -2 is negative"},
    {"make_v128_array", [] { corvane_make_v128_array(-2, 0, 0); },
     "corvane_make_v128_array: length -2 is negative"},
    {"make_ref_valtype_array_raw", [] { corvane_make_ref_valtype_array_raw(-2, 8, CORVANE_LAYOUT_WORD(0)); },
     "corvane_make_ref_valtype_array_raw: length -2 is negative"},
    {"make_ref_valtype_array", [] { corvane_make_ref_valtype_array(-2, 8, CORVANE_LAYOUT_WORD(0), nullptr); },
     "corvane_make_ref_valtype_array: length -2 is negative"},
    {"make_ref_array_with_blit negative length",
     [] {
       corvane_make_ref_array_with_blit(-2, nullptr, static_cast<void**>(corvane_empty_ref_array), 0, 0, 0);
     },
     "corvane_make_ref_array_with_blit: length -2 is negative"},
    {"scalar valtype block beyond 64 bits", [] { corvane_make_scalar_valtype_array_raw(3, UINT64_MAX / 3); },
     "corvane_make_scalar_valtype_array_raw: 3 x 6148914691236517205 bytes and 8 header bytes pass 2^64 "
     "bytes"},
    {"scalar valtype filled, block beyond 64 bits",
     [] { corvane_make_scalar_valtype_array(2, UINT64_MAX, nullptr); },
     "corvane_make_scalar_valtype_array: 2 x 18446744073709551615 bytes and 8 header bytes pass 2^64 bytes"},
    {"ref valtype block beyond 64 bits",
     [] { corvane_make_ref_valtype_array_raw(1, UINT64_MAX - 8, CORVANE_LAYOUT_WORD(0)); },
     "corvane_make_ref_valtype_array_raw: 1 x 18446744073709551607 bytes and 16 header bytes pass 2^64 "
     "bytes"},
    {"ref valtype filled, block beyond 64 bits",
     [] { corvane_make_ref_valtype_array(2, UINT64_MAX, CORVANE_LAYOUT_WORD(0), nullptr); },
     "corvane_make_ref_valtype_array: 2 x 18446744073709551615 bytes and 16 header bytes pass 2^64 bytes"},
    {"external object of 2^30 bytes", [] { corvane_make_external_object(finalizer, 1u << 30); },
     "corvane_make_external_object: size 1073741824 is 2^30 or more"},
    {"add_string past 2^31 - 1 units", [] { corvane_add_string(longest(), ab()); },
     "corvane_add_string: total length 2147483649 passes 2147483647 units"},
    {"append_string past 2^31 - 1 units", [] { corvane_append_string(longest(), abc()); },
     "corvane_append_string: total length 2147483650 passes 2147483647 units"},
    {"join_strings past 2^31 - 1 units",
     [] {
       uint16_t* parts[] = {longest(), longest(), ab()};
       corvane_join_strings(3, parts);
     },
     "corvane_join_strings: total length 4294967296 passes 2147483647 units"},
    {"join_strings negative count", [] { corvane_join_strings(-1, nullptr); },
     "corvane_join_strings: part count -1 is negative"},
    {"val_array_equal_sized negative element size", [] { corvane_val_array_equal_sized(abc(), abc(), -2); },
     "corvane_val_array_equal_sized: element size -2 is negative"},
    {"val_array_blit negative element size",
     [] { corvane_unsafe_val_array_blit(make_scalar_array(4), 0, make_scalar_array(4), 1, 2, -1); },
     "corvane_unsafe_val_array_blit: element size -1 is negative"},

    // ---- ranges
    {"substring past the end", [] { corvane_unsafe_string_substring(abc(), 2, 5); },
     "corvane_unsafe_string_substring: range 2..5 is outside a string of length 3"},
    {"substring before the start", [] { corvane_unsafe_string_substring(abc(), -1, 2); },
     "corvane_unsafe_string_substring: range -1..2 is outside a string of length 3"},
    {"substring backwards", [] { corvane_unsafe_string_substring(abc(), 2, 1); },
     "corvane_unsafe_string_substring: range 2..1 ends before it starts"},
    {"bytes_sub_string past the end",
     [] { corvane_unsafe_bytes_sub_string(static_cast<uint8_t*>(make_scalar_array(3)), 1, 5); },
     "corvane_unsafe_bytes_sub_string: source range at 1 of length 5 is outside an object of length 3"},
    {"bytes_sub_string negative length",
     [] { corvane_unsafe_bytes_sub_string(static_cast<uint8_t*>(make_scalar_array(3)), 0, -1); },
     "corvane_unsafe_bytes_sub_string: source range at 0 of length -1 is outside an object of length 3"},
    {"bytes_blit destination",
     [] {
       corvane_unsafe_bytes_blit(static_cast<uint8_t*>(make_scalar_array(4)), 3,
                                 static_cast<uint8_t*>(make_scalar_array(8)), 0, 2);
     },
     "corvane_unsafe_bytes_blit: destination range at 3 of length 2 is outside an object of length 4"},
    {"bytes_blit source",
     [] {
       corvane_unsafe_bytes_blit(static_cast<uint8_t*>(make_scalar_array(4)), 0,
                                 static_cast<uint8_t*>(make_scalar_array(8)), -1, 2);
     },
     "corvane_unsafe_bytes_blit: source range at -1 of length 2 is outside an object of length 8"},
    {"ref_array_blit destination", [] { corvane_unsafe_ref_array_blit(ref_array(2), 1, ref_array(5), 0, 2); },
     "corvane_unsafe_ref_array_blit: destination range at 1 of length 2 is outside an object of length 2"},
    {"ref_array_blit source", [] { corvane_unsafe_ref_array_blit(ref_array(5), 0, ref_array(2), 1, 2); },
     "corvane_unsafe_ref_array_blit: source range at 1 of length 2 is outside an object of length 2"},
    {"val_array_blit destination",
     [] { corvane_unsafe_val_array_blit(make_scalar_array(4), 5, make_scalar_array(4), 0, 0, 1); },
     "corvane_unsafe_val_array_blit: destination range at 5 of length 0 is outside an object of length 4"},
    {"val_array_blit source",
     [] { corvane_unsafe_val_array_blit(make_scalar_array(4), 0, make_scalar_array(4), 2, 3, 1); },
     "corvane_unsafe_val_array_blit: source range at 2 of length 3 is outside an object of length 4"},
    {"make_ref_array_with_blit destination",
     [] { corvane_make_ref_array_with_blit(3, nullptr, ref_array(4), 0, 2, 2); },
     "corvane_make_ref_array_with_blit: destination range at 2 of length 2 is outside an object of length 3"},
    {"make_ref_array_with_blit source",
     [] { corvane_make_ref_array_with_blit(3, nullptr, ref_array(4), 3, 0, 2); },
     "corvane_make_ref_array_with_blit: source range at 3 of length 2 is outside an object of length 4"},

    // ---- the collector
    {"set_cycle_mode 7", [] { corvane_set_cycle_mode(7); },
     "corvane_set_cycle_mode: mode 7 is neither CORVANE_CYCLES_RECORDED (0) nor CORVANE_CYCLES_COMPLETE (1)"},
    {"impossible collector state", collect_with_impossible_state,
     "cycle collection: impossible collector state: root <address> has status PENDING (rc word 0x34) after "
     "the scan phase",
     "collect_with_impossible_state"},

    // ---- allocation failure (the host's failing allocator)
    {"out of memory: corvane_malloc", [] { with_failing_allocation([] { corvane_malloc(40); }); },
     "out of memory: 48 bytes for corvane_malloc"},
    {"out of memory: corvane_make_string",
     [] { with_failing_allocation([] { corvane_make_string(524287, 0x20); }); },
     "out of memory: 1048584 bytes for corvane_make_string"},
    {"out of memory: corvane_make_string_raw",
     [] { with_failing_allocation([] { corvane_make_string_raw(3); }); },
     "out of memory: 16 bytes for corvane_make_string_raw"},
    {"out of memory: corvane_make_bytes", [] { with_failing_allocation([] { corvane_make_bytes(3, 1); }); },
     "out of memory: 12 bytes for corvane_make_bytes"},
    {"out of memory: corvane_malloc_array",
     [] { with_failing_allocation([] { corvane_malloc_array(2, 3, 5); }); },
     "out of memory: 48 bytes for corvane_malloc_array"},
    {"out of memory: corvane_make_int32_array",
     [] { with_failing_allocation([] { corvane_make_int32_array(3, 7); }); },
     "out of memory: 20 bytes for corvane_make_int32_array"},
    {"out of memory: corvane_make_double_array_raw",
     [] { with_failing_allocation([] { corvane_make_double_array_raw(3); }); },
     "out of memory: 32 bytes for corvane_make_double_array_raw"},
    {"out of memory: corvane_make_ref_array",
     [] { with_failing_allocation([] { corvane_make_ref_array(3, nullptr); }); },
     "out of memory: 32 bytes for corvane_make_ref_array"},
    {"out of memory: corvane_make_scalar_valtype_array",
     [] { with_failing_allocation([] { corvane_make_scalar_valtype_array(3, 12, "0123456789ab"); }); },
     "out of memory: 44 bytes for corvane_make_scalar_valtype_array"},
    {"out of memory: corvane_make_v128_array_raw",
     [] { with_failing_allocation([] { corvane_make_v128_array_raw(3); }); },
     "out of memory: 56 bytes for corvane_make_v128_array_raw"},
    {"out of memory: corvane_make_ref_valtype_array_raw",
     [] {
       with_failing_allocation([] { corvane_make_ref_valtype_array_raw(2, 8, CORVANE_LAYOUT_WORD(0)); });
     },
     "out of memory: 32 bytes for corvane_make_ref_valtype_array_raw"},
    {"out of memory: corvane_make_external_object",
     [] { with_failing_allocation([] { corvane_make_external_object(finalizer, 8); }); },
     "out of memory: 24 bytes for corvane_make_external_object"},
    {"out of memory: corvane_add_string",
     [] { with_failing_allocation([] { corvane_add_string(ab(), abc()); }); },
     "out of memory: 20 bytes for corvane_add_string"},
    {"out of memory: corvane_join_strings",
     [] {
       with_failing_allocation([] {
         uint16_t* parts[] = {ab(), ab()};
         corvane_join_strings(2, parts);
       });
     },
     "out of memory: 18 bytes for corvane_join_strings"},
    {"out of memory: corvane_append_string, new string",
     [] { with_failing_allocation([] { corvane_append_string(ab(), abc()); }); },
     "out of memory: 20 bytes for corvane_append_string"},
    {"out of memory: corvane_append_string, grown block",
     [] {
       CountingAllocator alloc;
       // A block of 24 bytes, which is also a pool class: 1.5 times it in both modes.
       uint16_t* s = corvane_make_string(7, 0x61);
       alloc.fail_allocation(1);
       corvane_append_string(s, abc());
     },
     "out of memory: 36 bytes for corvane_append_string"},
    {"out of memory: corvane_unsafe_string_substring",
     [] { with_failing_allocation([] { corvane_unsafe_string_substring(abc(), 1, 3); }); },
     "out of memory: 14 bytes for corvane_unsafe_string_substring"},
    {"out of memory: corvane_unsafe_bytes_sub_string",
     [] {
       auto* b = static_cast<uint8_t*>(make_scalar_array(8));
       CountingAllocator alloc;
       alloc.fail_allocation(1);
       corvane_unsafe_bytes_sub_string(b, 1, 5);
     },
     "out of memory: 16 bytes for corvane_unsafe_bytes_sub_string"},
    {"out of memory: corvane_make_ref_array_with_blit",
     [] {
       void** src = ref_array(2);
       CountingAllocator alloc;
       alloc.fail_allocation(1);
       corvane_make_ref_array_with_blit(3, nullptr, src, 0, 1, 2);
     },
     "out of memory: 32 bytes for corvane_make_ref_array_with_blit"},
    {"out of memory: corvane_monotonic_clock_start",
     [] { with_failing_allocation([] { corvane_monotonic_clock_start(); }); },
     "out of memory: 24 bytes for corvane_monotonic_clock_start"},
    {"out of memory: corvane_rt_get_cli_args",
     [] {
       static char arg[] = "ab";
       static char* argv[] = {arg, nullptr};
       corvane_runtime_init(1, argv);
       with_failing_allocation([] { corvane_rt_get_cli_args(); });
     },
     "out of memory: 16 bytes for corvane_rt_get_cli_args"},
    {"out of memory: corvane_rt_get_env_var",
     [] {
       static const uint16_t name[] = {'C', 'V', 'N', '_', 'P', 0};
       static const uint16_t value[] = {'x', 'y', 'z', 0};
       corvane_rt_set_env_var(name, value);
       with_failing_allocation([] {
         int32_t found = 0;
         corvane_rt_get_env_var(name, &found);
       });
     },
     "out of memory: 16 bytes for corvane_rt_get_env_var"},
    {"out of memory: a root block",
     [] {
       void* obj = make_plain_object();
       CountingAllocator alloc;
       alloc.fail_allocation(1);
       corvane_push_root(obj);
     },
     "out of memory: 2064 bytes for a block of the cycle collector"},
};

// The expected line as a pattern for the death test's regular expression
// (POSIX extended, or GoogleTest's simple syntax on Windows): metacharacters
// escaped, an address as 0x and hex digits, the line ended by the stream's
// newline ("\r\n" from a Windows text-mode stream).
std::string line_pattern(const char* message) {
  std::string pattern = "corvane: ";
  const std::string address = "<address>";
  for (const char* p = message; *p != 0;) {
    if (std::string(p).rfind(address, 0) == 0) {
      pattern += "0x\\w+";
      p += address.size();
      continue;
    }
    if (std::string("\\^$.*+?()[]{}|").find(*p) != std::string::npos) pattern += '\\';
    pattern += *p++;
  }
  return pattern + "\r?\n";
}

// One test per case, so that each child process (a new process per case
// under Wine) counts against its own time limit.
class PanicMessageDeathTest : public ::testing::TestWithParam<Case> {};

TEST_P(PanicMessageDeathTest, NamesTheCallTheRuleAndTheValues) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Case& c = GetParam();
  SCOPED_TRACE(c.name);
  std::string pattern = line_pattern(c.message);
#if !defined(_WIN32)
  // The trace follows the line and starts at the program's caller. (Under
  // Wine the names come from dbghelp; tests/e2e/backtrace.sh checks them.)
  pattern += std::string("[^\n]* at \\w*") + c.first_frame;
#endif
  EXPECT_PANIC_MESSAGE(c.run(), pattern);
}

// The case's name with every character that is not a letter or a digit
// made an underscore, as a test name must be.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (!alnum) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryLibraryPanic, PanicMessageDeathTest, ::testing::ValuesIn(kCases), case_name);

// Objects a case of the test below made, freed by the test after the panic.
std::vector<void*> made;
void* keep(void* obj) {
  made.push_back(obj);
  return obj;
}

// Where a death test can only match an address's shape, the same panics run
// in this process with abort turned into a jump: the line, with its exact
// address, comes first on standard error, flushed, and the trace follows.
TEST(PanicMessageTest, LineNamesTheExactObjectAndIsFlushed) {
  struct AddressCase {
    const char* name;
    int32_t count;
    void (*run)(void* obj);
    const char* call;
    const char* rule;
  };
  const AddressCase cases[] = {
      {"corvane_incref", CORVANE_MAX_COUNT, [](void* obj) { corvane_incref(obj); }, "corvane_incref",
       " has count 67108863: 1 more would pass the limit 67108863"},
      {"corvane_make_ref_array", CORVANE_MAX_COUNT - 3, [](void* obj) { corvane_make_ref_array(5, obj); },
       "corvane_make_ref_array", " has count 67108860: 4 more would pass the limit 67108863"},
      {"corvane_unsafe_ref_array_blit", CORVANE_MAX_COUNT,
       [](void* obj) {
         auto** src = static_cast<void**>(keep(make_ref_array(1)));
         src[0] = obj;
         corvane_incref(src);
         corvane_unsafe_ref_array_blit(static_cast<void**>(keep(make_ref_array(1))), 0, src, 0, 1);
       },
       "corvane_unsafe_ref_array_blit", " has count 67108863: 1 more would pass the limit 67108863"},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsole console;
    console.set_console(corvane::host::kStdErrorHandle, false);
    StreamCapture capture;
    CountingAllocator alloc;
    void* obj = keep(object_with_count(c.count));
    PanicTrap trap;
    EXPECT_TRUE(trap.panics([&] { c.run(obj); }));
    char address[32];
    std::snprintf(address, sizeof address, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(obj)));
    const std::string line = std::string("corvane: ") + c.call + ": object " + address + c.rule + "\n";
    EXPECT_EQ(capture.err().substr(0, line.size()), line);
    EXPECT_NE(capture.err().find(" at ", line.size()), std::string::npos);
    EXPECT_GE(capture.err_flushes(), 1u);
    EXPECT_EQ(capture.out(), "");
    EXPECT_EQ(alloc.live(), made.size());  // the panic came before any allocation
    for (void* m : made) free_block(block_of(m));
    made.clear();
  }
}

// When standard error is a console the line goes out as UTF-16 units through
// WriteConsoleW, as corvane_eprintln writes.
TEST(PanicMessageTest, ConsoleGetsTheLineAsUnits) {
  FakeConsole console;
  console.set_console(corvane::host::kStdErrorHandle, true);
  StreamCapture capture;
  PanicTrap trap;
  EXPECT_TRUE(trap.panics([] { corvane_unsafe_string_substring(abc(), 2, 5); }));
  ASSERT_EQ(console.writes().size(), 2u);
  EXPECT_EQ(console.writes()[0].which, corvane::host::kStdErrorHandle);
  EXPECT_EQ(console.writes()[0].units,
            u"corvane: corvane_unsafe_string_substring: range 2..5 is outside a string of length 3");
  EXPECT_EQ(console.writes()[1].units, u"\n");
}

// A message longer than the line's room is cut, not written past it: a
// failed check's condition text can be of any length.
TEST(PanicMessageTest, LongTextIsCutAtTheLinesCapacity) {
  FakeConsole console;
  console.set_console(corvane::host::kStdErrorHandle, false);
  StreamCapture capture;
  const std::string condition(1000, 'x');
  PanicTrap trap;
  EXPECT_TRUE(trap.panics([&] { corvane::assertion_failed(condition.c_str(), "file.cpp", 7); }));
  const std::string expected = "corvane: check failed: " + condition.substr(0, 320 - 23) + "\n";
  EXPECT_EQ(capture.err().substr(0, expected.size()), expected);
}

}  // namespace

// The trace after a panic's line starts at the program's caller of the
// exported call, whatever library frames lie between the call and the
// failing check.
extern "C" __attribute__((noinline)) void panic_trace_caller(uint16_t* s) {
  corvane_unsafe_string_substring(s, 2, 5);
  __asm__ volatile("" ::: "memory");  // keeps this frame: not a tail call
}

TEST(PanicTraceDeathTest, FirstFrameIsTheCallersOfTheExportedCall) {
  EXPECT_PANIC_MESSAGE(panic_trace_caller(abc()),
                       "corvane_unsafe_string_substring: range 2\\.\\.5 is outside a string of length 3\r?\n"
                       ".* at panic_trace_caller \\(");
}
