#!/bin/sh
# Installs the compilers of the peer programs of bench/workloads/ (and GNU
# time, which measures peak memory, and mimalloc for a reference row) when
# they are missing: Debian packages, for the benchmarks only; the tests never
# need them.
set -e
have() { command -v "$1" >/dev/null 2>&1; }
need=""
have nim || need="$need nim"
have rustc || need="$need rustc"
have g++ || need="$need g++"
have gcc || need="$need gcc"
have python3 || need="$need python3"
[ -x /usr/bin/time ] || need="$need time"
# mimalloc, preloaded under the system-mode Corvane programs for a reference row.
[ -e /usr/lib/x86_64-linux-gnu/libmimalloc.so.2 ] || need="$need libmimalloc2.0"
[ -z "$need" ] && exit 0
if [ "$(id -u)" = 0 ] && have apt-get; then
  echo "bench: installing$need"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  # shellcheck disable=SC2086
  apt-get install -y -qq $need >/dev/null
else
  echo "bench: these Debian packages are missing, their rows are skipped:$need" >&2
fi
