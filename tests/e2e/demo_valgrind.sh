#!/bin/sh
# The native demo under valgrind: no memory error, nothing lost and no
# block left in use at exit (every kind of leak counts as an error).
set -eu
. "$CORVANE_SOURCE_DIR/tests/support/valgrind_native.sh"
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
