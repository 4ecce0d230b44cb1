# Shared by scripts/abi-check.sh and scripts/abi-update.sh (sourced; run from
# the source root). The ABI of a version is four files in abi/:
#   corvane-X.Y.Z.abi        abidw dump of libcorvane.so: exported calls and
#                            data with their types
#   corvane-X.Y.Z.types.abi  abidw dump of every type the public header
#                            declares (object header, prefixes, root blocks)
#   corvane-X.Y.Z.macros     the header's CORVANE_ macros as the preprocessor
#                            sees them (bit fields, kinds, static rc words)
#   corvane-X.Y.Z.decls      the header's declarations and inline functions
#                            as compiled, one per line (scripts/abi-decls.py)
# Differences between two dumps are classed as "none", "added" (only new
# calls, data, types or macros) or "changed" (something removed or altered).
# A series is the versions one library serves: a major, or 0.MINOR while the
# major is 0 (a 0.x minor may change a call, as a major does). It names the
# shared library (cmake/HeaderVersion.cmake keeps the same rule for CMake).

abi_dir=abi
abi_build=build/abi

abi_need_tools() {
  for tool in abidw abidiff gcc cmake python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "abi: $tool is missing (sh scripts/setup.sh installs it)" >&2; return 1; }
  done
}

# The version the header declares, as X.Y.Z.
header_version() {
  for part in MAJOR MINOR PATCH; do
    sed -n "s/^#define CORVANE_VERSION_$part \([0-9][0-9]*\)$/\1/p" include/corvane.h
  done | paste -sd. -
}

version_major() { echo "$1" | cut -d. -f1; }
version_minor() { echo "$1" | cut -d. -f2; }

# version_series X.Y.Z: X, or 0.Y when X is 0.
version_series() {
  if [ "$(version_major "$1")" -eq 0 ]; then echo "0.$(version_minor "$1")"; else version_major "$1"; fi
}

# released X.Y.Z: does CHANGELOG.md list the version with a date
# ("## [X.Y.Z] - YYYY-MM-DD")? A version without one is still being prepared.
released() {
  v=$(echo "$1" | sed 's/\./\\./g')
  grep -qE "^## \[?$v\]? - [0-9]{4}-[0-9]{2}-[0-9]{2}" CHANGELOG.md 2>/dev/null
}

# Versions with a baseline in abi/, oldest first.
baseline_versions() {
  for f in "$abi_dir"/corvane-*.macros; do
    [ -f "$f" ] || continue
    basename "$f" .macros | sed 's/^corvane-//'
  done | sort -V
}

# abi_build_library: builds the shared library in $abi_build (debug
# information, source paths made relative).
abi_build_library() {
  map="-ffile-prefix-map=$(pwd)/="
  mkdir -p "$abi_build"
  cmake -S . -B "$abi_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_SHARED_LIBS=ON \
    -DCORVANE_BUILD_TESTS=OFF -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
    "-DCMAKE_C_FLAGS=$map" "-DCMAKE_CXX_FLAGS=$map" >/dev/null || return 1
  cmake --build "$abi_build" --target corvane -j 2 >"$abi_build/build.log" 2>&1 ||
    { cat "$abi_build/build.log"; return 1; }
}

# abi_dump OUT_PREFIX: builds the shared library and writes OUT_PREFIX.abi,
# .types.abi, .macros and .decls.
abi_dump() {
  out=$1
  src=$(pwd)
  map="-ffile-prefix-map=$src/="
  abi_build_library || return 1
  gcc -std=c99 -g -fno-eliminate-unused-debug-types "$map" "-fdebug-prefix-map=$src=." -shared -fPIC -Iinclude \
    "$abi_dir/header_types.c" -o "$abi_build/header_types.so" || return 1
  abi_dump_files "$(readlink -f "$abi_build/libcorvane.so")" "$abi_build/header_types.so" include \
    include/corvane.h "$out"
}

