#!/bin/sh
# corvane-filt, run as built: natively, or the Windows build under Wine when
# CORVANE_CROSS=1. Compares exact bytes: the filter must change nothing but
# the names it decodes.
set -u
fail=0
tool="$CORVANE_BINARY_DIR/tools/corvane-filt/corvane-filt"
if [ "${CORVANE_CROSS:-0}" = 1 ]; then
  tool="$tool.exe"
  run() { "$CORVANE_EMULATOR" "$tool" "$@"; }
else
  run() { "$tool" "$@"; }
fi
[ -f "$tool" ] || { echo "missing $tool"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check() {  # name expected-file actual-file
  if ! cmp -s "$2" "$3"; then
    echo "FAIL: $1"
    diff -a "$2" "$3" | head -20
    fail=1
  fi
}

# ---- stream mode: a table of lines in and out -------------------------------
# Each row is "input|expected", both printf formats (\000 is a NUL byte, %%
# a percent sign). All rows go through one run of the tool.
P='@corvanelang/core/builtin.println[String]'
F='@corvanelang/core/builtin.foo'
: >"$work/in" ; : >"$work/expected"
while IFS='|' read -r input expected; do
  [ -z "$input" ] && continue
  printf "$input\n" >>"$work/in"
  printf "$expected\n" >>"$work/expected"
done <<EOF
_Q0FPB7printlnGsE|$P
at _Q0FPB7printlnGsE|at $P
_Q0FPB7printlnGsE called|$P called
x _Q0FP48username5hello3cmd4main3fib y|x @username/hello/cmd/main.fib y
a _Q0MPC15array5Array20unsafe__make__uninitGiE b _Q0MPC13int3Int18to__string_2einner c|a @corvanelang/core/array.Array::unsafe_make_uninit[Int] b @corvanelang/core/int.Int::to_string.inner c
_Q0FPB14radix__count32 _Q0IPC13int3IntPB4Show6outputN5innerS0C0l12|@corvanelang/core/builtin.radix_count32 impl @corvanelang/core/builtin.Show for @corvanelang/core/int.Int with output.inner.anon(l12)
#0 0x401000 in _Q0FPB7printlnGsE (s=0x0) at hello.c:12|#0 0x401000 in $P (s=0x0) at hello.c:12
(_Q0FPB7printlnGsE+0x1c)|($P+0x1c)
call 401000 <_Q0FPB3foo@plt>|call 401000 <$F@plt>
_Q0FPB3foo,_Q0FPB3bar,_Q0FPB3baz|$F,@corvanelang/core/builtin.bar,@corvanelang/core/builtin.baz
undefined reference to \`_Q0FPB3foo'|undefined reference to \`$F'
\$_Q0FPB3foo and \$_Q0FPB3foo.cold|$F and $F.cold
_Q0FPB3foo.x _Q0FPB3foo\$x|$F.x $F\$x
the last one is _Q0FPB3foo.|the last one is $F.
x_Q0FPB3foo a\$_Q0FPB3foo _Q0FPB3foox __Q0FPB3foo _Q0_Q0FPB3foo|x_Q0FPB3foo a\$_Q0FPB3foo _Q0FPB3foox __Q0FPB3foo _Q0_Q0FPB3foo
looks like one: _Q0FPB9foo _Q0GPB3foo _Q0 \$_Q0 _Q0F _Q0FPB7printlnGsEE _Q|looks like one: _Q0FPB9foo _Q0GPB3foo _Q0 \$_Q0 _Q0F _Q0FPB7printlnGsEE _Q
a name may not run into the next line: _Q0FPB9foo|a name may not run into the next line: _Q0FPB9foo
abcdefgh|abcdefgh
a\000_Q0FPB3foo\000b _Q0FPB5fo\000ox|a\000$F\000b _Q0FPB5fo\000ox
\377\376 _Q0FPB3foo \300 \303\251_Q0FPB3foo _Q0FPB3foo\303\251|\377\376 $F \300 \303\251_Q0FPB3foo _Q0FPB3foo\303\251
\t_Q0FPB3foo\t_Q0FPB3foo\r|\t$F\t$F\r
100%% of _Q0FPB3fooGRPB4ListGiEE|100%% of $F[@corvanelang/core/builtin.List[Int]]
EOF
run <"$work/in" >"$work/out"
check "stream table" "$work/expected" "$work/out"

# ---- stream mode: edges of the input --------------------------------------------
printf 'no newline at the end _Q0FPB3foo' >"$work/in"
printf 'no newline at the end %s' "$F" >"$work/expected"
run <"$work/in" >"$work/out"
check "no final newline" "$work/expected" "$work/out"

: >"$work/in"
run <"$work/in" >"$work/out"
check "empty input" "$work/in" "$work/out"

# Names split across reads of a pipe.
(printf 'a _Q0FP'; sleep 1; printf 'B3foo b\n_'; sleep 1; printf 'Q0FPB3foo\n(%s' '$'; sleep 1; printf '_Q0FPB3foo)\n') |
  run >"$work/out"
printf 'a %s b\n%s\n(%s)\n' "$F" "$F" "$F" >"$work/expected"
check "names split across reads" "$work/expected" "$work/out"

# A 1 MiB line dense with names: every read boundary cuts through one of
# them somewhere. Then a name longer than the tool decodes in text (4096
# bytes) passes unchanged, while one just below it is decoded.
awk 'BEGIN { for (i = 0; i < 42000; i++) printf " (_Q0FPB7printlnGsE+0x1c)"; printf "\n" }' >"$work/in"
sed 's/_Q0FPB7printlnGsE/@corvanelang\/core\/builtin.println[String]/g' "$work/in" >"$work/expected"
awk 'BEGIN { s = ""; for (i = 0; i < 5000; i++) s = s "y"; printf "x _Q0FP05000%s y\n", s }' >>"$work/in"
awk 'BEGIN { s = ""; for (i = 0; i < 5000; i++) s = s "y"; printf "x _Q0FP05000%s y\n", s }' >>"$work/expected"
awk 'BEGIN { s = ""; for (i = 0; i < 4000; i++) s = s "y"; printf "x _Q0FP04000%s y\n", s }' >>"$work/in"
awk 'BEGIN { s = ""; for (i = 0; i < 4000; i++) s = s "y"; printf "x %s y\n", s }' >>"$work/expected"
run <"$work/in" >"$work/out"
check "1 MiB line and long names" "$work/expected" "$work/out"

# ---- argument mode -------------------------------------------------------------
run _Q0FPB7printlnGsE main '$_Q0FPB3foo.x' _Q0FPB3foox >"$work/out"
printf '%s\nmain\n%s\n_Q0FPB3foox\n' "$P" "$F" >"$work/expected"
check "arguments" "$work/expected" "$work/out"

run -- -x _Q0FPB3foo >"$work/out"
printf -- '-x\n%s\n' "$F" >"$work/expected"
check "arguments after --" "$work/expected" "$work/out"

# ---- options --------------------------------------------------------------------
run --help >"$work/out" 2>"$work/err"; status=$?
if [ $status -ne 0 ] || ! head -n 1 "$work/out" | grep -q '^Usage: corvane-filt' || [ -s "$work/err" ]; then
  echo "FAIL: --help (status $status)"; fail=1
fi
run --version >"$work/out"; status=$?
if [ $status -ne 0 ] || ! grep -qx 'corvane-filt [0-9][0-9.]*' "$work/out"; then
  echo "FAIL: --version (status $status)"; cat "$work/out"; fail=1
fi
run --bogus _Q0FPB3foo >"$work/out" 2>"$work/err"; status=$?
if [ $status -ne 2 ] || [ -s "$work/out" ] || [ "$(grep -c 'unknown option' "$work/err")" -ne 1 ]; then
  echo "FAIL: unknown option (status $status)"; cat "$work/err"; fail=1
fi

[ $fail -eq 0 ] && echo "corvane-filt: all checks passed"
exit $fail
