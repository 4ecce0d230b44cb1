// The collector's interface to the rest of the library and to tests: its
// state record and nesting rule (runtime/collector.h), the root buffer
// (runtime/root_buffer.h) and the root-buffer validator
// (runtime/cycle_check.cpp). The collections themselves are exported calls
// (corvane_collect_cycles, corvane_release_cyclic, runtime/cycle.cpp).
#pragma once

#include "runtime/collector.h"
#include "runtime/root_buffer.h"

namespace corvane {

// Checks the root buffer between collections: every entry has its in-root
// flag; its status is CANDIDATE (recorded) or LIVE (recorded again after an
// earlier collection, or released with count 0); its count is not negative
// and is 0 only when LIVE; no object is recorded twice; the deferred stack
// is empty and no walk, destruction or collection is running, and no asked
// collection waits. Returns null when all hold, otherwise a description of
// the first rule found broken. Allocates nothing; headers are borrowed
// during the check and restored.
const char* check_root_buffer();

}  // namespace corvane
