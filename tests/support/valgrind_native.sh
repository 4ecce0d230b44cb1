# Sourced by the valgrind scripts of tests/e2e: exits with a SKIP line where
# valgrind cannot run the build's programs (the Windows build, the sanitizer
# build) and fails when valgrind is missing; then makes the scratch
# directory $tmp, removed on exit.
if [ "${CORVANE_CROSS:-0}" = 1 ]; then
  echo "SKIP: valgrind runs native programs only"
  exit 0
fi
if grep -q '^CORVANE_SANITIZE:BOOL=ON' "$CORVANE_BINARY_DIR/CMakeCache.txt" 2>/dev/null; then
  echo "SKIP: the sanitizer build checks memory itself; valgrind cannot run it"
  exit 0
fi
if ! command -v valgrind >/dev/null 2>&1; then
  echo "valgrind not found (scripts/setup.sh installs it)" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
