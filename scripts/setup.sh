#!/bin/sh
# Installs what the build and the tests need on a Debian machine, when it is
# missing. As root it runs apt-get; otherwise it says what to install.
set -e
need=""
have() { command -v "$1" >/dev/null 2>&1; }
pkg_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

have cmake || need="$need cmake"
have ninja || need="$need ninja-build"
have g++ || need="$need g++"
have x86_64-w64-mingw32-g++-posix || need="$need g++-mingw-w64-x86-64"
[ -x /usr/lib/wine/wine64 ] || have wine64 || need="$need wine64 wine"
have tcc || need="$need tcc"
have valgrind || need="$need valgrind"
have clang++ || need="$need clang"
have clang-format || need="$need clang-format"
have clang-tidy || need="$need clang-tidy"
have python3 || need="$need python3"
pkg_installed libgtest-dev || need="$need libgtest-dev"
[ -d /usr/src/googletest ] || need="$need googletest"
pkg_installed libbenchmark-dev || need="$need libbenchmark-dev"
pkg_installed libicu-dev || need="$need libicu-dev"
pkg_installed libfmt-dev || need="$need libfmt-dev"
# Backtraces: libdw is loaded at run time for names and lines; the tests
# resolve module+offset with addr2line.
pkg_installed libdw1 || need="$need libdw1"
have addr2line || need="$need binutils"
have abidw || need="$need abigail-tools"
have dpkg-deb || need="$need dpkg"
have pkg-config || need="$need pkg-config"
have zip || need="$need zip"
have unzip || need="$need unzip"
pkg_installed libclang-rt-14-dev || pkg_installed libclang-rt-dev || need="$need libclang-rt-14-dev"

[ -z "$need" ] && exit 0
if [ "$(id -u)" = 0 ] && have apt-get; then
  echo "setup: installing$need"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  # shellcheck disable=SC2086
  apt-get install -y -qq $need >/dev/null
else
  echo "setup: please install these Debian packages first:$need" >&2
  exit 1
fi
