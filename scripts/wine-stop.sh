#!/bin/sh
# Stops the persistent wineserver of a build tree's private prefix.
prefix="${1:-build/windows}/wineprefix"
[ -d "$prefix" ] || exit 0
server=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
[ -x /usr/lib/wine/wineserver64 ] && server=/usr/lib/wine/wineserver64
WINEPREFIX="$(cd "$prefix" && pwd)" "$server" -k >/dev/null 2>&1 || true
