// Arrays of every family, the shared empty-array statics, bulk reference
// copies and external objects.
//
// Blocks (offsets from the block address; the payload is what callers see):
//
//   numbers, extern_ref (kind 1)  [rc 0x21 | len][len << shift bytes]       payload = block + 8
//   ref (kind 2)                  [rc 0x22 | len][len references or null]   payload = block + 8
//   scalar_valtype, v128 (kind 1) [rc 0x21 | len][len * elem_size bytes]    payload = block + 8
//   ref_valtype (kind 3)          [layout | 0][rc 0x23 | len][elements]     payload = block + 16
//   external object (kind 0)      [rc 0x20 | 0x80000000 + size][size bytes][finalizer]
//
// A request for an empty array returns the family's static (count -1,
// length 0) and allocates nothing.
#include <cstring>

#include "corvane.h"
#include "runtime/drop.h"
#include "runtime/makers.h"
#include "runtime/sequence.h"

namespace {

using corvane::check_blit_ranges;
using corvane::header;
using corvane::length_of;
using corvane::release_recording;
using corvane::retain_ref;

// The statics: an 8-byte header each, nothing behind it (the kind-3 one has
// no element layout word in front; it is never destroyed, and nothing reads
// the layout word of an empty array).
#define CORVANE_EMPTY_ARRAY_OBJECT(family, kind) \
  alignas(8) corvane_header corvane_empty_##family##_array_object[1] = {{CORVANE_STATIC_RC(kind), 0}};
CORVANE_EMPTY_ARRAY_OBJECT(extern_ref, CORVANE_KIND_SCALAR_ARRAY)
CORVANE_EMPTY_ARRAY_OBJECT(ref, CORVANE_KIND_REF_ARRAY)
CORVANE_EMPTY_ARRAY_OBJECT(double, CORVANE_KIND_SCALAR_ARRAY)
CORVANE_EMPTY_ARRAY_OBJECT(float, CORVANE_KIND_SCALAR_ARRAY)
CORVANE_EMPTY_ARRAY_OBJECT(int64, CORVANE_KIND_SCALAR_ARRAY)
CORVANE_EMPTY_ARRAY_OBJECT(int32, CORVANE_KIND_SCALAR_ARRAY)
CORVANE_EMPTY_ARRAY_OBJECT(int16, CORVANE_KIND_SCALAR_ARRAY)
CORVANE_EMPTY_ARRAY_OBJECT(int8, CORVANE_KIND_SCALAR_ARRAY)
CORVANE_EMPTY_ARRAY_OBJECT(ref_valtype, CORVANE_KIND_REF_VALTYPE_ARRAY)
CORVANE_EMPTY_ARRAY_OBJECT(v128, CORVANE_KIND_SCALAR_ARRAY)
CORVANE_EMPTY_ARRAY_OBJECT(scalar_valtype, CORVANE_KIND_SCALAR_ARRAY)
#undef CORVANE_EMPTY_ARRAY_OBJECT

template <typename T>
T* payload_of(corvane_header* object) {
  return reinterpret_cast<T*>(object + 1);
}

constexpr uint64_t kExternalSizeLimit = uint64_t{1} << 30;

// Arrays allocated as corvane_malloc_array does: the static for length 0,
// otherwise a kind-1 or kind-2 block (a negative length panics there,
// naming `call`).
template <typename T>
CORVANE_ALWAYS_INLINE T* make_shift_array(int32_t kind, int32_t shift, int32_t len, corvane_header* empty,
                                          const char* call) {
  if (len == 0) return payload_of<T>(empty);
  return static_cast<T*>(corvane::new_array_block(kind, shift, len, call));
}

// Payloads lie 8 bytes into their blocks, so they are 16-byte aligned only
// half the time: the first elements are stored one by one up to a 16-byte
// boundary, and the vectorised loop then never splits a store across two
// cache lines.
template <typename T>
T* fill_elements(T* elements, int32_t len, T value) {
  int32_t i = 0;
  while (i < len && (reinterpret_cast<uintptr_t>(elements + i) & 15) != 0) elements[i++] = value;
  for (; i < len; ++i) elements[i] = value;
  return elements;
}

// Adds k owners in one step; a request beyond the count limit ends the run
// before anything changes.
void bulk_retain(void* obj, uint32_t k, const char* call) {
  if (CORVANE_UNLIKELY(!corvane_rc_add(header(obj), k))) corvane::count_limit(call, obj, k);
}

void retain_range(void** elements, int32_t from, int32_t to, const char* call) {
  for (int32_t i = from; i < to; ++i) {
    if (elements[i] != nullptr) retain_ref(elements[i], call);
  }
}

void release_range(void** elements, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i) {
    if (elements[i] != nullptr) release_recording(elements[i]);
  }
}

