#!/bin/sh
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs them.
#   sh scripts/fuzz.sh          each target for CORVANE_FUZZ_SECONDS (default 600)
#   sh scripts/fuzz.sh --ci     replay each seed corpus, then fuzz 60 s per target
# New inputs go to a scratch corpus under build/; the committed seeds stay as
# they are (minimise and copy findings into fuzz/corpus/ by hand).
set -e
cd "$(dirname "$0")/.."
seconds="${CORVANE_FUZZ_SECONDS:-600}"
[ "${1:-}" = "--ci" ] && seconds=60
cmake --preset fuzz >/dev/null
# Only the fuzz targets: the rest of the tree is built and tested elsewhere.
targets=$(for f in fuzz/*_fuzz.cpp; do basename "$f" .cpp; done)
# shellcheck disable=SC2086
cmake --build --preset fuzz -j "$(nproc)" --target $targets
status=0
for exe in build/fuzz/fuzz/*_fuzz; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  seeds="fuzz/corpus/$name"
  work="build/fuzz/corpus-work/$name"
  mkdir -p "$seeds" "$work"
  echo "== $name: replaying $(ls "$seeds" | wc -l) seeds"
  "$exe" -runs=0 "$seeds" >/dev/null 2>"build/fuzz/$name.replay.log" ||
    { tail -n 30 "build/fuzz/$name.replay.log"; status=1; continue; }
  echo "== $name: fuzzing for ${seconds}s"
  "$exe" -max_total_time="$seconds" -print_final_stats=1 "$work" "$seeds" \
    >/dev/null 2>"build/fuzz/$name.log" || { tail -n 40 "build/fuzz/$name.log"; status=1; continue; }
  grep -E 'stat::number_of_executed_units|stat::new_units_added' "build/fuzz/$name.log" || true
done
exit $status
