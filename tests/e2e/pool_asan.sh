#!/bin/sh
# Pool mode under AddressSanitizer: it reports a read of a freed pool block
# and LeakSanitizer a pool block never released. The sanitizer build's
# library takes each pool block from the system allocator; any other native
# build's library, linked into a program that alone is instrumented, finds
# the sanitizer's run-time and keeps object blocks on the system allocator.
set -eu
if [ "${CORVANE_CROSS:-0}" = 1 ] || [ "${CORVANE_CROSS:-}" = "true" ]; then
  echo "SKIP: the Windows build has no AddressSanitizer"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
program="$POOL_MISUSE"
if ! grep -q '^CORVANE_SANITIZE:BOOL=ON' "$CORVANE_BINARY_DIR/CMakeCache.txt" 2>/dev/null; then
  program="$tmp/pool_misuse"
  ${CC:-gcc} -g -fsanitize=address -I"$CORVANE_SOURCE_DIR/include" "$CORVANE_SOURCE_DIR/tests/e2e/pool_misuse.c" \
    "$CORVANE_BINARY_DIR/libcorvane.a" -o "$program"
fi
fail=0
run() {  # run MODE: the program's status, its standard error in $tmp/err
  set +e
  "$program" "$1" >/dev/null 2>"$tmp/err" </dev/null
  status=$?
  set -e
}
run clean
if [ "$status" -ne 0 ] || [ -s "$tmp/err" ]; then echo "clean run: status $status"; cat "$tmp/err"; fail=1; fi
run use-after-free
if [ "$status" -eq 0 ] || ! grep -q 'ERROR: AddressSanitizer: heap-use-after-free' "$tmp/err"; then
  echo "use after free not reported (status $status)"
  head -c 3000 "$tmp/err"
  fail=1
fi
run leak
if [ "$status" -eq 0 ] || ! grep -q 'ERROR: LeakSanitizer: detected memory leaks' "$tmp/err"; then
  echo "leak not reported (status $status)"
  head -c 3000 "$tmp/err"
  fail=1
fi
[ "$fail" -eq 0 ] && echo "pool mode under AddressSanitizer: use after free and leak reported"
exit "$fail"