// A consumed source whose references may be moved rather than copied: this
// call holds its only reference. A source recorded in the cycle collector's
// root buffer is excluded, because its block must not be freed under the
// buffer; it is released through the ordinary path instead. So is a source
// that is also the destination (it cannot then have count 1 legitimately).
bool source_dies_here(void** src, const void* dst) {
  const int32_t rc = header(src)->rc;
  return corvane_rc_is_unique(rc) && (rc & CORVANE_RC_IN_ROOT) == 0 && static_cast<const void*>(src) != dst;
}

void free_storage(void* obj) {
  corvane::give_back_block(corvane::block_of(obj, corvane::kind_of(header(obj)->rc)));
}

// elem_size * len + prefix, panicking when it cannot be represented.
CORVANE_ALWAYS_INLINE uint64_t valtype_block_size(uint64_t prefix, int32_t len, uint64_t elem_size,
                                                  const char* call) {
  uint64_t bytes = 0;
  if (CORVANE_UNLIKELY(__builtin_mul_overflow(static_cast<uint64_t>(len), elem_size, &bytes) ||
                       bytes > UINT64_MAX - prefix)) {
    corvane::block_size_overflow(call, static_cast<uint64_t>(len), elem_size, prefix);
  }
  return bytes + prefix;
}

CORVANE_ALWAYS_INLINE void* new_scalar_block(int32_t len, uint64_t elem_size, const char* call) {
  auto* h = static_cast<corvane_header*>(
      corvane::allocate_block(valtype_block_size(8, len, elem_size, call), call));
  h->rc = corvane::birth_rc_word(CORVANE_KIND_SCALAR_ARRAY);
  h->meta = static_cast<uint32_t>(len);
  return h + 1;
}

// Fills len elements with copies of one element by doubling the filled
// prefix: log2(len) block copies instead of len small ones.
void replicate(void* elements, int32_t len, uint64_t elem_size, const void* init) {
  if (len == 0 || elem_size == 0) return;
  auto* bytes = static_cast<char*>(elements);
  std::memcpy(bytes, init, static_cast<size_t>(elem_size));
  const uint64_t total = static_cast<uint64_t>(len) * elem_size;
  uint64_t filled = elem_size;
  while (filled < total) {
    const uint64_t n = filled < total - filled ? filled : total - filled;
    std::memcpy(bytes + filled, bytes, static_cast<size_t>(n));
    filled += n;
  }
}

}  // namespace

void* const corvane_empty_extern_ref_array = corvane_empty_extern_ref_array_object + 1;
void* const corvane_empty_ref_array = corvane_empty_ref_array_object + 1;
void* const corvane_empty_double_array = corvane_empty_double_array_object + 1;
void* const corvane_empty_float_array = corvane_empty_float_array_object + 1;
void* const corvane_empty_int64_array = corvane_empty_int64_array_object + 1;
void* const corvane_empty_int32_array = corvane_empty_int32_array_object + 1;
void* const corvane_empty_int16_array = corvane_empty_int16_array_object + 1;
void* const corvane_empty_int8_array = corvane_empty_int8_array_object + 1;
void* const corvane_empty_ref_valtype_array = corvane_empty_ref_valtype_array_object + 1;
void* const corvane_empty_v128_array = corvane_empty_v128_array_object + 1;
void* const corvane_empty_scalar_valtype_array = corvane_empty_scalar_valtype_array_object + 1;

// ---- numbers and foreign pointers (kind 1, through corvane_malloc_array) ----