# abi_dump_files LIBRARY TYPES_OBJECT HEADER_DIR HEADER OUT_PREFIX: the three
# files of a baseline from a built library, a shared object whose debug
# information holds every type of the header, and the header.
abi_dump_files() {
  abidw --no-corpus-path --no-show-locs --headers-dir "$3" --drop-private-types "$1" >"$5.abi" || return 1
  abidw --no-corpus-path --no-show-locs --headers-dir "$3" --drop-private-types --load-all-types \
    "$2" >"$5.types.abi" || return 1
  # The version numbers change with every release: they are not part of the ABI.
  gcc -std=c99 -dM -E -x c "$4" | grep '^#define CORVANE_' |
    grep -v '^#define CORVANE_VERSION_\(MAJOR\|MINOR\|PATCH\) ' | LC_ALL=C sort >"$5.macros"
  python3 scripts/abi-decls.py "$4" | LC_ALL=C sort >"$5.decls"
}

# abi_compare OLD_PREFIX NEW_PREFIX REPORT: prints none, added or changed;
# the details go to REPORT. Returns 1 when a comparison could not be made.
abi_compare() {
  old=$1
  new=$2
  report=$3
  : >"$report"
  kind=none
  for part in abi types.abi; do
    # The header's types are reachable from no exported name: compare them all.
    flags=""
    [ "$part" = abi ] || flags=--non-reachable-types
    status=0
    abidiff $flags "$old.$part" "$new.$part" >"$report.part" 2>&1 || status=$?
    if [ $((status & 3)) -ne 0 ]; then
      echo "abidiff could not compare $old.$part and $new.$part (status $status):" >>"$report"
      cat "$report.part" >>"$report"
      rm -f "$report.part"
      return 1
    fi
    if [ "$status" -ne 0 ]; then
      { echo "--- $part"; cat "$report.part"; } >>"$report"
      # Anything removed or changed is a break; only additions are not.
      if [ $((status & 8)) -ne 0 ] || grep -qiE 'SONAME changed|architecture changed' "$report.part" ||
         grep -i 'summary' "$report.part" | grep -qiE '(^|[^0-9])[1-9][0-9]* (removed|changed)'; then
        kind=changed
      elif [ "$kind" = none ]; then
        kind=added
      fi
    fi
  done
  rm -f "$report.part"
  # The header's text parts: a line gone is a removed or altered macro or
  # declaration (a change shows as a line gone and a line new); a break.
  for part in macros decls; do
    gone=$(LC_ALL=C comm -23 "$old.$part" "$new.$part")
    came=$(LC_ALL=C comm -13 "$old.$part" "$new.$part")
    [ -n "$gone$came" ] || continue
    echo "--- $part" >>"$report"
    [ -z "$gone" ] || echo "$gone" | sed 's/^/removed or changed: /' >>"$report"
    [ -z "$came" ] || echo "$came" | sed 's/^/new or changed:     /' >>"$report"
    if [ -n "$gone" ]; then kind=changed; elif [ "$kind" = none ]; then kind=added; fi
  done
  echo "$kind"
}

# raise_fits OLD NEW KIND: is going from version OLD to NEW enough for a
# difference of KIND? Additions need a higher minor or major, anything
# removed or altered a new series (a higher major, or a higher minor while
# the major is 0). Returns 0 when it is, printing nothing.
raise_fits() {
  old=$1
  new=$2
  kind=$3
  omaj=$(version_major "$old")
  nmaj=$(version_major "$new")
  omin=$(version_minor "$old")
  nmin=$(version_minor "$new")
  case $kind in
    none) return 0 ;;
    added) [ "$nmaj" -gt "$omaj" ] || { [ "$nmaj" -eq "$omaj" ] && [ "$nmin" -gt "$omin" ]; } ;;
    changed) [ "$nmaj" -gt "$omaj" ] || { [ "$nmaj" -eq 0 ] && [ "$omaj" -eq 0 ] && [ "$nmin" -gt "$omin" ]; } ;;
    *) return 1 ;;
  esac
}

advice() {  # advice KIND: what raise a difference of KIND needs
  case $1 in
    added) echo "additions need a higher minor version (CORVANE_VERSION_MINOR in include/corvane.h)" ;;
    changed) echo "a removed or altered call, layout or macro needs a higher major version (CORVANE_VERSION_MAJOR), or a higher minor while the major is 0" ;;
  esac
}
