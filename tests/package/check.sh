#!/bin/sh
# The packages `make package` wrote (build/packages), used as a user would:
#   Debian: unpacked into a scratch root with dpkg -x; every file the package
#   promises is there; the README's example is built against it with
#   pkg-config and with find_package(corvane), each with its default (the
#   static library) and with the shared library it offers, and run;
#   corvane-filt runs; the library and the tool need the C library only; the
#   examples of the guide, read from the package, build and print what the
#   guide shows, with the library and with the checked library; the
#   backtrace script (tests/e2e/backtrace.sh) passes against the static
#   library. A program with a double release (tests/checked/mistakes.c)
#   is built against the checked library with pkg-config and with CMake: it
#   reports the mistake, and runs clean without it.
#   Windows: the zip unpacked; hello.exe, corvane-filt.exe, the README's
#   example and the guide's examples linked with the zip's static library
#   run under Wine from the unpacked folder, and the mistakes program with
#   its checked library.
set -eu
cd "$(dirname "$0")/../.."
src=$(pwd)
. scripts/abi-common.sh  # header_version, version_series
version=$(header_version)
series=$(version_series "$version")
deb="build/packages/corvane_${version}_amd64.deb"
zip="build/packages/corvane-${version}-win64.zip"
. tests/support/check.sh  # $tmp, check, fail
mangled=_Q0FPB7printlnGsE
readable='@corvanelang/core/builtin.println[String]'

# The README's example, exactly as the README shows it.
awk '/^## Using the library/ { inside = 1 }
     inside && /^```c$/ { code = 1; next }
     code && /^```$/ { exit }
     code { print }' README.md >"$tmp/example.c"
grep -q 'corvane_println' "$tmp/example.c" || { echo "FAIL: no C example under 'Using the library' in README.md"; exit 1; }

# ---- Debian package ---------------------------------------------------------
check "package version" "$version" "$(dpkg-deb -f "$deb" Version)"
root="$tmp/root"
dpkg -x "$deb" "$root"
multiarch=$(gcc -print-multiarch)
libdir="$root/usr/lib/$multiarch"
guide=usr/share/doc/corvane/EMITTING.md
for f in usr/include/corvane.h "usr/lib/$multiarch/libcorvane.a" "usr/lib/$multiarch/libcorvane.so" \
         "usr/lib/$multiarch/libcorvane.so.$series" "usr/lib/$multiarch/libcorvane.so.$version" \
         "usr/lib/$multiarch/pkgconfig/corvane.pc" "usr/lib/$multiarch/pkgconfig/corvane-shared.pc" \
         "usr/lib/$multiarch/cmake/corvane/corvaneConfig.cmake" \
         "usr/lib/$multiarch/cmake/corvane/corvaneConfigVersion.cmake" usr/bin/corvane-filt "$guide" \
         "usr/lib/$multiarch/libcorvane-checked.a" "usr/lib/$multiarch/libcorvane-checked.so" \
         "usr/lib/$multiarch/libcorvane-checked.so.$series" "usr/lib/$multiarch/libcorvane-checked.so.$version" \
         "usr/lib/$multiarch/pkgconfig/corvane-checked.pc"; do
  [ -e "$root/$f" ] || { echo "FAIL: the package lacks /$f"; fail=1; }
done
# Only the series' name: no link a program of another series would load.
check "shared library names" "libcorvane.so libcorvane.so.$series libcorvane.so.$version" \
  "$(cd "$libdir" && ls -d libcorvane.so* | LC_ALL=C sort | paste -sd' ' -)"
check "soname" "libcorvane.so.$series" \
  "$(objdump -p "$libdir/libcorvane.so.$version" | awk '$1 == "SONAME" { print $2 }')"
for binary in "$libdir/libcorvane.so.$version" "$libdir/libcorvane-checked.so.$version" "$root/usr/bin/corvane-filt"; do
  check "$(basename "$binary") needs only the C library" "libc.so.6" \
    "$(objdump -p "$binary" | awk '$1 == "NEEDED" { print $2 }' | paste -sd' ' -)"
done

export PKG_CONFIG_SYSROOT_DIR="$root"
export PKG_CONFIG_LIBDIR="$libdir/pkgconfig"
check "pkg-config version" "$version" "$(pkg-config --modversion corvane)"
check "pkg-config version, shared" "$version" "$(pkg-config --modversion corvane-shared)"
cflags=$(pkg-config --cflags corvane)
libs=$(pkg-config --libs corvane)
# shellcheck disable=SC2086
gcc -std=c99 -Wall -Werror $cflags "$tmp/example.c" $libs -o "$tmp/example-static"
# shellcheck disable=SC2046
gcc -std=c99 -Wall -Werror $(pkg-config --cflags corvane-shared) "$tmp/example.c" \
  $(pkg-config --libs corvane-shared) -o "$tmp/example-shared"
