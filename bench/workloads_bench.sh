#!/bin/sh
# The whole-program workloads (bench/workloads/), run by scripts/workloads.py:
# RESULT lines for the goal rows, the full table in build/bench/workloads.md.
exec python3 scripts/workloads.py build/bench
