#!/bin/sh
# Takes the ABI baseline at the header's version: builds libcorvane.so and
# writes abi/corvane-X.Y.Z.{abi,types.abi,macros,decls}, then runs the check.
#
# Refuses when the header's version is not raised enough over the newest
# baseline for what changed (a higher minor for additions; for anything
# removed or altered a higher major, or a higher minor while the major is 0).
# A version that CHANGELOG.md does not yet list as released (a dated
# "## [X.Y.Z] - YYYY-MM-DD" heading) is still being prepared: its own
# baseline may be taken again, whatever changed.
#
# The first baseline of a new series (a new major, or a new 0.x minor) is
# taken once the changes that make the version have landed: until then
# scripts/abi-check.sh reports that the series has none and checks what it
# can without one. Taken earlier, it would fail the check on each later change
# of the version until taken again.
set -u
cd "$(dirname "$0")/.."
. scripts/abi-common.sh
abi_need_tools || exit 1
mkdir -p "$abi_build" "$abi_dir"
abi_dump "$abi_build/current" || { echo "abi: could not build or dump the library"; exit 1; }
header=$(header_version)
newest=$(baseline_versions | tail -n 1)

take() {
  for part in abi types.abi macros decls; do
    cp "$abi_build/current.$part" "$abi_dir/corvane-$header.$part"
  done
  echo "abi: baseline taken at $header ($1)"
}

if [ -z "$newest" ]; then
  take "the first baseline"
elif [ "$header" = "$newest" ]; then
  kind=$(abi_compare "$abi_dir/corvane-$newest" "$abi_build/current" "$abi_build/current.diff") ||
    { cat "$abi_build/current.diff"; exit 1; }
  if [ "$kind" = none ]; then
    echo "abi: the baseline taken at $header already describes the library"
  elif released "$header"; then
    cat "$abi_build/current.diff"
    echo "abi: $header is released (CHANGELOG.md) and the library differs from its baseline: $kind."
    echo "abi: $(advice "$kind"), then run this again."
    exit 1
  else
    take "$header is not released yet; the library differs from its previous baseline: $kind"
  fi
elif [ "$(printf '%s\n%s\n' "$newest" "$header" | sort -V | tail -n 1)" != "$header" ]; then
  echo "abi: the header says $header, older than the newest baseline ($newest)"
  exit 1
else
  kind=$(abi_compare "$abi_dir/corvane-$newest" "$abi_build/current" "$abi_build/current.diff") ||
    { cat "$abi_build/current.diff"; exit 1; }
  if ! raise_fits "$newest" "$header" "$kind"; then
    cat "$abi_build/current.diff"
    echo "abi: from $newest to $header the library $kind: $(advice "$kind")."
    exit 1
  fi
  if [ "$kind" = none ]; then
    echo "abi: nothing changed since $newest; its baseline still describes $header"
  else
    take "$kind since $newest"
  fi
fi
sh scripts/abi-check.sh
