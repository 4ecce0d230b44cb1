#!/bin/sh
# Takes the ABI baseline at the header's version: builds libcorvane.so and
# writes abi/corvane-X.Y.Z.{abi,types.abi,macros,decls}, then runs the check.
#
# Refuses when the header's version is not raised enough over the newest
# baseline for what changed (a higher minor for additions, a higher major for
# anything removed or altered). A version that CHANGELOG.md does not yet list
# as released (a dated "## [X.Y.Z] - YYYY-MM-DD" heading) is still being
# prepared: its own baseline may be taken again, whatever changed.
set -u
cd "$(dirname "$0")/.."
. scripts/abi-common.sh
abi_need_tools || exit 1
mkdir -p "$abi_build" "$abi_dir"
abi_dump "$abi_build/current" || { echo "abi: could not build or dump the library"; exit 1; }
header=$(header_version)
newest=$(baseline_versions | tail -n 1)

released() {  # released X.Y.Z: has CHANGELOG.md a dated section for it?
  v=$(echo "$1" | sed 's/\./\\./g')
  grep -qE "^## \[?$v\]? - [0-9]{4}-[0-9]{2}-[0-9]{2}" CHANGELOG.md 2>/dev/null
}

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
