#!/bin/sh
# corvane_print_backtrace from a program built by each compiler the library
# serves: tests/e2e/trace_program.c (main -> outer -> middle -> leaf, leaf
# static) linked against the built static library, run, and its standard
# error compared line by line with what each build can know:
#   gcc -g            names and file:line (libdw reads the debug information);
#   gcc -rdynamic -s  names from the dynamic symbol table alone (the full
#                     table is stripped, so the static leaf has none);
#   gcc               module+offset that addr2line resolves to each function;
#   gcc, then panic   one trace, then the ending by abort;
#   tcc -g            the caller's frame, named (no unwind index past it);
#   tcc -bt, panic    one trace: TinyCC's own, none from the library;
#   Windows           (CORVANE_CROSS=1) mingw-w64 -gdwarf-4, run under Wine:
#                     names and lines from Wine's dbghelp, then the frames
#                     of the C run-time's start-up, kernel32 and ntdll;
#                     imports still KERNEL32 and msvcrt alone.
# The first frame is always leaf: the caller, never a library function.
# CORVANE_LIBRARY names another static library to link (the package check
# runs this against the released one).
set -u
src="$CORVANE_SOURCE_DIR"
prog_c="$src/tests/e2e/trace_program.c"
lib="${CORVANE_LIBRARY:-$CORVANE_BINARY_DIR/libcorvane.a}"
[ -f "$lib" ] || { echo "$lib is missing: build the corvane target first"; exit 1; }
# Inside the build tree, so that Wine finds the build's prefix.
work="$CORVANE_BINARY_DIR/tests/e2e_backtrace"
rm -rf "$work"
mkdir -p "$work"
fail=0

line_of() { grep -n "call: $1 \*/" "$prog_c" | cut -d: -f1; }
FUNCS="leaf middle outer main"

# expect NAME FILE LINE-NO PATTERN: line LINE-NO of FILE matches the ERE PATTERN.
expect() {
  got=$(sed -n "$3p" "$2")
  if ! printf '%s\n' "$got" | grep -Eq -- "$4"; then
    echo "FAIL: $1: line $3 is '$got', expected /$4/"
    fail=1
  fi
}
expect_lines() {  # NAME FILE COUNT
  n=$(wc -l <"$2")
  [ "$n" -eq "$3" ] || { echo "FAIL: $1: $n lines, expected $3:"; cat "$2"; fail=1; }
}
level() { [ "$1" = leaf ] && echo at || echo by; }
hex='0x[0-9a-f]{16}'

if [ "${CORVANE_CROSS:-0}" = 1 ] || [ "${CORVANE_CROSS:-}" = "true" ]; then
  exe="$work/trace_program.exe"
  # Wine 8's dbghelp reads DWARF up to version 4 (gcc 12 writes 5 by default).
  x86_64-w64-mingw32-gcc-posix -gdwarf-4 -static -I"$src/include" "$prog_c" "$lib" -o "$exe" || exit 1
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u | tr '\n' ' ')
  [ "$dlls" = "KERNEL32.dll msvcrt.dll " ] || { echo "FAIL: imports: $dlls"; fail=1; }
  "$CORVANE_EMULATOR" "$exe" >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" -eq 0 ] || { echo "FAIL: windows: exit status $status"; fail=1; }
  tr -d '\r' <"$work/err" >"$work/err.txt"
  expect_lines windows "$work/err.txt" 4
  i=1
  for f in $FUNCS; do
    expect windows "$work/err.txt" $i "^.*trace_program\\.c:$(line_of $f) $(level $f) $f \\(.*trace_program\\.exe\\+0x[0-9a-f]+\\)\$"
    i=$((i + 1))
  done
  # Without debug information: module+RVA on every line, each RVA plus the
  # image base inside the right function of the program's symbol table.
  x86_64-w64-mingw32-gcc-posix -static -I"$src/include" "$prog_c" "$lib" -o "$work/plain.exe" || exit 1
  "$CORVANE_EMULATOR" "$work/plain.exe" >"$work/out" 2>"$work/err"
  tr -d '\r' <"$work/err" >"$work/plain.txt"
  grep -qv ' (.*+0x[0-9a-f]*)$' "$work/plain.txt" && { echo "FAIL: windows plain: a line without module+RVA:"; cat "$work/plain.txt"; fail=1; }
  base=$(x86_64-w64-mingw32-objdump -p "$work/plain.exe" | sed -n 's/^ImageBase[[:space:]]*//p')
  x86_64-w64-mingw32-nm -n "$work/plain.exe" | grep ' [tT] ' >"$work/plain.syms"
  i=1
  for f in $FUNCS; do
    rva=$(sed -n "${i}p" "$work/plain.txt" | sed -E 's/.*plain\.exe\+0x([0-9a-f]+)\)$/\1/')
    at=$(printf '%016x' $((0x$base + 0x$rva)))
    resolved=$(awk -v at="$at" '($1 "") <= (at "") { name = $3 } END { print name }' "$work/plain.syms")
    [ "$resolved" = "$f" ] || { echo "FAIL: windows plain: frame $i (RVA 0x$rva) is in '$resolved', expected $f"; fail=1; }
    i=$((i + 1))
  done
  [ "$fail" -eq 0 ] && { echo "windows: 4 frames named, with lines:"; cat "$work/err.txt"; echo "without debug information:"; cat "$work/plain.txt"; }
  exit "$fail"
