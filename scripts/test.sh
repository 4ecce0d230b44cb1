#!/bin/sh
# Every test on both targets, as CI runs it:
#   0. lint: clang-format and clang-tidy clean, every source listed in CMake;
#   1. native debug build, all tests (among them the transcoders' first calls
#      from several threads, built with ThreadSanitizer), then the unit tests
#      again in pool mode (so in stages 2 and 4);
#   2. native AddressSanitizer + UndefinedBehaviorSanitizer build, all tests;
#   3. the demo and every unit-test program under valgrind memcheck;
#   4. Windows (mingw-w64) build, all tests under Wine;
#   5. abi: the rule on small libraries (tests/abi/rule.sh), the shared
#      library against the ABI baseline in abi/ (scripts/abi-check.sh), and
#      programs of other series at the loader (tests/abi/load.sh);
#   6. package: `make package`, then the Debian package installed into a
#      scratch root and the Windows zip unpacked and run (tests/package/check.sh);
#   7. benchmarks built in release and each run for a few iterations (smoke);
#   8. fuzz targets (clang): seed corpora replayed, then a short fuzzing run.
# Set CORVANE_STAGES to a subset (e.g. "native windows") to run fewer, and
# CORVANE_TEST_POOL=0 to leave out the pool-mode runs (make check does).
set -u
cd "$(dirname "$0")/.."
jobs=$(nproc)
stages="${CORVANE_STAGES:-lint native asan valgrind windows abi package bench fuzz}"
passed=0
failed=0
failed_stages=""

count_ctest() {  # adds the counts of a ctest log (every run in it) to the totals
  for line in $(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tr ' ' '_'); do
    line=$(echo "$line" | tr '_' ' ')
    f=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
    t=$(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
    passed=$((passed + t - f))
    failed=$((failed + f))
  done
}

stage() {  # stage NAME COMMAND...
  name=$1
  shift
  case " $stages " in *" $name "*) ;; *) return 0 ;; esac
  echo "=== $name"
  log="build/stage-$name.log"
  mkdir -p build
  if "$@" 2>&1 | tee "$log"; then :; fi
  status=$(cat "build/stage-$name.status" 2>/dev/null || echo 1)
  count_ctest "$log"
  if [ "$status" != 0 ]; then
    failed_stages="$failed_stages $name"
    echo "=== $name: FAILED"
  else
    echo "=== $name: ok"
  fi
}

# Every test, then the unit tests (GoogleTest names hold a dot) again with
# the pool as the allocator of object blocks (tests/support/test_main.cpp).
run_ctest_preset() {  # configure, build and test one preset
  preset=$1
  shift
  ( set -e
    cmake --preset "$preset" -DCORVANE_BUILD_TESTS=ON "$@" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs" $ctest_extra
    if [ "${CORVANE_TEST_POOL:-1}" != 0 ]; then
      echo "--- $preset: the unit tests in pool mode"
      CORVANE_TEST_ALLOCATOR=pool ctest --preset "$preset" -j "$jobs" $ctest_extra -R '[.]'
    fi ) ; echo $? > "build/stage-$stage_name.status"
}

ctest_extra=""
native() { stage_name=native; run_ctest_preset native; }
asan() { stage_name=asan; run_ctest_preset asan; }
windows() {
  stage_name=windows
  # cmake/wine-run.sh already restarts a Wine process that hangs or that
  # Wine failed to start, and scripts/wine-stop.sh lists those restarts. A
  # test that fails or outlasts ctest's timeout anyway is run again, up to
  # three runs: a loaded machine very rarely ends a Wine process midway,
  # with nothing printed. A test that passes only when run again is listed
  # at the end of the stage, so a flaky test still shows; one that fails
  # every run fails the stage.
  ctest_extra="--repeat until-pass:3"
  run_ctest_preset windows | tee build/windows-runs.log
  sh scripts/wine-stop.sh build/windows
  reruns=$(grep -E '[*]{3}(Failed|Timeout|Exception)' build/windows-runs.log |
    sed -E 's/.*Test +#[0-9]+: ([^ ]+) .*/\1/' | sort -u)
  if [ -n "$reruns" ]; then
    echo "windows: failed under Wine at least once (run again, up to three runs):"
    echo "$reruns" | sed 's/^/  /'
  fi
}
# Under valgrind the cases that walk millions of objects or thousands of
# random inputs (or every window of a text, or the whole corpus, on every
# transcoding path) would take most of CI's time; ASan runs them instead.
valgrind_skip='*Huge*:*Million*:*DeepRings*:*RandomGraphs*:*CollectionAtEveryRoot*:DecodeIcu.*:DecodeScalarOne.AgreesWith*:Decode.Random*:FaultInjection*:*RandomPrograms*:*CompleteCyclesDeathTest.*:*UtfPaths.*Every*:*UtfPaths.Corpus*'
valgrind_all() {
  ( set -e
    cmake --preset native -DCORVANE_BUILD_TESTS=ON >/dev/null
    cmake --build --preset native -j "$jobs"
    vg="valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect"
    out=$(mktemp)
    $vg --show-leak-kinds=all build/native/hello >"$out" 2>build/valgrind-hello.log || { cat build/valgrind-hello.log; exit 1; }
    [ ! -s build/valgrind-hello.log ] || { cat build/valgrind-hello.log; exit 1; }
    rm -f "$out"
    echo "demo under valgrind: clean"
    for exe in build/native/tests/*_test; do
      echo "valgrind $(basename "$exe")"
      $vg "$exe" --gtest_brief=1 "--gtest_filter=-$valgrind_skip" >/dev/null 2>"build/valgrind-$(basename "$exe").log" ||
        { tail -n 40 "build/valgrind-$(basename "$exe").log"; exit 1; }
    done ) ; echo $? > build/stage-valgrind.status
}
lint() { sh scripts/lint.sh; echo $? > build/stage-lint.status; }
bench_smoke() { sh scripts/bench.sh --smoke; echo $? > build/stage-bench.status; }
fuzz_short() { sh scripts/fuzz.sh --ci; echo $? > build/stage-fuzz.status; }
abi_check() { (sh tests/abi/rule.sh && sh scripts/abi-check.sh && sh tests/abi/load.sh); echo $? > build/stage-abi.status; }
package_check() { (sh scripts/package.sh && sh tests/package/check.sh); echo $? > build/stage-package.status; }

stage lint lint
stage native native
stage asan asan
stage valgrind valgrind_all
stage windows windows
stage abi abi_check
stage package package_check
stage bench bench_smoke
stage fuzz fuzz_short

if [ -n "$failed_stages" ]; then
  echo "failed stages:$failed_stages"
fi
echo "tests: $passed passed, $failed failed"
[ -z "$failed_stages" ]
