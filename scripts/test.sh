#!/bin/sh
# Every test on both targets: native (debug), then Windows under Wine.
set -e
jobs=$(nproc)
status=0
cmake --preset native -DCORVANE_BUILD_TESTS=ON >/dev/null
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs" || status=1

cmake --preset windows -DCORVANE_BUILD_TESTS=ON >/dev/null
cmake --build --preset windows -j "$jobs"
ctest --preset windows -j "$jobs" || status=1
sh scripts/wine-stop.sh build/windows
exit $status
