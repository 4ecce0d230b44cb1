#!/bin/sh
# Stops the persistent wineserver of a build tree's private prefix, then
# lists (and forgets) the runs that cmake/wine-run.sh started again since
# the last stop, so a Wine fault that recurs stays visible in the log.
prefix="${1:-build/windows}/wineprefix"
[ -d "$prefix" ] || exit 0
server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
[ -x /usr/lib/wine/wineserver64 ] && server=/usr/lib/wine/wineserver64
WINEPREFIX="$(cd "$prefix" && pwd)" "$server" -k >/dev/null 2>&1 || true
if [ -s "$prefix.retries" ]; then
  echo "Wine runs started again by cmake/wine-run.sh:"
  cat "$prefix.retries"
fi
rm -f "$prefix.retries"
