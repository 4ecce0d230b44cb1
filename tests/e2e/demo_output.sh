#!/bin/sh
# The demo's standard output, byte for byte, with its stream redirected to a
# file: four UTF-8 lines (138 bytes natively; on Windows the C runtime's
# text mode writes CR LF, 142 bytes), nothing on standard error, status 0.
set -eu
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

printf 'Hello from Corvane \342\200\224 \350\277\231\344\273\275 exe \346\230\257\345\234\250 Linux \344\270\212\344\272\244\345\217\211\347\274\226\350\257\221\347\232\204\357\274\201\nfib(20..29) \344\271\213\345\222\214 = 1335323\nfib(35) = 9227465\ndoubled = 2 4 6 8 10 \n' >"$tmp/expected"
size=138
if [ "${CORVANE_CROSS:-0}" = 1 ]; then
  # CR before every LF; still four lines.
  sed 's/$/\r/' "$tmp/expected" >"$tmp/expected.crlf"
  mv "$tmp/expected.crlf" "$tmp/expected"
  size=142
  set +e
  "$CORVANE_EMULATOR" "$HELLO" >"$tmp/out" 2>"$tmp/err" </dev/null
  status=$?
  set -e
else
  set +e
  "$HELLO" >"$tmp/out" 2>"$tmp/err" </dev/null
  status=$?
  set -e
fi

fail=0
if [ "$status" -ne 0 ]; then echo "exit status $status, expected 0"; fail=1; fi
if [ "$(wc -c <"$tmp/expected")" -ne "$size" ]; then echo "expected text is not $size bytes"; fail=1; fi
if ! cmp -s "$tmp/expected" "$tmp/out"; then
  echo "standard output differs from the expected $size bytes:"
  od -c "$tmp/out" | head -20
  fail=1
fi
if [ -s "$tmp/err" ]; then
  echo "standard error is not empty:"
  head -c 2000 "$tmp/err"
  fail=1
fi
[ "$fail" -eq 0 ] && echo "demo output: $size bytes as expected"
exit "$fail"