check "shared example resolves the package's library" "$libdir/libcorvane.so.$series" \
  "$(LD_LIBRARY_PATH="$libdir" ldd "$tmp/example-shared" | awk '$1 == "libcorvane.so.'"$series"'" { print $3 }' |
     xargs -r realpath -s)"
check "pkg-config corvane links the static library" "" "$(ldd "$tmp/example-static" | grep corvane || true)"
check "README example, shared library" "hihi" "$(LD_LIBRARY_PATH="$libdir" "$tmp/example-shared")"
check "README example, static library" "hihi" "$("$tmp/example-static")"

# The guide, as the package installs it: its C blocks form one main module
# (tests/emitting/extract.cmake renames its main), built with pkg-config's
# default and run; it prints the output block the guide shows.
mkdir -p "$tmp/guide"
cmake -DDOC="$root/$guide" -DOUT_DIR="$tmp/guide" -P tests/emitting/extract.cmake
printf '%s\n' 'int emitting_doc_main(int argc, char** argv);' \
  'int main(int argc, char** argv) { return emitting_doc_main(argc, argv); }' >"$tmp/guide/entry.c"
printf '%s\n' '#include <stdio.h>' '#include "emitting_expected.h"' \
  'int main(void) { fputs(EMITTING_EXPECTED_OUTPUT, stdout); return 0; }' >"$tmp/guide/expected.c"
gcc -std=c99 -I"$tmp/guide" "$tmp/guide/expected.c" -o "$tmp/guide/expected"
guide_output=$("$tmp/guide/expected")
# shellcheck disable=SC2086
gcc -std=c99 $cflags "$tmp/guide/emitting_module.c" "$tmp/guide/entry.c" $libs -o "$tmp/guide/guide"
check "the guide's examples, built from the package" "$guide_output" "$("$tmp/guide/guide")"
# shellcheck disable=SC2046
gcc -std=c99 $(pkg-config --cflags corvane-checked) "$tmp/guide/emitting_module.c" "$tmp/guide/entry.c" \
  $(pkg-config --libs corvane-checked) -o "$tmp/guide/guide-checked"
check "the guide's examples, with the checked library" "$guide_output" \
  "$(LD_LIBRARY_PATH="$libdir" "$tmp/guide/guide-checked")"

# Backtraces from the released static library, in every build the library
# serves (gcc with and without debug information, tcc).
mkdir -p "$tmp/backtrace"
if CORVANE_SOURCE_DIR="$src" CORVANE_BINARY_DIR="$tmp/backtrace" CORVANE_LIBRARY="$libdir/libcorvane.a" \
  sh tests/e2e/backtrace.sh >"$tmp/backtrace/log" 2>&1; then
  echo "ok: backtraces, static library"
else
  cat "$tmp/backtrace/log"
  echo "FAIL: backtraces, static library"
  fail=1
fi

# The packaged header and library agree on the version.
cat >"$tmp/version.c" <<'PROGRAM'
#include <stdio.h>
#include <corvane.h>
int main(void) {
  printf("%u %d\n", (unsigned)corvane_version(), corvane_library_fits());
  return 0;
}
PROGRAM
# shellcheck disable=SC2086
gcc -std=c99 $cflags "$tmp/version.c" $libs -o "$tmp/version"
expected_number=$(echo "$version" | awk -F. '{ print $1 * 1000000 + $2 * 1000 + $3 }')
check "library version and fit" "$expected_number 1" "$(LD_LIBRARY_PATH="$libdir" "$tmp/version")"

check "corvane-filt" "$readable" "$("$root/usr/bin/corvane-filt" "$mangled")"
check "corvane-filt --version" "corvane-filt $version" "$("$root/usr/bin/corvane-filt" --version)"

# The CMake package: the example linked with each of its two targets; the
# default target is the kind pkg-config's default links.
mkdir -p "$tmp/consumer"
cp "$tmp/example.c" "$tmp/consumer/example.c"
cat >"$tmp/consumer/CMakeLists.txt" <<PROJECT
cmake_minimum_required(VERSION 3.25)
project(package_consumer C)
find_package(corvane $version EXACT REQUIRED)
foreach(target corvane corvane_shared)
  add_executable(example_\${target} example.c)
  target_link_libraries(example_\${target} PRIVATE corvane::\${target})
endforeach()
PROJECT
cmake -S "$tmp/consumer" -B "$tmp/consumer/build" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$tmp/consumer/build" >/dev/null
check "find_package(corvane), static target" "hihi" "$("$tmp/consumer/build/example_corvane")"
check "corvane::corvane links the static library, as corvane.pc does" "" \
  "$(objdump -p "$tmp/consumer/build/example_corvane" | awk '$1 == "NEEDED" && /corvane/ { print $2 }')"
check "find_package(corvane), shared target" "hihi" \
  "$(LD_LIBRARY_PATH="$libdir" "$tmp/consumer/build/example_corvane_shared")"