int32_t* corvane_make_int32_array_raw(int32_t len) {
  return make_shift_array<int32_t>(CORVANE_KIND_SCALAR_ARRAY, 2, len, corvane_empty_int32_array_object,
                                   "corvane_make_int32_array_raw");
}
int32_t* corvane_make_int32_array(int32_t len, int32_t value) {
  return fill_elements(
      make_shift_array<int32_t>(CORVANE_KIND_SCALAR_ARRAY, 2, len, corvane_empty_int32_array_object,
                                "corvane_make_int32_array"),
      len, value);
}
float* corvane_make_float_array_raw(int32_t len) {
  return make_shift_array<float>(CORVANE_KIND_SCALAR_ARRAY, 2, len, corvane_empty_float_array_object,
                                 "corvane_make_float_array_raw");
}
float* corvane_make_float_array(int32_t len, float value) {
  return fill_elements(make_shift_array<float>(CORVANE_KIND_SCALAR_ARRAY, 2, len,
                                               corvane_empty_float_array_object, "corvane_make_float_array"),
                       len, value);
}
int64_t* corvane_make_int64_array_raw(int32_t len) {
  return make_shift_array<int64_t>(CORVANE_KIND_SCALAR_ARRAY, 3, len, corvane_empty_int64_array_object,
                                   "corvane_make_int64_array_raw");
}
int64_t* corvane_make_int64_array(int32_t len, int64_t value) {
  return fill_elements(
      make_shift_array<int64_t>(CORVANE_KIND_SCALAR_ARRAY, 3, len, corvane_empty_int64_array_object,
                                "corvane_make_int64_array"),
      len, value);
}
double* corvane_make_double_array_raw(int32_t len) {
  return make_shift_array<double>(CORVANE_KIND_SCALAR_ARRAY, 3, len, corvane_empty_double_array_object,
                                  "corvane_make_double_array_raw");
}
double* corvane_make_double_array(int32_t len, double value) {
  return fill_elements(
      make_shift_array<double>(CORVANE_KIND_SCALAR_ARRAY, 3, len, corvane_empty_double_array_object,
                               "corvane_make_double_array"),
      len, value);
}
void** corvane_make_extern_ref_array_raw(int32_t len) {
  return make_shift_array<void*>(CORVANE_KIND_SCALAR_ARRAY, 3, len, corvane_empty_extern_ref_array_object,
                                 "corvane_make_extern_ref_array_raw");
}
void** corvane_make_extern_ref_array(int32_t len, void* value) {
  return fill_elements(
      make_shift_array<void*>(CORVANE_KIND_SCALAR_ARRAY, 3, len, corvane_empty_extern_ref_array_object,
                              "corvane_make_extern_ref_array"),
      len, value);
}

// ---- references (kind 2) ---------------------------------------------------

CORVANE_ALWAYS_INLINE void** new_ref_array_raw(int32_t len, const char* call) {
  return make_shift_array<void*>(CORVANE_KIND_REF_ARRAY, 3, len, corvane_empty_ref_array_object, call);
}

void** corvane_make_ref_array_raw(int32_t len) {
  return new_ref_array_raw(len, "corvane_make_ref_array_raw");
}

void** corvane::make_ref_array_raw(int32_t len, const char* call) { return new_ref_array_raw(len, call); }

// The one reference handed over is spread over all len elements: the count
// goes up by len - 1 in one step, checked before the array is allocated.
void** corvane_make_ref_array(int32_t len, void* value) {
  if (len == 0) {
    if (value != nullptr) release_recording(value);
    return payload_of<void*>(corvane_empty_ref_array_object);
  }
  if (CORVANE_UNLIKELY(len < 0)) corvane::negative_length("corvane_make_ref_array", len);
  if (value != nullptr && len > 1) {
    bulk_retain(value, static_cast<uint32_t>(len - 1), "corvane_make_ref_array");
  }
  return fill_elements(
      static_cast<void**>(corvane::new_array_block(CORVANE_KIND_REF_ARRAY, 3, len, "corvane_make_ref_array")),
      len, value);
}

// ---- value types -----------------------------------------------------------

CORVANE_ALWAYS_INLINE void* make_scalar_valtype_array_raw(int32_t len, uint64_t elem_size, const char* call) {
  if (CORVANE_UNLIKELY(len < 0)) corvane::negative_length(call, len);
  if (len == 0) return payload_of<void>(corvane_empty_scalar_valtype_array_object);
  return new_scalar_block(len, elem_size, call);
}