fi

cc=${CC:-gcc}
sanitize=""
tcc_extra=""
if grep -q '^CORVANE_SANITIZE:BOOL=ON' "$CORVANE_BINARY_DIR/CMakeCache.txt" 2>/dev/null; then
  sanitize="-fsanitize=address,undefined"
  tcc_extra="$("$cc" -print-file-name=libasan.so) $("$cc" -print-file-name=libubsan.so)"
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
  export ASAN_OPTIONS
fi

# run NAME [ARG]: runs $work/NAME, standard error to $work/NAME.err, status in $status.
run() {
  "$work/$1" ${2:+"$2"} >"$work/$1.out" 2>"$work/$1.err" </dev/null
  status=$?
}
build_gcc() {  # NAME FLAGS...
  name=$1
  shift
  # shellcheck disable=SC2086
  "$cc" "$@" $sanitize -I"$src/include" "$prog_c" "$lib" -o "$work/$name" || { echo "FAIL: $name does not build"; exit 1; }
}

# ---- gcc -g: names and file:line --------------------------------------------
build_gcc debug -g
run debug
[ "$status" -eq 0 ] || { echo "FAIL: debug: exit status $status"; fail=1; }
expect_lines debug "$work/debug.err" 4
i=1
for f in $FUNCS; do
  expect debug "$work/debug.err" $i "^$prog_c:$(line_of $f) $(level $f) $f \\($work/debug\\+0x[0-9a-f]+\\)\$"
  i=$((i + 1))
done

# ---- gcc -rdynamic, stripped: the dynamic table's names ----------------------
build_gcc dynamic -rdynamic -s
run dynamic
expect_lines dynamic "$work/dynamic.err" 4
expect dynamic "$work/dynamic.err" 1 "^$hex at \\?\\?\\? \\($work/dynamic\\+0x[0-9a-f]+\\)\$"
i=2
for f in middle outer main; do
  expect dynamic "$work/dynamic.err" $i "^$hex by $f \\($work/dynamic\\+0x[0-9a-f]+\\)\$"
  i=$((i + 1))
done

# ---- plain gcc: module+offset that addr2line resolves ------------------------
build_gcc plain
run plain
expect_lines plain "$work/plain.err" 4
i=1
for f in $FUNCS; do
  line=$(sed -n "${i}p" "$work/plain.err")
  module=$(printf '%s\n' "$line" | sed -E 's/.* \((.*)\+(0x[0-9a-f]+)\)$/\1/')
  offset=$(printf '%s\n' "$line" | sed -E 's/.* \((.*)\+(0x[0-9a-f]+)\)$/\2/')
  resolved=$(addr2line -f -e "$module" "$offset" | head -n 1)
  [ "$resolved" = "$f" ] || { echo "FAIL: plain: frame $i ($line) resolves to '$resolved', expected $f"; fail=1; }
  expect plain "$work/plain.err" $i "^$hex $(level $f) "
  i=$((i + 1))
done

# ---- gcc, trace then panic: one trace, then abort ----------------------------
run debug panic
[ "$status" -eq 134 ] || { echo "FAIL: panic: exit status $status, expected 134 (abort)"; fail=1; }
[ "$(grep -c ' at ' "$work/debug.err")" -eq 1 ] || { echo "FAIL: panic: not one trace:"; cat "$work/debug.err"; fail=1; }

# ---- tcc ---------------------------------------------------------------------
tcc=${TCC:-}
[ -n "$tcc" ] || tcc=$(command -v tcc || true)
if [ -z "$tcc" ]; then
  echo "FAIL: tcc not found (scripts/setup.sh installs it)"
  exit 1
fi
# shellcheck disable=SC2086
"$tcc" -g -I"$src/include" "$prog_c" "$lib" $tcc_extra -o "$work/tcc" || { echo "FAIL: tcc build"; exit 1; }
run tcc
expect_lines tcc "$work/tcc.err" 1
expect tcc "$work/tcc.err" 1 "^$hex at leaf \\($work/tcc\\+0x[0-9a-f]+\\)\$"
# shellcheck disable=SC2086
"$tcc" -bt -I"$src/include" "$prog_c" "$lib" $tcc_extra -o "$work/tcc_bt" || { echo "FAIL: tcc -bt build"; exit 1; }
run tcc_bt
[ -s "$work/tcc_bt.err" ] && { echo "FAIL: tcc -bt: a trace without a panic:"; cat "$work/tcc_bt.err"; fail=1; }
run tcc_bt panic
[ "$status" -ne 0 ] || { echo "FAIL: tcc -bt: the panic did not end the run"; fail=1; }
grep -q 'abort() called' "$work/tcc_bt.err" || { echo "FAIL: tcc -bt: no trace from TinyCC"; fail=1; }
[ "$(grep -c ' at ' "$work/tcc_bt.err")" -eq 1 ] || { echo "FAIL: tcc -bt: not one trace:"; cat "$work/tcc_bt.err"; fail=1; }

[ "$fail" -eq 0 ] && { echo "backtraces as expected; with gcc -g:"; cat "$work/debug.err"; }
exit "$fail"