check "the shared target links libcorvane.so.$series" "libcorvane.so.$series" \
  "$(objdump -p "$tmp/consumer/build/example_corvane_shared" | awk '$1 == "NEEDED" && /corvane/ { print $2 }')"

# The checked library: a double release reported, the same program clean.
# mistake_runs COMMAND...: the two runs' results on one line (COMMAND runs the program).
released='was released after it was freed'
mistake_runs() {
  wrong=$("$@" double_release wrong 2>&1 | tr -d '\r' | grep -c "$released")
  right=$(CORVANE_CHECK_LEAKS=1 "$@" double_release right 2>&1 | tr -d '\r')
  echo "$wrong / $right"
}
cp "$src/tests/checked/mistakes.c" "$tmp/mistakes.c"
check "pkg-config corvane-checked adds the define" "yes" \
  "$(pkg-config --cflags corvane-checked | grep -q -- -DCORVANE_CHECKED && echo yes)"
# shellcheck disable=SC2086
gcc -std=c99 -Wall -Werror $(pkg-config --cflags corvane-checked) "$tmp/mistakes.c" \
  $(pkg-config --libs corvane-checked) -o "$tmp/mistakes-pc"
check "pkg-config corvane-checked: a double release reported, clean without it" "1 / live 0" \
  "$(mistake_runs env LD_LIBRARY_PATH="$libdir" "$tmp/mistakes-pc")"
mkdir -p "$tmp/checked-consumer"
cp "$tmp/mistakes.c" "$tmp/checked-consumer/mistakes.c"
cat >"$tmp/checked-consumer/CMakeLists.txt" <<PROJECT
cmake_minimum_required(VERSION 3.25)
project(checked_consumer C)
find_package(corvane $version EXACT REQUIRED)
add_executable(mistakes mistakes.c)
target_link_libraries(mistakes PRIVATE corvane::checked)
PROJECT
cmake -S "$tmp/checked-consumer" -B "$tmp/checked-consumer/build" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$tmp/checked-consumer/build" >/dev/null
check "find_package(corvane), corvane::checked: a double release reported, clean without it" "1 / live 0" \
  "$(mistake_runs "$tmp/checked-consumer/build/mistakes")"
unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR

# ---- Windows zip ------------------------------------------------------------
unzip -q "$zip" -d "$tmp/win"
dir="$tmp/win/corvane-$version-win64"
for f in include/corvane.h lib/libcorvane.a lib/libcorvane-checked.a bin/corvane-filt.exe bin/hello.exe share/doc/corvane/EMITTING.md; do
  [ -f "$dir/$f" ] || { echo "FAIL: the zip lacks $f"; fail=1; }
done
# One private Wine prefix, kept with the Windows package build.
export CORVANE_WINEPREFIX="$src/build/package-windows/wineprefix"
wine_run="$src/cmake/wine-run.sh"
(cd "$dir/bin" && HELLO=./hello.exe CORVANE_CROSS=1 CORVANE_EMULATOR="$wine_run" sh "$src/tests/e2e/demo_output.sh") ||
  fail=1
check "corvane-filt.exe" "$readable" "$(cd "$dir/bin" && sh "$wine_run" ./corvane-filt.exe "$mangled" | tr -d '\r')"
x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Werror -I"$dir/include" "$tmp/example.c" "$dir/lib/libcorvane.a" \
  -static -o "$dir/bin/example.exe"
check "README example, zip's static library" "hihi" "$(cd "$dir/bin" && sh "$wine_run" ./example.exe | tr -d '\r')"
mkdir -p "$tmp/win-guide"
cmake -DDOC="$dir/share/doc/corvane/EMITTING.md" -DOUT_DIR="$tmp/win-guide" -P tests/emitting/extract.cmake
x86_64-w64-mingw32-gcc-posix -std=c99 -I"$dir/include" "$tmp/win-guide/emitting_module.c" "$tmp/guide/entry.c" \
  "$dir/lib/libcorvane.a" -static -o "$dir/bin/guide.exe"
check "the guide's examples, built from the zip" "$guide_output" \
  "$(cd "$dir/bin" && sh "$wine_run" ./guide.exe | tr -d '\r')"
x86_64-w64-mingw32-gcc-posix -std=c99 -Wall -Werror -DCORVANE_CHECKED -I"$dir/include" "$tmp/mistakes.c" \
  "$dir/lib/libcorvane-checked.a" -static -o "$dir/bin/mistakes.exe"
check "zip's checked library: a double release reported, clean without it" "1 / live 0" \
  "$(cd "$dir/bin" && mistake_runs sh "$wine_run" ./mistakes.exe)"
sh scripts/wine-stop.sh build/package-windows

[ "$fail" = 0 ] && echo "packages: the Debian package and the Windows zip work"
exit "$fail"
