// The root buffer's blocks, the reserve, recording and the purge of released
// roots (the buffer's layout and rules: runtime/root_buffer.h).
#include "runtime/root_buffer.h"

#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "runtime/checked.h"
#include "runtime/collector.h"
#include "runtime/object.h"
#include "runtime/panics.h"

corvane_root_buffer corvane_cycle = {nullptr, 0, corvane::kBlockEntries};

namespace corvane {

corvane_root_block* new_collector_block(corvane_root_block* next) {
  auto* block = static_cast<corvane_root_block*>(host::malloc(sizeof(corvane_root_block)));
  if (block == nullptr) out_of_memory(sizeof(corvane_root_block), "a block of the cycle collector");
  block->count = 0;
  block->next = next;
  return block;
}

namespace {

// A root block for the buffer: a spare one when there is one.
corvane_root_block* root_block(corvane_root_block* next) {
  corvane_root_block* block = collector.spare_blocks;
  if (block == nullptr) return new_collector_block(next);
  collector.spare_blocks = block->next;
  --collector.spare_count;
  block->count = 0;
  block->next = next;
  return block;
}

// Entries ahead whose header a purge fetches early.
constexpr ptrdiff_t kPurgePrefetch = 8;

// The released rc word of any kind, in one comparison.
inline bool is_released(int32_t rc) {
  return (rc | CORVANE_RC_KIND_MASK) == released_rc_word(CORVANE_RC_KIND_MASK);
}

}  // namespace

corvane_root_block* grow_buffer() {
  corvane_root_block* block = root_block(corvane_cycle.roots);
  corvane_cycle.roots = block;
  ++corvane_cycle.block_count;
  update_inline_limit();
  return block;
}

void free_spares() {
  while (collector.spare_blocks != nullptr) {
    corvane_root_block* next = collector.spare_blocks->next;
    host::free(collector.spare_blocks);
    collector.spare_blocks = next;
  }
  collector.spare_count = 0;
}

// Detached blocks go back to the allocator, or (complete mode) become spares,
// as many as the largest trigger fills, so a program that records steadily
// does not allocate and free a block every 256 roots.
void retire_blocks(corvane_root_block* blocks) {
  while (blocks != nullptr) {
    corvane_root_block* next = blocks->next;
    if (collector.complete && collector.spare_count <= kTriggerCapBlocks) {
      blocks->next = collector.spare_blocks;
      collector.spare_blocks = blocks;
      ++collector.spare_count;
    } else {
      host::free(blocks);
    }
    blocks = next;
  }
}

corvane_root_block* detach_roots() {
  corvane_root_block* blocks = corvane_cycle.roots;
  corvane_cycle.roots = nullptr;
  corvane_cycle.block_count = 0;
  update_inline_limit();
  collector.young_block = nullptr;
  collector.released_roots = 0;
  return blocks;
}

void record_if_cyclic(void* obj) {
  const corvane_header* h = corvane_header_of(obj);
  if ((h->rc & CORVANE_RC_IN_ROOT) == 0 && corvane_object_may_be_cyclic(obj)) append_root(obj);
}

bool reserve_has_room() {
  const corvane_root_block* block = corvane_cycle.roots;
  return (block != nullptr && block->count < kBlockEntries) || collector.spare_blocks != nullptr;
}

void reserve_root_room() {
  if (reserve_has_room()) return;
  collector.refilling_reserve = true;
  collector.spare_blocks = new_collector_block(nullptr);
  collector.refilling_reserve = false;
  collector.spare_count = 1;
}

bool record_in_reserve(void* obj) {
  record_if_cyclic(obj);  // the newest block's room, or the spare
  return reserve_has_room();
}

// The young blocks are linked newest first; they are turned around so that
// kept entries move toward the oldest position (a write never passes the
// read), then turned back. Released entries are freed on the way.
void purge_released_roots() {
  collector.released_roots = 0;
  corvane_root_block* const stop = collector.young_block;
  corvane_root_block* oldest_first = nullptr;
  for (corvane_root_block* b = corvane_cycle.roots; b != stop;) {
    corvane_root_block* older = b->next;
    b->next = oldest_first;
    oldest_first = b;
    b = older;
  }
  // Blocks in oldest-first order: stop (from young_index), then oldest_first.
  auto after = [stop, oldest_first](corvane_root_block* b) { return b == stop ? oldest_first : b->next; };
  corvane_root_block* write = stop != nullptr ? stop : oldest_first;
  if (write == nullptr) return;
  const uint32_t young_index = collector.young_index;
  uint32_t at = stop != nullptr ? young_index : 0;
  // A kept root moves to the write position; a released one's block goes.
  // The usual entry, a released layout object (kind 0: its block starts 8
  // bytes below the payload), is decided by one comparison in the loop
  // below; this takes the rest (out of line, so that the loop keeps few
  // registers).
  auto keep_or_free = [&write, &at, &after ](void* root, int32_t rc) __attribute__((noinline)) {
    if (is_released(rc)) {
      give_back_block(block_of(root, kind_of(rc)));
      return;
    }
    if (at == kBlockEntries) {
      write->count = kBlockEntries;
      write = after(write);
      at = 0;
    }
    write->entries[at++] = root;
  };
  constexpr int32_t kReleasedAt8 = released_rc_word(CORVANE_KIND_REGULAR);
  auto purge_entry = [&keep_or_free](void* root) __attribute__((always_inline)) {
    if (root == nullptr) return;
    const int32_t rc = rc_word(root);
    if (CORVANE_LIKELY(rc == kReleasedAt8)) {
      give_back_block(block_of(root, CORVANE_KIND_REGULAR));
      return;
    }
    keep_or_free(root, rc);
  };
  for (corvane_root_block* read = write; read != nullptr; read = after(read)) {
    void* const* entry = read->entries + (read == stop ? young_index : 0);
    void* const* const end = read->entries + read->count;
    // Headers a few entries ahead are fetched early (computed as integers:
    // an entry may be null); the last few entries of a block go without.
    void* const* const fetch_end = end - entry > kPurgePrefetch ? end - kPurgePrefetch : entry;
    for (; entry != fetch_end; ++entry) {
      // NOLINTNEXTLINE(performance-no-int-to-ptr)
      __builtin_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(entry[kPurgePrefetch]) -
                                                       sizeof(corvane_header)));
      purge_entry(*entry);
    }
    for (; entry != end; ++entry) purge_entry(*entry);
  }
  write->count = at;
  // Blocks past the write position are empty; the rest turn back around.
  uint32_t kept = corvane_cycle.block_count;
  corvane_root_block* empty = write == stop ? oldest_first : write->next;
  for (corvane_root_block* b = empty; b != nullptr; b = b->next) --kept;
  if (write != stop) write->next = nullptr;
  retire_blocks(empty);
  corvane_root_block* newer_first = stop;
  if (write != stop) {
    for (corvane_root_block* b = oldest_first; b != nullptr;) {
      corvane_root_block* newer = b->next;
      b->next = newer_first;
      newer_first = b;
      b = newer;
    }
  }
  corvane_cycle.roots = newer_first;
  corvane_cycle.block_count = kept;
  update_inline_limit();
  collector.young_block = write;
  collector.young_index = at;
}

}  // namespace corvane

void corvane_push_root(void* obj) {
  corvane::note_recording(obj, "corvane_push_root");
  corvane::append_root(obj);
}

uint32_t corvane_spare_root_blocks_for_testing(void) { return corvane::collector.spare_count; }
