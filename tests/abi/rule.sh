#!/bin/sh
# The ABI rule of scripts/abi-common.sh on small libraries built here: how a
# difference from a baseline is classed (none, added, changed), which
# version raises allow each class (a 0.x minor counts as a major), and the
# series of a version. The library check itself is
# scripts/abi-check.sh; this makes sure its verdicts can fail and pass.
set -eu
cd "$(dirname "$0")/../.."
. scripts/abi-common.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

# A small library in the header's style: exported calls, an exported
# variable, a layout type used only by inline code, and layout macros.
cat >"$tmp/base.h" <<'HEADER'
#include <stdint.h>
#define CORVANE_VERSION_MAJOR 0
#define CORVANE_RC_ONE 32
#define CORVANE_KIND_MASK 0x3
typedef struct corvane_pair { int32_t rc; uint32_t meta; } corvane_pair;
typedef struct corvane_stats { uint32_t count; uint32_t blocks; } corvane_stats;
extern corvane_stats corvane_counts;
int32_t corvane_first(int32_t len, int32_t value);
void corvane_second(void* obj);
static inline uint32_t corvane_meta_of(const corvane_pair* p) { return p->meta; }
static inline uint32_t corvane_built_major(void) { return CORVANE_VERSION_MAJOR; }
HEADER
cat >"$tmp/lib.c" <<'SOURCE'
#include "t.h"
corvane_stats corvane_counts;
#ifdef WIDE_VALUE
int32_t corvane_first(int32_t len, int64_t value) { return len + (int32_t)value; }
#else
int32_t corvane_first(int32_t len, int32_t value) { return len + value; }
#endif
#ifndef NO_SECOND
void corvane_second(void* obj) { (void)obj; }
#endif
#ifdef WITH_THIRD
int32_t corvane_third(void) { return 3; }
#endif
SOURCE

# variant NAME SED-SCRIPT [CFLAGS...]: builds the library from the base
# header edited by SED-SCRIPT and dumps it to $tmp/NAME.*.
variant() {
  name=$1
  script=$2
  shift 2
  mkdir -p "$tmp/$name"
  sed "$script" "$tmp/base.h" >"$tmp/$name/t.h"
  gcc -std=c99 -g -fno-eliminate-unused-debug-types -shared -fPIC -I"$tmp/$name" "$@" "$tmp/lib.c" \
    -o "$tmp/$name/libt.so"
  abi_dump_files "$tmp/$name/libt.so" "$tmp/$name/libt.so" "$tmp/$name" "$tmp/$name/t.h" "$tmp/$name/dump"
}

expect_class() {  # expect_class NAME CLASS
  got=$(abi_compare "$tmp/base/dump" "$tmp/$1/dump" "$tmp/$1/report") || got="(no comparison)"
  if [ "$got" = "$2" ]; then
    echo "ok: $1 is $2"
  else
    echo "FAIL: $1: expected $2, got $got"
    cat "$tmp/$1/report"
    fail=1
  fi
}

variant base ''
variant same 's/^typedef struct corvane_pair/\/* a comment *\/\n&/'
variant removed-call '' -DNO_SECOND
variant added-call 's/^void corvane_second(void\* obj);/&\nint32_t corvane_third(void);/' -DWITH_THIRD
variant parameter-type 's/int32_t len, int32_t value/int32_t len, int64_t value/' -DWIDE_VALUE
variant variable-layout 's/uint32_t count; uint32_t blocks;/uint64_t count; uint32_t blocks;/'
variant inline-layout 's/int32_t rc; uint32_t meta;/int32_t rc; int32_t meta;/'
variant added-type 's/^extern corvane_stats/typedef struct corvane_extra { int32_t x; } corvane_extra;\n&/'
variant macro-value 's/^#define CORVANE_RC_ONE 32$/#define CORVANE_RC_ONE 64/'
variant macro-removed '/^#define CORVANE_KIND_MASK/d'
variant macro-added 's/^#define CORVANE_RC_ONE 32$/&\n#define CORVANE_RC_TWO 64/'
variant inline-body 's/return p->meta; }/return p->meta \& 0x3FFFFFFFu; }/'
variant inline-added 's/^extern corvane_stats/static inline int32_t corvane_rc_of(const corvane_pair* p) { return p->rc; }\n&/'
variant reformatted 's/int32_t len, int32_t value/int32_t len,\n    int32_t   value/'
variant version-raised 's/^#define CORVANE_VERSION_MAJOR 0$/#define CORVANE_VERSION_MAJOR 1/'

expect_class same none
expect_class reformatted none
expect_class inline-added added
expect_class inline-body changed
expect_class version-raised none
expect_class added-call added
expect_class added-type added
expect_class macro-added added
expect_class removed-call changed
expect_class parameter-type changed
expect_class variable-layout changed
expect_class inline-layout changed
expect_class macro-value changed
expect_class macro-removed changed

# Which raises each class allows: old new class allowed.
while read -r old new class allowed; do
  if raise_fits "$old" "$new" "$class"; then got=yes; else got=no; fi
  if [ "$got" = "$allowed" ]; then
    echo "ok: $old -> $new with $class: $got"
  else
    echo "FAIL: $old -> $new with $class: expected $allowed, got $got"
    fail=1
  fi
done <<'TABLE'
0.2.0 0.2.0 none yes
0.2.0 0.2.1 none yes
0.2.0 0.2.0 added no
0.2.0 0.2.1 added no
0.2.0 0.3.0 added yes
0.2.0 1.0.0 added yes
0.9.0 0.10.0 added yes
0.2.0 0.2.1 changed no
0.2.0 0.3.0 changed yes
0.9.0 0.10.0 changed yes
0.3.0 0.2.0 changed no
0.2.0 1.0.0 changed yes
1.4.2 1.5.0 added yes
1.4.2 1.5.0 changed no
1.4.2 2.0.0 changed yes
TABLE

# The series a version belongs to, which names the shared library: the
# major, or 0.MINOR while the major is 0.
while read -r version expected; do
  got=$(version_series "$version")
  if [ "$got" = "$expected" ]; then
    echo "ok: $version is of series $got"
  else
    echo "FAIL: $version: expected series $expected, got $got"
    fail=1
  fi
done <<'TABLE'
0.2.0 0.2
0.3.7 0.3
0.10.0 0.10
1.0.0 1
1.4.2 1
12.3.4 12
TABLE

[ "$fail" = 0 ] && echo "abi rule: every case as expected"
exit "$fail"