void* corvane_make_scalar_valtype_array_raw(int32_t len, uint64_t elem_size) {
  return make_scalar_valtype_array_raw(len, elem_size, "corvane_make_scalar_valtype_array_raw");
}

void* corvane_make_scalar_valtype_array(int32_t len, uint64_t elem_size, const void* init) {
  void* a = make_scalar_valtype_array_raw(len, elem_size, "corvane_make_scalar_valtype_array");
  replicate(a, len, elem_size, init);
  return a;
}

// Elements are 16 bytes at an 8-byte aligned payload: every access is a
// byte copy, never an aligned vector load or store.
CORVANE_ALWAYS_INLINE void* make_v128_array_raw(int32_t len, const char* call) {
  if (CORVANE_UNLIKELY(len < 0)) corvane::negative_length(call, len);
  if (len == 0) return payload_of<void>(corvane_empty_v128_array_object);
  return new_scalar_block(len, 16, call);
}

void* corvane_make_v128_array_raw(int32_t len) {
  return make_v128_array_raw(len, "corvane_make_v128_array_raw");
}

void* corvane_make_v128_array(int32_t len, uint64_t w0, uint64_t w1) {
  auto* a = static_cast<char*>(make_v128_array_raw(len, "corvane_make_v128_array"));
  for (int32_t i = 0; i < len; ++i) {
    std::memcpy(a + 16 * static_cast<size_t>(i), &w0, 8);
    std::memcpy(a + 16 * static_cast<size_t>(i) + 8, &w1, 8);
  }
  return a;
}

CORVANE_ALWAYS_INLINE void* make_ref_valtype_array_raw(int32_t len, uint64_t elem_size, uint32_t layout,
                                                       const char* call) {
  if (CORVANE_UNLIKELY(len < 0)) corvane::negative_length(call, len);
  if (len == 0) return payload_of<void>(corvane_empty_ref_valtype_array_object);
  auto* prefix = static_cast<corvane_valtype_prefix*>(
      corvane::allocate_block(valtype_block_size(16, len, elem_size, call), call, 8));
  prefix->elem_layout = layout;
  prefix->zero = 0;
  auto* h = reinterpret_cast<corvane_header*>(prefix + 1);
  h->rc = corvane::birth_rc_word(CORVANE_KIND_REF_VALTYPE_ARRAY);
  h->meta = static_cast<uint32_t>(len);
  return h + 1;
}

void* corvane_make_ref_valtype_array_raw(int32_t len, uint64_t elem_size, uint32_t layout) {
  return make_ref_valtype_array_raw(len, elem_size, layout, "corvane_make_ref_valtype_array_raw");
}

// Copies bytes only: the references inside the copies are the caller's to
// account for.
void* corvane_make_ref_valtype_array(int32_t len, uint64_t elem_size, uint32_t layout, const void* init) {
  void* a = make_ref_valtype_array_raw(len, elem_size, layout, "corvane_make_ref_valtype_array");
  replicate(a, len, elem_size, init);
  return a;
}

// ---- external objects ------------------------------------------------------

// The finalizer slot follows the payload unaligned unless size is a
// multiple of 8, hence the byte copy.
void* corvane::make_external_object(corvane_finalizer finalizer, uint32_t size, const char* call) {
  if (CORVANE_UNLIKELY(size >= kExternalSizeLimit)) external_size_limit(call, size);
  auto* h = static_cast<corvane_header*>(allocate_block(16 + uint64_t{size}, call));
  h->rc = birth_rc_word(CORVANE_KIND_REGULAR);
  h->meta = CORVANE_META_EXTERNAL | size;
  auto* payload = reinterpret_cast<char*>(h + 1);
  std::memcpy(payload + size, &finalizer, sizeof finalizer);
  return payload;
}

void* corvane_make_external_object(corvane_finalizer finalizer, uint32_t size) {
  return corvane::make_external_object(finalizer, size, "corvane_make_external_object");
}

// ---- bulk copies -----------------------------------------------------------

