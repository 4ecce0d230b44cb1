#!/bin/sh
# The native build in pool mode under valgrind: memcheck reports a pool
# block never released and a read of a freed pool block (the pool announces
# its blocks to memcheck), and a clean run leaves nothing in use.
set -eu
. "$CORVANE_SOURCE_DIR/tests/support/valgrind_native.sh"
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
