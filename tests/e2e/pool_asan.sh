#!/bin/sh
# The sanitizer build in pool mode: AddressSanitizer reports a read of a
# freed pool block and LeakSanitizer a pool block never released, because
# that build takes each pool block from the system allocator.
set -eu
if ! grep -q '^CORVANE_SANITIZE:BOOL=ON' "$CORVANE_BINARY_DIR/CMakeCache.txt" 2>/dev/null; then
  echo "SKIP: only the sanitizer build carries AddressSanitizer"
  exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
run() {  # run MODE: the program's status, its standard error in $tmp/err
  set +e
  "$POOL_MISUSE" "$1" >/dev/null 2>"$tmp/err" </dev/null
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
