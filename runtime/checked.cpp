// The checked build's bookkeeping (see runtime/checked.h for the block
// layout), and corvane_live_objects, which both builds export.
//
// Block states, kept in the shadow in front of each object block:
//
//   alive        allocated; the header is the object's own
//   dying        its destruction started: the header as it was then is kept
//                in the shadow, because destruction reuses the header words
//                (a node's cursor and count, a released root's rc word)
//   quarantined  given back: rc word poisoned, meta word restored, the block
//                waits in the ring and is freed when it leaves it
//
// Every message goes through print_line() or fail() (backtrace/panic.h), built in a fixed buffer: nothing
// here allocates on the way to a panic.
#include "runtime/checked.h"

#include <cstdint>
#include <cstring>

#include "backtrace/panic.h"
#include "corvane.h"
#include "runtime/collector.h"
#include "runtime/object.h"

#if !defined(CORVANE_CHECKED_BUILD)

int64_t corvane_live_objects(void) { return -1; }

#else

namespace corvane::checked {
namespace {

constexpr uint32_t kMagic = 0x444B4843;  // "CHKD"
enum : uint32_t { kAlive = 1, kDying = 2, kQuarantined = 3 };

struct Shadow {
  uint64_t size;  // bytes asked for, the object's block
  uint32_t magic;
  uint32_t state;
  int32_t rc;            // dying, quarantined: the header when it started dying
  uint32_t meta;         //   (or when it was given back, when it never died)
  uint32_t elem_layout;  //   and a kind-3 array's element layout word
  uint32_t header_at;    // 8 for a kind-3 block (its prefix comes first), else 0
};
static_assert(sizeof(Shadow) == 32, "blocks stay 16-byte aligned behind the shadow");

// DEAD with the in-root flag: a collection clears the flag of a DEAD root
// before it frees it, and only a collection makes objects DEAD, so outside
// one no living object has both. Count 1 sends every release to the library.
constexpr int32_t kPoisonBits = (CORVANE_STATUS_DEAD << CORVANE_RC_STATUS_SHIFT) | CORVANE_RC_IN_ROOT;
constexpr int32_t kPoison = CORVANE_RC_ONE | kPoisonBits;

constexpr uint32_t kQuarantine = 4096;
Shadow* quarantine[kQuarantine] = {};
uint32_t quarantine_next = 0;

int64_t live = 0;
bool exit_report_registered = false;
bool cycle_warning_given = false;

// Layout entries already validated, by offset (22 bits), for the table that
// was in force when they were.
constexpr uint32_t kOffsets = 1u << 22;
uint8_t validated[kOffsets / 8] = {};
const uint32_t* validated_table = nullptr;

Shadow* shadow_of(void* block) { return static_cast<Shadow*>(block) - 1; }

bool poisoned(int32_t rc) {
  return (rc & kPoisonBits) == kPoisonBits && rc >= CORVANE_RC_ONE && !collector.nesting.collecting;
}

// ---- messages -----------------------------------------------------------------

// Lines are the panic messages' PanicLine; print_line writes one as a
// library panic does, fail adds the backtrace and the panic.
PanicLine start(const char* call) {
  PanicLine line;
  line.text("checked: ");
  if (call != nullptr) line.call(call).text(call).text(": ");
  return line;
}

// The element layout word of a kind-3 array (rc: its rc word), else 0.
uint32_t elem_layout_of(const void* obj, int32_t rc) {
  return kind_of(rc) == CORVANE_KIND_REF_VALTYPE_ARRAY ? corvane_valtype_prefix_of(obj)->elem_layout : 0;
}

// "object 0x... (kind 0, layout entry 12)", from the header words given.
PanicLine& describe(PanicLine& line, const void* obj, int32_t rc, uint32_t meta, uint32_t elem_layout) {
  const uint32_t kind = kind_of(rc);
  line.text("object ").address(obj).text(" (kind ").unsigned_number(kind);
  if (kind == CORVANE_KIND_REGULAR && is_layout_word(meta)) {
    line.text(", layout entry ").unsigned_number(CORVANE_LAYOUT_OFFSET(meta));
  } else if (kind == CORVANE_KIND_REGULAR && is_external_word(meta)) {
    line.text(", external object");
  } else if (kind == CORVANE_KIND_REGULAR) {
    line.text(", plain object");
  } else if (kind == CORVANE_KIND_REF_VALTYPE_ARRAY) {
    line.text(", element layout entry ").unsigned_number(CORVANE_LAYOUT_OFFSET(elem_layout));
  } else {
    line.text(kind == CORVANE_KIND_REF_ARRAY ? ", ref array" : ", no references");
  }
  return line.text(")");
}

// ---- layout entries -----------------------------------------------------------------

bool entry_validated(uint32_t offset) {
  if (corvane_layout_table != validated_table) {
    std::memset(validated, 0, sizeof validated);
    validated_table = corvane_layout_table;
  }
  return (validated[offset / 8] >> (offset % 8) & 1u) != 0;
}

// Descriptors inside the payload and in increasing order, each after the
// field before it (a slot is 2 words, an inline value's header word 1).
// `obj` and its header words name the first object seen with the entry, or
// obj is null when the library reads the entry for an inline value.
void validate_entry(uint32_t offset, const void* obj, int32_t rc, uint32_t meta, uint32_t elem_layout) {
  if (entry_validated(offset)) return;
  const uint32_t* entry = corvane_layout_table + offset;
  const uint64_t size = entry[0];
  const uint32_t count = entry[1];
  uint64_t end = 0;
  for (uint32_t d = 0; d < count; ++d) {
    const uint32_t descriptor = entry[2 + d];
    const uint64_t at = descriptor >> 1;
    const uint64_t width = (descriptor & 1u) != 0 ? 1 : 2;
    const char* broken = nullptr;
    if (at < end) {
      broken = " does not come after the field before it, which ends at word ";
    } else if (at + width > size) {
      broken = " ends past the payload, which is ";
    }
    if (broken != nullptr) {
      PanicLine line = start(nullptr);
      line.text("layout entry ").unsigned_number(offset).text(": descriptor ").unsigned_number(d).text(" (");
      line.text((descriptor & 1u) != 0 ? "inline value" : "reference slot")
          .text(" at word ")
          .unsigned_number(at);
      line.text(")").text(broken).unsigned_number(at < end ? end : size).text(at < end ? "" : " words");
      if (obj != nullptr) describe(line.text("; "), obj, rc, meta, elem_layout);
      fail(line);
    }
    end = at + width;
  }
  validated[offset / 8] = static_cast<uint8_t>(validated[offset / 8] | 1u << (offset % 8));
}

// The object's layout entry fits its block: a class's payload size, a
// kind-3 array's elements.
void validate_object(const void* obj, const Shadow& s) {
  const uint32_t kind = kind_of(s.rc);
  uint64_t needed = 0;
  uint32_t offset = 0;
  if (kind == CORVANE_KIND_REGULAR && is_layout_word(s.meta)) {
    offset = CORVANE_LAYOUT_OFFSET(s.meta);
    validate_entry(offset, obj, s.rc, s.meta, s.elem_layout);
    needed = 8 + 4 * uint64_t{corvane_layout_table[offset]};
  } else if (kind == CORVANE_KIND_REF_VALTYPE_ARRAY && s.meta != 0) {
    offset = CORVANE_LAYOUT_OFFSET(s.elem_layout);
    validate_entry(offset, obj, s.rc, s.meta, s.elem_layout);
    needed = 16 + uint64_t{s.meta} * 4 * uint64_t{corvane_layout_table[offset]};
  } else {
    return;
  }
  if (needed > s.size) {
    PanicLine line = start(nullptr);
    line.text("layout entry ").unsigned_number(offset).text(" needs a block of ").unsigned_number(needed);
    line.text(" bytes, but ");
    describe(line, obj, s.rc, s.meta, s.elem_layout)
        .text(" was allocated with ")
        .unsigned_number(s.size)
        .text(" bytes");
    fail(line);
  }
}

// ---- the quarantine ----------------------------------------------------------------

void report_leaks() {
  uint16_t value[4] = {};
  static const uint16_t kName[] = {'C', 'O', 'R', 'V', 'A', 'N', 'E', '_', 'C', 'H',
                                   'E', 'C', 'K', '_', 'L', 'E', 'A', 'K', 'S', 0};
  if (host::GetEnvironmentVariableW(kName, value, 4) != 1 || value[0] != '1' || live == 0) return;
  PanicLine line = start(nullptr);
  line.unsigned_number(static_cast<uint64_t>(live)).text(live == 1 ? " object" : " objects");
  line.text(" still alive at exit (counted blocks never given back)");
  print_line(line);
}

void snapshot(Shadow& s, void* block) {
  const auto* h = reinterpret_cast<const corvane_header*>(static_cast<char*>(block) + s.header_at);
  s.rc = h->rc;
  s.meta = h->meta;
  s.elem_layout = s.header_at != 0 ? static_cast<corvane_valtype_prefix*>(block)->elem_layout : 0;
}

}  // namespace

void* allocate(size_t bytes, uint32_t header_at) {
  size_t total = 0;
  if (__builtin_add_overflow(bytes, sizeof(Shadow), &total)) return nullptr;
  auto* s = static_cast<Shadow*>(host::malloc(total));
  if (s == nullptr) return nullptr;
  *s = Shadow{bytes, kMagic, kAlive, 0, 0, 0, header_at};
  ++live;
  if (!exit_report_registered) {
    exit_report_registered = true;
    host::atexit(report_leaks);
  }
  return s + 1;
}

void give_back(void* block) {
  Shadow& s = *shadow_of(block);
  CORVANE_ASSERT(s.magic == kMagic);
  if (s.state == kQuarantined) {
    PanicLine line = start(nullptr);
    describe(line, static_cast<char*>(block) + s.header_at + 8, s.rc, s.meta, s.elem_layout);
    fail(line.text(" was given back twice (a missing incref, or one release too many)"));
  }
  if (s.state == kAlive) snapshot(s, block);
  auto* h = reinterpret_cast<corvane_header*>(static_cast<char*>(block) + s.header_at);
  h->rc = kPoison | static_cast<int32_t>(kind_of(s.rc));
  h->meta = s.meta;
  if (s.header_at != 0) static_cast<corvane_valtype_prefix*>(block)->elem_layout = s.elem_layout;
  s.state = kQuarantined;
  --live;
  Shadow*& slot = quarantine[quarantine_next];
  if (slot != nullptr) host::free(slot);
  slot = &s;
  quarantine_next = (quarantine_next + 1) % kQuarantine;
}

size_t usable(void* block) { return host::usable_size(shadow_of(block)) - sizeof(Shadow); }

// A new block, so that the old one waits in the quarantine: a program that
// kept the address it had before the move is caught at its next release.
// The whole usable size moves: growth in place (appends) writes past the
// size the block was asked for.
void* reallocate(void* block, size_t bytes) {
  const Shadow& old = *shadow_of(block);
  const size_t kept = usable(block);
  void* fresh = allocate(bytes, old.header_at);
  if (fresh == nullptr) return nullptr;
  std::memcpy(fresh, block, kept < bytes ? kept : bytes);
  give_back(block);
  return fresh;
}

void alive(const void* obj, const char* call, const char* action) {
  const corvane_header* h = corvane_header_of(obj);
  if (CORVANE_LIKELY(!poisoned(h->rc))) return;
  const Shadow& s = *shadow_of(block_of(const_cast<void*>(obj), kind_of(h->rc)));
  PanicLine line = start(call);
  if (s.magic == kMagic) {
    describe(line, obj, s.rc, s.meta, s.elem_layout);
  } else {
    describe(line, obj, h->rc, h->meta, 0);
  }
  line.text(" was ").text(action).text(" after it was freed (a missing incref, or one release too many)");
  fail(line);
}

void recording(const void* obj, const char* call) {
  alive(obj, call, "recorded");
  const corvane_header* h = corvane_header_of(obj);
  if ((h->rc & CORVANE_RC_IN_ROOT) == 0) return;
  PanicLine line = start(call);
  describe(line, obj, h->rc, h->meta, elem_layout_of(obj, h->rc));
  fail(line.text(" is recorded already (its in-root flag is set): an object stands in the root buffer once"));
}

void dying(void* obj, const char* call) {
  alive(obj, call, "released");
  const corvane_header* h = corvane_header_of(obj);
  void* block = block_of(obj, kind_of(h->rc));
  Shadow& s = *shadow_of(block);
  if (s.magic != kMagic || s.state == kQuarantined) return;  // not a block of this library
  snapshot(s, block);
  s.state = kDying;
  validate_object(obj, s);
}

void released(void* obj, const char* call) {
  const int32_t rc = corvane_header_of(obj)->rc;
  if (!collector.complete || cycle_warning_given || !corvane_rc_is_counted(rc) ||
      (rc & CORVANE_RC_IN_ROOT) != 0 || corvane_object_may_be_cyclic(obj) == 0) {
    return;
  }
  cycle_warning_given = true;
  const corvane_header* h = corvane_header_of(obj);
  PanicLine line = start(call);
  line.text("warning: ");
  describe(line, obj, rc, h->meta, elem_layout_of(obj, rc));
  line.text(" may form cycles and keeps ").unsigned_number(static_cast<uint64_t>(corvane_rc_count(rc)));
  line.text(" owners, but complete cycle mode was not told: release it with corvane_release_cyclic");
  line.text(" (reported once)");
  print_line(line);
}

void entry_used(uint32_t word) {
  const uint32_t offset = CORVANE_LAYOUT_OFFSET(word);
  if (!entry_validated(offset)) validate_entry(offset, nullptr, 0, 0, 0);
}

}  // namespace corvane::checked

int64_t corvane_live_objects(void) { return corvane::checked::live; }

#endif
