#!/bin/sh
# The native build in pool mode under valgrind: memcheck reports a pool
# block never released and a read of a freed pool block (the pool announces
# its blocks to memcheck), and a clean run leaves nothing in use.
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
fail=0
run() {  # run MODE: the program's status, memcheck's log in $tmp/log
  set +e
  valgrind --error-exitcode=99 --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all \
    --log-file="$tmp/log" "$POOL_MISUSE" "$1" >/dev/null 2>&1 </dev/null
  status=$?
  set -e
}
run clean
if [ "$status" -ne 0 ] || ! grep -q 'in use at exit: 0 bytes in 0 blocks' "$tmp/log"; then
  echo "clean run: status $status"
  cat "$tmp/log"
  fail=1
fi
run leak
if [ "$status" -ne 99 ] || ! grep -Eq 'definitely lost: [0-9]+ bytes in 1 blocks' "$tmp/log"; then
  echo "leak not reported (status $status)"
  cat "$tmp/log"
  fail=1
fi
run use-after-free
if [ "$status" -ne 99 ] || ! grep -q 'Invalid read of size 2' "$tmp/log" || ! grep -q "free'd" "$tmp/log"; then
  echo "use after free not reported (status $status)"
  cat "$tmp/log"
  fail=1
fi
[ "$fail" -eq 0 ] && echo "pool mode under valgrind: leak and use after free reported"
exit "$fail"
