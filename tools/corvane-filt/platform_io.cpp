/*
 * Moves bytes between the caller and descriptors 0, 1 and 2 with the platform's own calls: _read
 * and _write on Windows, read and write elsewhere. Both output functions go through write_all,
 * which loops over partial writes until the buffer is out or a write fails.
 */
#include "tools/corvane-filt/platform_io.h"

#include <cerrno>
#include <climits>
#include <cstring>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace corvane::filt {

#if defined(_WIN32)

void set_binary_mode() {
  // A console stays in text mode, where Ctrl+Z ends the input; pipes and
  // files are read as they are.
  if (!_isatty(0)) _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
}

long read_input(char* buffer, size_t cap) {
  // _read returns an int, so a request is capped at INT_MAX bytes.
  unsigned count = cap > INT_MAX ? INT_MAX : static_cast<unsigned>(cap);
  int n = _read(0, buffer, count);
  return n < 0 ? -1 : n;
}

static bool write_all(int fd, const char* bytes, size_t n) {
  while (n != 0) {
    unsigned count = n > INT_MAX ? INT_MAX : static_cast<unsigned>(n);
    int written = _write(fd, bytes, count);
    if (written <= 0) return false;
    bytes += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

#else

void set_binary_mode() {}

long read_input(char* buffer, size_t cap) {
  for (;;) {
    ssize_t n = read(0, buffer, cap);
    if (n >= 0) return static_cast<long>(n);
    // A signal that interrupts the read before any data arrives is no error: the read is tried
    // again.
    if (errno != EINTR) return -1;
  }
}

static bool write_all(int fd, const char* bytes, size_t n) {
  while (n != 0) {
    ssize_t written = write(fd, bytes, n);
    if (written < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since a loop without progress might never end.
    if (written <= 0) return false;
    bytes += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

#endif

bool write_output(const char* bytes, size_t n) { return write_all(1, bytes, n); }

void write_error(const char* text) { (void)write_all(2, text, std::strlen(text)); }

}  // namespace corvane::filt
