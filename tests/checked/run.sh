#!/bin/sh
# The checked library against a table of deliberate mistakes
# (tests/checked/mistakes.c), each run in its own process. Two builds of the
# programs: CHECKED_DEFINED compiled with CORVANE_CHECKED (the flags of
# pkg-config corvane-checked and corvane::checked), CHECKED_RELINKED without
# it, only linked with the checked library. A mistake must end the run with
# abort and its one line on standard error, then the backtrace (or, for a
# warning or a leak, its line alone and status 0); the same program without the mistake runs clean
# with CORVANE_CHECK_LEAKS=1 and reports no live object.
set -u
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ "${CORVANE_CROSS:-0}" = 1 ]; then
  abort=3  # msvcrt's abort
  run() { exec "$CORVANE_EMULATOR" "$@"; }
else
  abort=134
  run() { exec "$@"; }
fi
failures=0
checks=0
object='object 0x[0-9a-f]+'
freed='after it was freed \(a missing incref, or one release too many\)$'

# expect PROGRAM CASE MODE LEAKS STATUS STDOUT STDERR_REGEX (empty: nothing on standard error)
expect() {
  checks=$((checks + 1))
  # A subshell that becomes the program: the shell's own note of a signal
  # does not land in the program's standard error. A mistake leaks on
  # purpose: a sanitizer build's leak checker is told to let it be.
  (
    CORVANE_CHECK_LEAKS=$4
    export CORVANE_CHECK_LEAKS
    if [ "$3" = wrong ]; then
      ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
      export ASAN_OPTIONS
    fi
    run "$1" "$2" "$3"
  ) >"$tmp/out" 2>"$tmp/err" </dev/null
  status=$?
  out=$(tr -d '\r' <"$tmp/out")
  err=$(tr -d '\r' <"$tmp/err")
  what="$(basename "$1") $2 $3 (CORVANE_CHECK_LEAKS=$4)"
  ok=1
  [ "$status" = "$5" ] || { echo "FAIL: $what: status $status, expected $5"; ok=0; }
  [ "$out" = "$6" ] || { echo "FAIL: $what: standard output '$out', expected '$6'"; ok=0; }
  if [ -z "$7" ]; then
    [ -z "$err" ] || { echo "FAIL: $what: standard error not empty: $err"; ok=0; }
  else
    # The expected lines come first; a panic's backtrace may follow them.
    lines=$(printf '%s\n' "$7" | grep -c '')
    printf '%s\n' "$err" | head -n "$lines" | head -n 1 | grep -Eq "$(printf '%s\n' "$7" | head -n 1)" &&
      printf '%s\n' "$err" | head -n "$lines" | tail -n 1 | grep -Eq "$(printf '%s\n' "$7" | tail -n 1)" &&
      { [ "$5" = "$abort" ] || [ "$(printf '%s\n' "$err" | grep -c '')" = "$lines" ]; } ||
      { echo "FAIL: $what: standard error '$err' does not match '$7'"; ok=0; }
  fi
  [ "$ok" = 1 ] || failures=$((failures + 1))
}

for program in "$CHECKED_DEFINED" "$CHECKED_RELINKED"; do
  # Without the mistake: clean, nothing alive at exit.
  for name in missing_incref double_release bad_layout cyclic_plain_decref recorded_twice leak; do
    expect "$program" "$name" right 1 0 "live 0" ""
  done
  expect "$program" missing_incref wrong 0 "$abort" "" "^corvane: checked: $object \(kind 1, no references\) was released $freed"
  # The line names no call (the freed string is met inside a destruction):
  # the trace starts at the program's function that made the outermost
  # library call, below the main module's corvane_main. (Wine's dbghelp
  # names no frame of these builds.)
  if [ "${CORVANE_CROSS:-0}" != 1 ]; then
    expect "$program" missing_incref wrong 0 "$abort" "" "^corvane: checked: $object \(kind 1, no references\) was released $freed
^.* at missing_incref \("
  fi
  expect "$program" bad_layout wrong 0 "$abort" "" \
    "^corvane: checked: layout entry 4: descriptor 1 \(reference slot at word 8\) ends past the payload, which is 4 words; $object \(kind 0, layout entry 4\)$"
  expect "$program" recorded_twice wrong 0 "$abort" "" \
    "^corvane: checked: corvane_push_root: $object \(kind 0, layout entry 0\) is recorded already \(its in-root flag is set\): an object stands in the root buffer once$"
  # A leak is reported only when the environment asks.
  expect "$program" leak wrong 0 0 "live 1" ""
  expect "$program" leak wrong 1 0 "live 1" \
    "^corvane: checked: 1 object still alive at exit \(counted blocks never given back\)$"
done

# A second release: through corvane_decref with the define, through the
# inline helper's call of corvane_drop_object without it.
expect "$CHECKED_DEFINED" double_release wrong 0 "$abort" "" \
  "^corvane: checked: corvane_decref: $object \(kind 0, layout entry 0\) was released $freed"
expect "$CHECKED_RELINKED" double_release wrong 0 "$abort" "" \
  "^corvane: checked: corvane_drop_object: $object \(kind 0, layout entry 0\) was released $freed"

# A cycle released with plain decrefs in complete mode: one warning (only
# the define routes the inline release through the library) and the leak.
warning="^corvane: checked: corvane_decref: warning: $object \(kind 0, layout entry 0\) may form cycles and keeps 1 owners, but complete cycle mode was not told: release it with corvane_release_cyclic \(reported once\)$"
expect "$CHECKED_DEFINED" cyclic_plain_decref wrong 0 0 "live 2" "$warning"
expect "$CHECKED_DEFINED" cyclic_plain_decref wrong 1 0 "live 2" "$warning
^corvane: checked: 2 objects still alive at exit \(counted blocks never given back\)$"
expect "$CHECKED_RELINKED" cyclic_plain_decref wrong 0 0 "live 2" ""

if [ "$failures" = 0 ]; then
  echo "checked library: $checks runs as expected"
  exit 0
fi
echo "checked library: $failures of $checks runs failed"
exit 1
