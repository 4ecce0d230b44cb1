// C runtime half of the platform layer: the same on every system.
#include "host/host.h"

namespace corvane::host {

namespace os {
void* malloc(size_t size) { return std::malloc(size); }
void free(void* block) { std::free(block); }
void* realloc(void* block, size_t size) { return std::realloc(block, size); }
size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  return std::fwrite(data, size, count, stream);
}
int fflush(FILE* stream) { return std::fflush(stream); }
int vprintf(const char* format, va_list args) { return std::vprintf(format, args); }
void abort() { std::abort(); }
}  // namespace os

#if defined(CORVANE_HOST_SWAPPABLE)
#define CORVANE_HOST_REAL(ret, name, params, args) &os::name,
const Table real_table = {CORVANE_HOST_CRT_OPS(CORVANE_HOST_REAL) CORVANE_HOST_OS_OPS(CORVANE_HOST_REAL)};
#undef CORVANE_HOST_REAL
Table table = real_table;
#endif

}  // namespace corvane::host
