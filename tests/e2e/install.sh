#!/bin/sh
# cmake --install lays out include/, lib/ (CMake package and pkg-config file)
# and bin/; a C consumer finds the package and links with the C driver only.
set -e
if [ "${CORVANE_CROSS:-0}" = 1 ] || [ "${CORVANE_CROSS:-}" = "true" ]; then
  echo "install layout is checked by the native build"; exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$CORVANE_BINARY_DIR" --prefix "$tmp/prefix" >/dev/null
test -f "$tmp/prefix/include/corvane.h"
ls "$tmp/prefix"/lib*/libcorvane.* >/dev/null
ls "$tmp/prefix"/lib*/cmake/corvane/corvaneConfig.cmake >/dev/null
pc=$(ls "$tmp/prefix"/lib*/pkgconfig/corvane.pc)
grep -q -- '-lcorvane' "$pc"
# An instrumented library needs its sanitizer run-times in the consumer too.
flags=""
grep -q '^CORVANE_SANITIZE:BOOL=ON' "$CORVANE_BINARY_DIR/CMakeCache.txt" &&
  flags="-fsanitize=address,undefined"
cmake -S "$CORVANE_SOURCE_DIR/tests/install" -B "$tmp/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$tmp/prefix" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
out=$("$tmp/consumer/consumer")
[ "$out" = "hi" ] || { echo "consumer printed '$out'"; exit 1; }
echo "install layout and find_package(corvane) work"
