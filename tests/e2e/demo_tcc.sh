#!/bin/sh
# The main module is plain C that tcc compiles: build hello/*.c with tcc
# against the public header, link the gcc-built static library, and compare
# the program's output with the expected bytes.
set -eu
if [ "${CORVANE_CROSS:-0}" = 1 ]; then
  echo "SKIP: the tcc build is checked on native builds"
  exit 0
fi
tcc=${TCC:-}
[ -n "$tcc" ] || tcc=$(command -v tcc || true)
if [ -z "$tcc" ]; then
  echo "tcc not found (scripts/setup.sh installs it)" >&2
  exit 1
fi
lib="$CORVANE_BINARY_DIR/libcorvane.a"
if [ ! -f "$lib" ]; then
  echo "$lib is missing: build the corvane target first" >&2
  exit 1
fi
extra=""
if grep -q '^CORVANE_SANITIZE:BOOL=ON' "$CORVANE_BINARY_DIR/CMakeCache.txt" 2>/dev/null; then
  # The library carries ASan/UBSan instrumentation: bring the compiler's
  # run-times (tcc does not search gcc's directory), loaded after libc.
  cc=${CC:-gcc}
  extra="$("$cc" -print-file-name=libasan.so) $("$cc" -print-file-name=libubsan.so)"
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
  export ASAN_OPTIONS
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

src="$CORVANE_SOURCE_DIR"
# shellcheck disable=SC2086
"$tcc" -Wall -Werror -I"$src/include" -I"$src/hello" \
  "$src/hello/main.c" "$src/hello/core.c" "$src/hello/module.c" "$lib" $extra -o "$tmp/hello_tcc"

printf 'Hello from Corvane \342\200\224 \350\277\231\344\273\275 exe \346\230\257\345\234\250 Linux \344\270\212\344\272\244\345\217\211\347\274\226\350\257\221\347\232\204\357\274\201\nfib(20..29) \344\271\213\345\222\214 = 1335323\nfib(35) = 9227465\ndoubled = 2 4 6 8 10 \n' >"$tmp/expected"
set +e
"$tmp/hello_tcc" >"$tmp/out" 2>"$tmp/err" </dev/null
status=$?
set -e
fail=0
if [ "$status" -ne 0 ]; then echo "exit status $status, expected 0"; fail=1; fi
if ! cmp -s "$tmp/expected" "$tmp/out"; then
  echo "output of the tcc build differs:"
  od -c "$tmp/out" | head -20
  fail=1
fi
if [ -s "$tmp/err" ]; then echo "standard error is not empty:"; head -c 2000 "$tmp/err"; fail=1; fi
[ "$fail" -eq 0 ] && echo "tcc build prints the same $(wc -c <"$tmp/out") bytes"
exit "$fail"
