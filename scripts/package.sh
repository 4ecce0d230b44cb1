#!/bin/sh
# make package: writes build/packages/corvane_X.Y.Z_amd64.deb (Linux: header,
# static and shared library and their checked builds, pkg-config and CMake
# files, corvane-filt) and build/packages/corvane-X.Y.Z-win64.zip (Windows,
# mingw-w64: header, static library and its checked build, corvane-filt.exe,
# hello.exe). Each from its own release build.
set -eu
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
out="$(pwd)/build/packages"
rm -rf "$out"
mkdir -p "$out"

cmake -S . -B build/package-linux -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_INSTALL_PREFIX=/usr \
  -DCORVANE_BUILD_TESTS=OFF -DCORVANE_PACKAGE_SHARED=ON >/dev/null
cmake --build build/package-linux -j "$jobs" --target corvane corvane_shared corvane_checked corvane_checked_shared corvane-filt
cpack --config build/package-linux/CPackConfig.cmake -B "$out" >/dev/null

cmake -S . -B build/package-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/mingw-w64-x86_64.cmake" -DCORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/package-windows -j "$jobs" --target corvane corvane_checked corvane-filt hello
cpack --config build/package-windows/CPackConfig.cmake -B "$out" >/dev/null

rm -rf "$out/_CPack_Packages"
ls -l "$out"