// Moving path (the source dies here): its references outside the range and
// the overwritten ones of dst are released, the copied ones change owner
// without count changes, and the source's storage is freed unvisited.
// Copying path: every copied reference is retained before any overwritten
// one is released (an object in both ranges stays alive), and the consumed
// source is released last, so nothing that a release destroys can take the
// source away before the copy has been made.
int32_t corvane_unsafe_ref_array_blit(void** dst, int32_t dst_offset, void** src, int32_t src_offset,
                                      int32_t len) {
  const auto src_length = static_cast<int32_t>(length_of(src));
  check_blit_ranges("corvane_unsafe_ref_array_blit", dst_offset, length_of(dst), src_offset, length_of(src),
                    len);
  const size_t bytes = sizeof(void*) * static_cast<size_t>(len);
  // The released elements of dst stay in place until the copy overwrites
  // them: a collection that a finalizer asks for waits for the whole call.
  // The count limit is checked before the bracket opens, so a panic leaves
  // no destruction open.
  if (source_dies_here(src, dst)) {
    corvane::begin_destruction();
    release_range(src, 0, src_offset);
    release_range(src, src_offset + len, src_length);
    release_range(dst, dst_offset, dst_offset + len);
    std::memcpy(dst + dst_offset, src + src_offset, bytes);
    free_storage(src);
    release_recording(dst);
  } else {
    retain_range(src, src_offset, src_offset + len, "corvane_unsafe_ref_array_blit");
    corvane::begin_destruction();
    release_range(dst, dst_offset, dst_offset + len);
    std::memmove(dst + dst_offset, src + src_offset, bytes);
    release_recording(dst);
    release_recording(src);
  }
  corvane::end_destruction();
  return 0;
}

// The offsets are checked whatever len is; the element size only when a
// byte is about to move, so an empty move releases both arguments for any
// elem_size.
int32_t corvane_unsafe_val_array_blit(void* dst, int32_t dst_offset, void* src, int32_t src_offset,
                                      int32_t len, int32_t elem_size) {
  check_blit_ranges("corvane_unsafe_val_array_blit", dst_offset, length_of(dst), src_offset, length_of(src),
                    len);
  if (len != 0) {
    if (CORVANE_UNLIKELY(elem_size < 0))
      corvane::negative_element_size("corvane_unsafe_val_array_blit", elem_size);
    const auto size = static_cast<size_t>(elem_size);
    std::memmove(static_cast<char*>(dst) + size * static_cast<size_t>(dst_offset),
                 static_cast<char*>(src) + size * static_cast<size_t>(src_offset),
                 size * static_cast<size_t>(len));
  }
  release_recording(src);
  release_recording(dst);
  return 0;
}

// [fill x dst_offset][src[src_offset, src_offset + copy_len)][fill x rest].
// The ranges are checked (a bad one would write outside the new array)
// before any count changes or anything is allocated.
void** corvane_make_ref_array_with_blit(int32_t len, void* fill, void** src, int32_t src_offset,
                                        int32_t dst_offset, int32_t copy_len) {
  constexpr const char* kCall = "corvane_make_ref_array_with_blit";
  if (CORVANE_UNLIKELY(len < 0)) corvane::negative_length(kCall, len);
  check_blit_ranges(kCall, dst_offset, static_cast<uint32_t>(len), src_offset, length_of(src), copy_len);
  const int32_t fill_slots = len - copy_len;
  if (fill != nullptr) {
    if (fill_slots == 0) {
      release_recording(fill);
    } else if (fill_slots > 1) {
      bulk_retain(fill, static_cast<uint32_t>(fill_slots - 1), kCall);
    }
  }
  void** result = new_ref_array_raw(len, kCall);
  fill_elements(result, dst_offset, fill);
  fill_elements(result + dst_offset + copy_len, fill_slots - dst_offset, fill);

  const size_t bytes = sizeof(void*) * static_cast<size_t>(copy_len);
  if (source_dies_here(src, result)) {
    release_range(src, 0, src_offset);
    release_range(src, src_offset + copy_len, static_cast<int32_t>(length_of(src)));
    std::memcpy(result + dst_offset, src + src_offset, bytes);
    free_storage(src);
    return result;
  }
  retain_range(src, src_offset, src_offset + copy_len, kCall);
  std::memcpy(result + dst_offset, src + src_offset, bytes);
  release_recording(src);
  return result;
}
