#!/bin/sh
# cmake --install lays out include/, lib/ (CMake package and pkg-config file)
# and bin/, and the installed tree may be moved. The library is installed as
# a static library (this build) and as a shared one (built aside with
# BUILD_SHARED_LIBS=ON), each into two prefixes of which one is then moved;
# the README's example is built against every prefix with pkg-config and
# with find_package(corvane), linked with the C driver only, and run.
set -e
if [ "${CORVANE_CROSS:-0}" = 1 ] || [ "${CORVANE_CROSS:-}" = "true" ]; then
  echo "install layout is checked by the native build"; exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cache="$CORVANE_BINARY_DIR/CMakeCache.txt"
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$cache"; }
cc=$(cache_value CMAKE_C_COMPILER)
cxx=$(cache_value CMAKE_CXX_COMPILER)
build_type=$(cache_value CMAKE_BUILD_TYPE)
sanitize=$(cache_value CORVANE_SANITIZE)
# An instrumented library needs its sanitizer run-times in the consumer too.
flags=""
[ "$sanitize" = ON ] && flags="-fsanitize=address,undefined"

# The example of the README's "Using the library", as a user copies it.
sed -n '/^## Using the library/,/^## [^U]/p' "$CORVANE_SOURCE_DIR/README.md" |
  sed -n '/^```c$/,/^```$/p' | sed '1d;$d' >"$tmp/example.c"
grep -q 'corvane_println' "$tmp/example.c" || { echo "no example found in README.md"; exit 1; }
expected="hihi"

fail() { echo "$*"; exit 1; }
real() { (cd "$1" && pwd -P); }

# run EXE PREFIX LINKAGE HOW: prints the example's line, and the shared
# library it loads (if any) must be the one under PREFIX.
run() {
  out=$("$1") || fail "$4 ($3, $2): the example failed"
  [ "$out" = "$expected" ] || fail "$4 ($3, $2): printed '$out'"
  loaded=$(ldd "$1" | sed -n 's/^[[:space:]]*libcorvane[^ ]* => \([^ ]*\) .*/\1/p')
  if [ "$3" = shared ]; then
    [ -n "$loaded" ] || fail "$4 ($3, $2): libcorvane is not loaded"
    [ "$(real "$(dirname "$loaded")")" = "$(real "$2")/$(basename "$(dirname "$loaded")")" ] ||
      fail "$4 ($3, $2): loads $loaded"
  else
    [ -z "$loaded" ] || fail "$4 ($3, $2): loads $loaded"
  fi
}

# check PREFIX LINKAGE
check() {
  prefix=$1
  linkage=$2
  test -f "$prefix/include/corvane.h"
  test -x "$prefix/bin/corvane-filt"
  pc=$(ls "$prefix"/lib*/pkgconfig/corvane.pc)
  pcdir=$(dirname "$pc")
  libdir=$(dirname "$pcdir")
  ls "$libdir"/cmake/corvane/corvaneConfig.cmake >/dev/null
  case $linkage in
    static) test -f "$libdir/libcorvane.a" && ! ls "$libdir"/libcorvane.so* >/dev/null 2>&1 ;;
    shared) test -e "$libdir/libcorvane.so" && ! test -e "$libdir/libcorvane.a" ;;
  esac || fail "$prefix: not a $linkage library"
  work="$tmp/use-$linkage-$(basename "$prefix")"
  mkdir -p "$work"

  # pkg-config finds the prefix from the file's own place.
  export PKG_CONFIG_PATH="$pcdir"
  [ "$(real "$(pkg-config --variable=prefix corvane)")" = "$(real "$prefix")" ] ||
    fail "pkg-config: prefix $(pkg-config --variable=prefix corvane) is not $prefix"
  # shellcheck disable=SC2046,SC2086
  "$cc" $flags -o "$work/example" "$tmp/example.c" $(pkg-config --cflags --libs corvane) \
    -Wl,-rpath,"$(pkg-config --variable=libdir corvane)"
  unset PKG_CONFIG_PATH
  run "$work/example" "$prefix" "$linkage" pkg-config

  cmake -S "$CORVANE_SOURCE_DIR/tests/install" -B "$work/cmake" -G Ninja -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_PREFIX_PATH="$prefix" -DEXAMPLE_SOURCE="$tmp/example.c" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
  found=$(sed -n 's/^corvane_DIR:PATH=//p' "$work/cmake/CMakeCache.txt")
  [ "$(real "$found")" = "$(real "$libdir")/cmake/corvane" ] || fail "find_package: found $found"
  cmake --build "$work/cmake" >/dev/null
  run "$work/cmake/example" "$prefix" "$linkage" find_package
}

# install_both BUILD_DIR LINKAGE: into two prefixes, the second then moved.
install_both() {
  cmake --install "$1" --prefix "$tmp/$2/first" >/dev/null
  cmake --install "$1" --prefix "$tmp/$2/second" >/dev/null
  mkdir -p "$tmp/$2/elsewhere"
  mv "$tmp/$2/second" "$tmp/$2/elsewhere/moved"
  if grep -rlI "$tmp/$2/second" "$tmp/$2/elsewhere/moved"; then fail "the files above name the old prefix"; fi
  check "$tmp/$2/first" "$2"
  check "$tmp/$2/elsewhere/moved" "$2"
}

install_both "$CORVANE_BINARY_DIR" static

cmake -S "$CORVANE_SOURCE_DIR" -B "$tmp/shared-build" -G Ninja -DBUILD_SHARED_LIBS=ON \
  -DCORVANE_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE="$build_type" -DCORVANE_SANITIZE="$sanitize" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$tmp/shared-build" -j 2 >/dev/null
install_both "$tmp/shared-build" shared

echo "installed trees work where installed and after a move, static and shared, with pkg-config and find_package"
