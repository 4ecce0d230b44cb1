#!/bin/sh
# The pool after a peak of small objects (bench/pool_memory.c): resident
# memory once 1 GiB of them has died, over the peak. A few MiB in smoke runs.
size=16777216
[ "${CORVANE_BENCH_SMOKE:-0}" = 1 ] && size=65536
# shellcheck disable=SC2046
set -- $(build/bench/bench/pool_memory "$size")
echo "RESULT pool_rss_after_peak $1 $2"
