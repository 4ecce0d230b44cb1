#!/bin/sh
# The ABI stage of `make test`. Builds libcorvane.so and checks that
#   1. the header's version is not below the newest baseline in abi/;
#   2. the library is named for the header's series (libcorvane.so.MAJOR, or
#      libcorvane.so.0.MINOR while the major is 0), and exports exactly the
#      calls and data the header declares;
#   3. the library, the header's types and its macros are exactly what the
#      newest baseline of the header's series records (any difference fails:
#      raise the version as the difference needs and run
#      scripts/abi-update.sh). A series without a baseline is still being
#      prepared: it is reported, and the library is compared with no
#      baseline, unless CHANGELOG.md lists the version as released;
#   4. the checked library (libcorvane-checked.so) exports the same ABI;
#   5. each baseline in abi/ raised the version enough over the one before
#      it: a higher minor for additions; for anything removed or altered a
#      higher major, or a higher minor while the major is 0.
set -u
cd "$(dirname "$0")/.."
. scripts/abi-common.sh
abi_need_tools || exit 1
mkdir -p "$abi_build"
abi_dump "$abi_build/current" || { echo "abi: could not build or dump the library"; exit 1; }
header=$(header_version)
series=$(version_series "$header")
versions=$(baseline_versions)
[ -n "$versions" ] || { echo "abi: no baseline in abi/: run sh scripts/abi-update.sh"; exit 1; }
newest=$(echo "$versions" | tail -n 1)
fail=0

if [ "$(printf '%s\n%s\n' "$newest" "$header" | sort -V | tail -n 1)" != "$header" ]; then
  echo "abi: the header says $header, older than the newest baseline ($newest)"
  fail=1
fi

library=$(readlink -f "$abi_build/libcorvane.so")
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
if [ "$soname" != "libcorvane.so.$series" ]; then
  echo "abi: the library's soname is '$soname', not libcorvane.so.$series (series of $header)"
  fail=1
fi

# The header's exports (from its declarations as compiled) against the
# library's dynamic symbols.
sed -n 's/__attribute__((visibility("default")))/ /p' "$abi_build/current.decls" |
  sed -e 's/(.*//' -e 's/\[.*//' -e 's/[;=].*//' | tr '*' ' ' | awk '{ print $NF }' |
  LC_ALL=C sort -u >"$abi_build/declared"
nm -D --defined-only "$library" | awk '$2 ~ /^[A-Z]$/ { print $3 }' | LC_ALL=C sort -u >"$abi_build/exported"
if ! LC_ALL=C comm -3 "$abi_build/declared" "$abi_build/exported" >"$abi_build/exports.diff"; then
  echo "abi: could not compare the exports"
  fail=1
elif [ -s "$abi_build/exports.diff" ]; then
  LC_ALL=C comm -23 "$abi_build/declared" "$abi_build/exported" | sed 's/^/abi: declared, not exported: /'
  LC_ALL=C comm -13 "$abi_build/declared" "$abi_build/exported" | sed 's/^/abi: exported, not declared: /'
  fail=1
fi

in_series=""
for v in $versions; do
  [ "$(version_series "$v")" = "$series" ] && in_series=$v
done
if [ -n "$in_series" ]; then
  if ! kind=$(abi_compare "$abi_dir/corvane-$in_series" "$abi_build/current" "$abi_build/current.diff"); then
    cat "$abi_build/current.diff"
    exit 1
  fi
  if [ "$kind" != none ]; then
    cat "$abi_build/current.diff"
    echo "abi: the library differs from the baseline taken at $in_series: $kind."
    echo "abi: $(advice "$kind"); then run sh scripts/abi-update.sh and commit abi/ with the header."
    fail=1
  fi
elif released "$header"; then
  echo "abi: $header is released (CHANGELOG.md) but abi/ holds no baseline of its series $series: run sh scripts/abi-update.sh"
  fail=1
else
  # A new series may change anything: the previous one is not a reference.
  if kind=$(abi_compare "$abi_dir/corvane-$newest" "$abi_build/current" "$abi_build/current.diff"); then
    against="differs from $newest: $kind"
  else
    against="could not be compared with $newest"
  fi
  echo "abi: series $series ($header, unreleased) has no baseline yet; the library $against (details in $abi_build/current.diff)."
  echo "abi: its baseline is taken with sh scripts/abi-update.sh once the changes that make $header have landed."
fi

# The checked library: exactly the release library's calls and data, with
# the same types (the dumps compared without their sonames).
if cmake --build "$abi_build" --target corvane_checked -j 2 >"$abi_build/checked-build.log" 2>&1; then
  abidw --no-corpus-path --no-show-locs --headers-dir include --drop-private-types \
    "$(readlink -f "$abi_build/libcorvane-checked.so")" | sed "s/ soname='[^']*'//" >"$abi_build/checked.abi"
  sed "s/ soname='[^']*'//" "$abi_build/current.abi" >"$abi_build/release.abi"
  if abidiff "$abi_build/release.abi" "$abi_build/checked.abi" >"$abi_build/checked.diff" 2>&1; then
    echo "abi: libcorvane-checked.so exports the same ABI as libcorvane.so"
  else
    cat "$abi_build/checked.diff"
    echo "abi: libcorvane-checked.so and libcorvane.so differ"
    fail=1
  fi
else
  cat "$abi_build/checked-build.log"
  fail=1
fi

prev=""
for v in $versions; do
  if [ -n "$prev" ]; then
    if ! k=$(abi_compare "$abi_dir/corvane-$prev" "$abi_dir/corvane-$v" "$abi_build/chain.diff"); then
      cat "$abi_build/chain.diff"
      fail=1
    elif ! raise_fits "$prev" "$v" "$k"; then
      cat "$abi_build/chain.diff"
      echo "abi: the baseline of $v differs from that of $prev ($k) without the raise it needs: $(advice "$k")"
      fail=1
    fi
  fi
  prev=$v
done

if [ "$fail" = 0 ]; then
  if [ -n "$in_series" ]; then
    echo "abi: $soname $header exports what the header declares and matches the baseline taken at $in_series (baselines: $(echo $versions))"
  else
    echo "abi: $soname $header exports what the header declares; no baseline of its series yet (baselines: $(echo $versions))"
  fi
fi
exit "$fail"
