// C runtime half of the platform layer: the same on every system.
#include "host/host.h"

#include <malloc.h>  // malloc_usable_size; _msize on Windows

namespace corvane::host {

namespace os {
void* malloc(size_t size) { return std::malloc(size); }
void free(void* block) { std::free(block); }
void* realloc(void* block, size_t size) { return std::realloc(block, size); }
// The bytes a block from malloc/realloc really has: at least what was asked
// for, often a little more (the allocator's size classes).
size_t usable_size(void* block) {
#if defined(_WIN32)
  return _msize(block);
#else
  return malloc_usable_size(block);
#endif
}
size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  return std::fwrite(data, size, count, stream);
}
int fflush(FILE* stream) { return std::fflush(stream); }
int vprintf(const char* format, va_list args) { return std::vprintf(format, args); }
void abort() { std::abort(); }
int atexit(void (*handler)()) { return std::atexit(handler); }
}  // namespace os

#if defined(CORVANE_HOST_SWAPPABLE)
#define CORVANE_HOST_REAL(ret, name, params, args) &os::name,
const Table real_table = {CORVANE_HOST_CRT_OPS(CORVANE_HOST_REAL) CORVANE_HOST_OS_OPS(CORVANE_HOST_REAL)};
#undef CORVANE_HOST_REAL
Table table = real_table;
#endif

}  // namespace corvane::host
