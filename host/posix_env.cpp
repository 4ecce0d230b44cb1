// POSIX platform layer, process environment: variables, the environment
// block, current directory, executable path and system message texts.
// PLACEHOLDER until the host-services work lands: every query fails with
// ERROR_NOT_SUPPORTED.
#include "host/host.h"

namespace corvane::host::os {

uint32_t GetEnvironmentVariableW(const uint16_t*, uint16_t*, uint32_t) {
  SetLastError(kErrorNotSupported);
  return 0;
}
int32_t SetEnvironmentVariableW(const uint16_t*, const uint16_t*) {
  SetLastError(kErrorNotSupported);
  return 0;
}
uint16_t* GetEnvironmentStringsW() { return nullptr; }
int32_t FreeEnvironmentStringsW(uint16_t*) { return 1; }
uint32_t GetCurrentDirectoryW(uint32_t, uint16_t*) {
  SetLastError(kErrorNotSupported);
  return 0;
}
uint32_t GetModuleFileNameW(uint16_t*, uint32_t) {
  SetLastError(kErrorNotSupported);
  return 0;
}
uint32_t FormatMessageW(uint32_t, const void*, uint32_t, uint32_t, uint16_t*, uint32_t, va_list*) {
  SetLastError(kErrorMrMidNotFound);
  return 0;
}
void* LocalFree(void* memory) {
  std::free(memory);
  return nullptr;
}

}  // namespace corvane::host::os
