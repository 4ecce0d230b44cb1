#!/bin/sh
# The ABI stage of `make test`. Builds libcorvane.so and checks that
#   1. the header's version is not below the newest baseline in abi/;
#   2. the library, the header's types and its macros are exactly what the
#      newest baseline records (any difference fails: raise the version as
#      the difference needs and run scripts/abi-update.sh);
#   3. the checked library (libcorvane-checked.so) exports the same ABI;
#   4. each baseline in abi/ raised the version enough over the one before
#      it: a higher minor for additions, a higher major for anything removed
#      or altered.
set -u
cd "$(dirname "$0")/.."
. scripts/abi-common.sh
abi_need_tools || exit 1
mkdir -p "$abi_build"
abi_dump "$abi_build/current" || { echo "abi: could not build or dump the library"; exit 1; }
header=$(header_version)
versions=$(baseline_versions)
[ -n "$versions" ] || { echo "abi: no baseline in abi/: run sh scripts/abi-update.sh"; exit 1; }
newest=$(echo "$versions" | tail -n 1)
fail=0

if [ "$(printf '%s\n%s\n' "$newest" "$header" | sort -V | tail -n 1)" != "$header" ]; then
  echo "abi: the header says $header, older than the newest baseline ($newest)"
  fail=1
fi

if ! kind=$(abi_compare "$abi_dir/corvane-$newest" "$abi_build/current" "$abi_build/current.diff"); then
  cat "$abi_build/current.diff"
  exit 1
fi
if [ "$kind" != none ]; then
  cat "$abi_build/current.diff"
  echo "abi: the library differs from the baseline taken at $newest: $kind."
  echo "abi: $(advice "$kind"); then run sh scripts/abi-update.sh and commit abi/ with the header."
  fail=1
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
  echo "abi: libcorvane.so $header matches the baseline taken at $newest (baselines: $(echo $versions))"
fi
exit "$fail"
