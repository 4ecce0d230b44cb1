// The one way the run-time ends a run on a broken contract.
#include "corvane.h"
#include "host/host.h"

// Prints nothing: a caller with a message writes it first.
void corvane_panic(void) {
  corvane::host::abort();
  std::abort();  // a test double of abort() that returns must not fall through
}
