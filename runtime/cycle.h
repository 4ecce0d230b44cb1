// The collector's state as destruction and tests see it.
#pragma once

namespace corvane {

// True while corvane_collect_cycles runs: only then may a slot be marked.
extern bool in_collection;

// Checks the root buffer between collections: every entry has its in-root
// flag; its status is CANDIDATE (recorded) or LIVE (recorded again after an
// earlier collection, or released with count 0); its count is not negative
// and is 0 only when LIVE; no object is recorded twice; the deferred stack
// is empty and no walk is running. Returns null when all hold, otherwise a
// description of the first rule found broken. Allocates nothing; headers are
// borrowed during the check and restored.
const char* check_root_buffer();

}  // namespace corvane
