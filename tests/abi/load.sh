#!/bin/sh
# Programs and shared libraries of different series at the dynamic loader.
# The library built from this tree (libcorvane.so.X.Y.Z with the link its
# soname names, as installed) is put in a directory of its own. Programs are built against
# stand-in libraries of other series: the name each baseline of another
# series in abi/ records, and while the major is 0 the names the rule gives
# the neighbouring minors. Each such program:
#   - records its library's soname and runs with its own library;
#   - does not start with this tree's library: the loader finds no file of
#     the recorded name;
#   - forced onto this tree's library (a link of the recorded name), reports
#     at start-up that the library does not fit it (corvane_library_fits).
# A program built against this tree records libcorvane.so.SERIES and runs.
set -eu
cd "$(dirname "$0")/../.."
. scripts/abi-common.sh
abi_build_library || { echo "load: could not build the library"; exit 1; }
version=$(header_version)
series=$(version_series "$version")
library=$(readlink -f "$abi_build/libcorvane.so")
. tests/support/check.sh  # $tmp, check, fail
number() { echo "$1" | awk -F. '{ print $1 * 1000000 + $2 * 1000 + $3 }'; }
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(libcorvane[^]]*\)\]$/\1/p'; }

if /sbin/ldconfig -p 2>/dev/null | grep -q libcorvane; then
  echo "load: the system's loader cache holds a libcorvane; these checks need a system without one"
  exit 1
fi

# The library where a program finds it: the file and a link named by its
# soname, as ldconfig makes.
mkdir "$tmp/current"
cp "$library" "$tmp/current/"
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p')
[ -n "$soname" ] || { echo "load: $library has no soname"; exit 1; }
ln -s "$(basename "$library")" "$tmp/current/$soname"

cat >"$tmp/program.c" <<'PROGRAM'
#include <stdio.h>
#include <corvane.h>
int main(void) {
  printf("%u %d\n", (unsigned)corvane_version(), corvane_library_fits());
  return 0;
}
PROGRAM

gcc -std=c99 -Wall -Werror -Iinclude "$tmp/program.c" -L"$abi_build" -lcorvane -o "$tmp/program"
check "a $version program records libcorvane.so.$series" "libcorvane.so.$series" "$(needed "$tmp/program")"
check "a $version program runs with the $version library" "$(number "$version") 1" \
  "$(LD_LIBRARY_PATH="$tmp/current" "$tmp/program")"

# Other series: SONAME VERSION, one a line.
others=$(
  for v in $(baseline_versions); do
    [ "$(version_series "$v")" = "$series" ] && continue
    echo "$(sed -n "s/.*soname='\([^']*\)'.*/\1/p" "$abi_dir/corvane-$v.abi" | head -n 1) $v"
  done
  major=$(version_major "$version")
  minor=$(version_minor "$version")
  if [ "$major" -eq 0 ]; then
    [ "$minor" -eq 0 ] || echo "libcorvane.so.0.$((minor - 1)) 0.$((minor - 1)).0"
    echo "libcorvane.so.0.$((minor + 1)) 0.$((minor + 1)).0"
  fi
)
[ -n "$others" ] || { echo "load: no other series to try"; exit 1; }

echo "$others" | while read -r soname old; do
  dir="$tmp/$soname"
  mkdir -p "$dir/include" "$dir/lib" "$dir/forced"
  # The header and a library of version $old: the version lines changed.
  sed -e "s/^#define CORVANE_VERSION_MAJOR .*/#define CORVANE_VERSION_MAJOR $(version_major "$old")/" \
      -e "s/^#define CORVANE_VERSION_MINOR .*/#define CORVANE_VERSION_MINOR $(version_minor "$old")/" \
      -e "s/^#define CORVANE_VERSION_PATCH .*/#define CORVANE_VERSION_PATCH $(echo "$old" | cut -d. -f3)/" \
      include/corvane.h >"$dir/include/corvane.h"
  printf '#include <corvane.h>\nuint32_t corvane_version(void) { return CORVANE_VERSION; }\n' >"$dir/stub.c"
  gcc -std=c99 -Wall -Werror -fPIC -shared -I"$dir/include" -DCORVANE_BUILDING_SHARED "$dir/stub.c" \
    -Wl,-soname,"$soname" -o "$dir/lib/$soname"
  ln -s "$soname" "$dir/lib/libcorvane.so"
  gcc -std=c99 -Wall -Werror -I"$dir/include" "$tmp/program.c" -L"$dir/lib" -lcorvane -o "$dir/program"

  what="a $old program ($soname)"
  check "$what records its library's name" "$soname" "$(needed "$dir/program")"
  check "$what runs with its own library" "$(number "$old") 1" "$(LD_LIBRARY_PATH="$dir/lib" "$dir/program")"
  status=0
  LD_LIBRARY_PATH="$tmp/current" "$dir/program" >"$dir/out" 2>"$dir/err" || status=$?
  check "$what does not start with the $version library" "127, $soname not found" \
    "$status, $(grep -q "$soname: cannot open shared object file" "$dir/err" && echo "$soname not found" || cat "$dir/err")"
  ln -s "$library" "$dir/forced/$soname"
  check "$what forced onto the $version library is refused at start-up" "$(number "$version") 0" \
    "$(LD_LIBRARY_PATH="$dir/forced" "$dir/program")"
done >"$tmp/log" || fail=1
cat "$tmp/log"
grep -q '^FAIL' "$tmp/log" && fail=1

[ "$fail" = 0 ] && echo "load: programs of other series do not load libcorvane.so.$series"
exit "$fail"
