// The makers as the library's other modules call them: the same objects as
// the exported makers, with the exported call the program made named by the
// caller, so that a failed allocation inside a host service (the process
// environment, the clocks) reports that service.
#pragma once

#include <cstdint>

#include "corvane.h"

namespace corvane {

// corvane_make_string_raw, corvane_make_ref_array_raw and
// corvane_make_external_object under the name `call`.
uint16_t* make_string_raw(int32_t len, const char* call);
void** make_ref_array_raw(int32_t len, const char* call);
void* make_external_object(corvane_finalizer finalizer, uint32_t size, const char* call);

}  // namespace corvane
