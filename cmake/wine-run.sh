#!/bin/sh
# Runs a Windows program under Wine in a private, quiet prefix.
#
# The prefix lives in the build tree (CORVANE_WINEPREFIX, or ./wineprefix
# beside the program's build directory). It is created once, under a lock,
# and a persistent wineserver plus Wine's background services are started
# with their output sent to /dev/null: otherwise those processes inherit the
# caller's pipes and ctest waits for them after every test.
set -e
prog="$1"
if [ -z "${CORVANE_WINEPREFIX:-}" ]; then
  dir=$(cd "$(dirname "$prog")" && pwd)
  while [ "$dir" != "/" ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ "$dir" = "/" ] && dir=$(cd "$(dirname "$prog")" && pwd)
  CORVANE_WINEPREFIX="$dir/wineprefix"
fi
export WINEPREFIX="$CORVANE_WINEPREFIX"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;winedbg.exe=d;mscoree=d;mshtml=d"
wine=$(command -v wine64 || command -v wine)
[ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
[ -x /usr/lib/wine/wineserver64 ] && server=/usr/lib/wine/wineserver64

mkdir -p "$WINEPREFIX"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.corvane-ready" ]; then
    "$wine" wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
    # Let the prefix's first-time setup finish before any program runs.
    "$server" -w </dev/null >/dev/null 2>&1 9>&- || true
    touch "$WINEPREFIX/.corvane-ready"
  fi
  # One persistent server for all runs; a second start just fails.
  "$server" -p </dev/null >/dev/null 2>&1 9>&- || true
) 9>"$WINEPREFIX.lock"
# A terminal gets the program directly (the console path of the output).
[ -t 1 ] && exec "$wine" "$@"

# Otherwise a watchdog for two Wine faults of a loaded machine, neither of
# which reaches the program's own code:
# - a Wine process very rarely hangs at start-up or exit; such a run is
#   killed after CORVANE_WINE_TIMEOUT seconds;
# - very rarely Wine fails to start the program: the run ends at once with
#   a failure status and prints nothing at all, although every program run
#   here prints before its first line of work (a test program prints its
#   banner before it runs a test).
# Either run is started again (three runs at most) and noted in
# "$WINEPREFIX.retries", which scripts/wine-stop.sh prints. Only the output
# of the last run is passed on, so a retried run never doubles its output
# and a program's own streams stay its own; a run that fails all three
# times also says why on standard error.
limit="${CORVANE_WINE_TIMEOUT:-100}"
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
run="$(basename "$prog")$(shift; printf ' %s' "$@")"
for attempt in 1 2 3; do
  status=0
  what=""
  timeout -k 5 "$limit" "$wine" "$@" >"$out" 2>"$err" || status=$?
  if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    what="hung, killed after ${limit}s"
  elif [ "$status" != 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
    what="ended with status $status before printing anything"
  else
    break
  fi
  note="wine-run: $run: attempt $attempt $what"
  echo "$note" >>"$WINEPREFIX.retries" || true
done
cat "$out"
cat "$err" >&2
[ -z "$what" ] || echo "$note" >&2
exit "$status"
