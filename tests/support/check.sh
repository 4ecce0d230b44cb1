# Sourced by the shell tests (run from the source root). Makes a scratch
# directory $tmp, removed on exit, and check WHAT EXPECTED ACTUAL, which
# prints "ok: WHAT" or the two values and then sets fail=1.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
check() {
  if [ "$2" = "$3" ]; then
    echo "ok: $1"
  else
    echo "FAIL: $1: expected '$2', got '$3'"
    fail=1
  fi
}
