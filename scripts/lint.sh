#!/bin/sh
# The format and static checks, as CI runs them:
#   1. every tracked C/C++ file reads as clang-format (.clang-format) writes it;
#   2. clang-tidy (.clang-tidy) reports nothing on the library's sources and
#      the internal headers they include;
#   3. every source, test, benchmark, fuzz target and end-to-end script in the
#      tree is listed in the CMake files (they list by name, not by pattern).
# Exits non-zero when any check finds something.
set -u
cd "$(dirname "$0")/.."
jobs=$(nproc)
status=0

# shellcheck disable=SC2046
if clang-format --dry-run -Werror $(git ls-files '*.c' '*.cpp' '*.h'); then
  echo "lint: format clean"
else
  echo "lint: files differ from clang-format's output (clang-format -i FILE)"
  status=1
fi

# One compile command per library source: the library proper, not its test
# build (the same files again).
cmake --preset native >/dev/null || exit 1
mkdir -p build/lint
sources=$(git ls-files 'runtime/*.cpp' 'env/*.cpp' 'utf/*.cpp' 'backtrace/*.cpp' 'host/*.cpp' | grep -v '^host/win32')
# shellcheck disable=SC2086
python3 - $sources <<'PY' || exit 1
import json, os, sys
commands = json.load(open("build/native/compile_commands.json"))
mine = [c for c in commands if "CMakeFiles/corvane.dir/" in c["command"]]
missing = [s for s in sys.argv[1:] if os.path.abspath(s) not in {c["file"] for c in mine}]
if missing:
    sys.exit("lint: no compile command for " + " ".join(missing))
json.dump(mine, open("build/lint/compile_commands.json", "w"), indent=1)
PY
# shellcheck disable=SC2086
if printf '%s\n' $sources | xargs -P "$jobs" -n 2 clang-tidy -p build/lint --quiet --warnings-as-errors='*' 2>build/lint/stderr.log; then
  echo "lint: clang-tidy clean"
else
  grep -v 'warnings\? generated\|^Suppressed\|^Use -header-filter\|NOLINT' build/lint/stderr.log
  echo "lint: clang-tidy reported findings"
  status=1
fi

unlisted=""
check_listed() {  # check_listed CMAKEFILE NAME...
  file=$1
  shift
  for name in "$@"; do
    grep -qw -- "$name" "$file" || unlisted="$unlisted $name($file)"
  done
}
# shellcheck disable=SC2046
check_listed CMakeLists.txt $(git ls-files 'runtime/*.cpp' 'env/*.cpp' 'utf/*.cpp' 'backtrace/*.cpp' 'host/*.cpp')
# shellcheck disable=SC2046
check_listed tests/CMakeLists.txt $(git ls-files 'tests/*_test.cpp' 'tests/e2e/*.sh' | sed 's|.*/||; s|\.[a-z]*$||')
# shellcheck disable=SC2046
check_listed tests/CMakeLists.txt $(git ls-files 'tests/tsan/*.cpp' | sed 's|^tests/||')
# shellcheck disable=SC2046
check_listed bench/CMakeLists.txt $(git ls-files 'bench/*_bench.cpp' | sed 's|.*/||; s|\.cpp$||')
# shellcheck disable=SC2046
check_listed fuzz/CMakeLists.txt $(git ls-files 'fuzz/*_fuzz.cpp' | sed 's|.*/||; s|\.cpp$||')
if [ -n "$unlisted" ]; then
  echo "lint: not listed in CMake:$unlisted"
  status=1
else
  echo "lint: every source listed"
fi
exit $status
