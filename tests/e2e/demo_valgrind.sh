#!/bin/sh
# The native demo under valgrind: no memory error, nothing lost and no
# block left in use at exit (every kind of leak counts as an error).
set -eu
if [ "${CORVANE_CROSS:-0}" = 1 ]; then
  echo "SKIP: valgrind runs native programs only"
  exit 0
fi
if grep -q '^CORVANE_SANITIZE:BOOL=ON' "$CORVANE_BINARY_DIR/CMakeCache.txt" 2>/dev/null; then
  echo "SKIP: the sanitizer build checks memory itself; valgrind cannot run it"
  exit 0
fi
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind not found (scripts/setup.sh installs it)" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
set +e
valgrind --error-exitcode=1 --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
  --log-file="$tmp/log" "$HELLO" >"$tmp/out" 2>"$tmp/err" </dev/null
status=$?
set -e
fail=0
if [ "$status" -ne 0 ]; then echo "valgrind reported errors (status $status)"; fail=1; fi
if ! grep -q 'in use at exit: 0 bytes in 0 blocks' "$tmp/log"; then
  echo "blocks left in use at exit"
  fail=1
fi
if [ "$(wc -c <"$tmp/out")" -ne 138 ]; then echo "output is not 138 bytes"; fail=1; fi
if [ -s "$tmp/err" ]; then echo "standard error is not empty:"; head -c 2000 "$tmp/err"; fail=1; fi
if [ "$fail" -ne 0 ]; then cat "$tmp/log"; exit 1; fi
grep 'in use at exit' "$tmp/log"
exit 0
