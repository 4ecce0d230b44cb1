#!/bin/sh
# Builds the release benchmarks, runs each with its anchor in the same
# process (interleaved repetitions) and writes bench/RESULTS.md and the chart.
#   sh scripts/bench.sh          full run (a few minutes)
#   sh scripts/bench.sh --smoke  every benchmark a few iterations, no report
set -e
mode="${1:-full}"
jobs=$(nproc)
if [ "$mode" != "--smoke" ]; then
  sh scripts/bench_peers.sh  # compilers of the workloads' peer programs
fi
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs"
if [ "$mode" = "--smoke" ]; then
  exec python3 scripts/bench_report.py --smoke build/bench
fi
python3 scripts/bench_report.py build/bench
