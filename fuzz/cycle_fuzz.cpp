// Fuzzes complete cycle mode: the input's bytes choose the operations of a
// program written the way compiled code is (objects, ref arrays and kind-3
// arrays made, fields stored by copies and moves, releases through the
// cyclic helper, blits, refills, value-type releases, collections), run
// against a shadow model. After every collection the library must hold
// exactly what the model reaches from the program's own references, with
// each count equal to its true owners; at the end nothing may be left.
// Inputs whose length is 1 modulo 3 run with the pool as the
// allocator of object blocks, carving its own pages even in this sanitizer
// build (the light allocator sees its blocks through the pool's watch).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "corvane.h"
#include "env/init_testing.h"
#include "runtime/cycle.h"
#include "runtime/pool.h"
#include "tests/support/cycle_program.h"
#include "tests/support/deep_alloc.h"

namespace {

using namespace corvane::testing;

// Bytes of the input, each choice one byte; an exhausted input picks 0.
struct ByteSource {
  const uint8_t* p;
  const uint8_t* end;
  bool done() const { return p >= end; }
  uint32_t pick(uint32_t n) {
    if (n <= 1 || p >= end) return 0;
    return static_cast<uint32_t>(*p++) % n;
  }
};

void fail(const std::string& why) {
  std::fprintf(stderr, "cycle_fuzz: %s\n", why.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ProgramLayouts* layouts = new ProgramLayouts();  // installed for the whole run
  (void)layouts;
  const bool pooled = size % 3 == 1;
  corvane::forget_allocator_choice_for_testing();
#if CORVANE_POOL_SANITIZED
  corvane::pool::system_blocks = !pooled;
#endif
  corvane_set_allocator(pooled ? CORVANE_ALLOCATOR_POOL : CORVANE_ALLOCATOR_SYSTEM);
  corvane_allocator_init();
  LightAllocator light;
  corvane_set_cycle_mode(CORVANE_CYCLES_COMPLETE);
  // Inputs of odd length purge released roots after every destruction.
  corvane::collector.purge_bound = size % 2 == 1 ? 1 : corvane::kPurgeBound;
  {
    ByteSource source{data, data + size};
    CycleProgram<ByteSource> program(*layouts, source);
    for (int steps = 0; !source.done() && steps < 512; ++steps) {
      const std::string failure = program.step();
      if (!failure.empty()) fail(failure);
    }
    const std::string failure = program.finish();
    if (!failure.empty()) fail(failure);
  }
  corvane_set_cycle_mode(CORVANE_CYCLES_RECORDED);
  if (corvane_cycle.roots != nullptr || corvane_deferred.top != nullptr)
    fail("collector not idle at the end");
  if (corvane::pool::live_blocks() != 0) fail("pool blocks left alive at the end");
  return 0;
}
