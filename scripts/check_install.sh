#!/usr/bin/env bash
# Checks a build's install from the outside, as a user of the package would see it:
#
#   scripts/check_install.sh [BUILD_DIR]      (default build; it must be built already)
#
# 1. Installs BUILD_DIR into a temporary prefix with cmake --install, then moves that install
#    tree elsewhere, so nothing may depend on where it was first put.
# 2. The installed tool loads the installed library: `count` gives the sample's 12 messages and
#    `info` names the library of the moved install.
# 3. The example host (examples/) builds against the install twice, through pkg-config and
#    through find_package(mboxfilter), warnings as errors; each build lists the sample (12
#    messages, known subjects) and extracts a message byte for byte as the installed tool does.
# 4. With the installed library deleted, the installed tool fails with one line on stderr,
#    although the build tree's library is still in place: it never reaches into a build tree.
# 5. (run before 4) The host library from the install: a C program built through pkg-config
#    mboxfilter-host and through find_package's mboxfilter::host counts the sample's 12
#    messages, and the installed Python package, imported from the moved tree, loads the
#    installed host library and counts 12 too.
#
# MBOXFILTER_LIBRARY and LD_LIBRARY_PATH are cleared for all of it. CC and CMAKE choose the
# compiler and cmake. In a sanitizer build the example is compiled with the same sanitizers,
# since an instrumented library only loads into an instrumented program.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=$(realpath "${1:-build}")
CMAKE=${CMAKE:-cmake}
SAMPLE=$ROOT/tests/data/sample.mbox
unset MBOXFILTER_LIBRARY LD_LIBRARY_PATH

fail() {
  echo "check_install: FAIL: $*" >&2
  exit 1
}
[ -f "$BUILD/CMakeCache.txt" ] || fail "$BUILD is not a configured build"

WORK=$(mktemp -d /tmp/mbox-install-XXXXXX)
trap 'rm -rf "$WORK"' EXIT

san=()
if grep -q '^MBOXFILTER_SANITIZE:BOOL=ON' "$BUILD/CMakeCache.txt"; then
  san=(-fsanitize=address,undefined -fno-omit-frame-pointer)
fi
CC=${CC:-$(sed -n 's/^CMAKE_C_COMPILER:[A-Z]*=//p' "$BUILD/CMakeCache.txt")}
CC=${CC:-cc}

# ---- 1. install, then move the install tree
"$CMAKE" --install "$BUILD" --prefix "$WORK/first" >"$WORK/install.log" ||
  { cat "$WORK/install.log"; fail "cmake --install"; }
mv "$WORK/first" "$WORK/prefix"
PREFIX=$WORK/prefix
pc=$(find "$PREFIX" -name mboxfilter.pc -print -quit)
[ -n "$pc" ] || fail "no mboxfilter.pc installed"
export PKG_CONFIG_PATH=$(dirname "$pc")
installed=$(realpath "$(pkg-config --variable=filterlibrary mboxfilter)")
[ -f "$installed" ] || fail "pkg-config names $installed, which is not there"
tool=$PREFIX/bin/mboxfilter
[ -x "$tool" ] || fail "no tool at $tool"
echo "check_install: installed and moved to $PREFIX"

# ---- 2. the installed tool on the installed library
count=$("$tool" count "$SAMPLE")
[ "$count" = 12 ] || fail "installed tool counts '$count' messages, not 12"
library=$("$tool" info | sed -n 's/^library *//p')
[ "$(realpath "$library")" = "$installed" ] ||
  fail "installed tool loaded '$library', not the installed $installed"
echo "check_install: the installed tool counts 12 with $library"

# ---- 3. the example host, built both ways
"$tool" extract "$SAMPLE" 3 >"$WORK/expected.eml"
check_example() {
  local how=$1 host=$2
  "$host" "$SAMPLE" >"$WORK/$how.list" || fail "$how: list_host exits $?"
  [ "$(tail -n 1 "$WORK/$how.list")" = "12 messages" ] ||
    fail "$how: the listing ends '$(tail -n 1 "$WORK/$how.list")', not '12 messages'"
  [ "$(grep -c $'^[0-9]*\t' "$WORK/$how.list")" = 12 ] || fail "$how: not 12 records listed"
  local subject0 subject1
  subject0=$(awk -F'\t' '$1 == "0" { print $3 }' "$WORK/$how.list")
  subject1=$(awk -F'\t' '$1 == "1" { print $3 }' "$WORK/$how.list")
  [ "$subject0" = "Quarterly planning notes" ] || fail "$how: message 0's subject is '$subject0'"
  [ "$subject1" = "Café au lait — réunion du lundi" ] ||
    fail "$how: message 1's subject is '$subject1'"
  [ "$(awk -F'\t' '$1 == "1" { print $2 }' "$WORK/$how.list")" = 529 ] ||
    fail "$how: message 1's reference offset is not 529"
  "$host" "$SAMPLE" 3 >"$WORK/$how.eml" || fail "$how: extracting message 3 exits $?"
  [ "$(head -n 1 "$WORK/$how.eml")" = "$(head -n 1 "$WORK/expected.eml")" ] ||
    fail "$how: the extracted message's first line differs from mboxfilter extract's"
  cmp -s "$WORK/$how.eml" "$WORK/expected.eml" ||
    fail "$how: the extracted message differs from mboxfilter extract's"
  if "$host" "$SAMPLE" 12 >/dev/null 2>"$WORK/$how.err"; then
    fail "$how: extracting message 12 of 12 succeeds"
  fi
  echo "check_install: $how: list_host lists 12 messages and extracts message 3 as the tool does"
}

flags="-O2 -Werror ${san[*]}"
make -s -f examples/Makefile OUT="$WORK" CC="$CC" CFLAGS="$flags" LDFLAGS="${san[*]}" \
  >"$WORK/make.log" 2>&1 || { cat "$WORK/make.log"; fail "pkg-config build of the example"; }
check_example pkg-config "$WORK/list_host"

"$CMAKE" -S examples -B "$WORK/example" -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_C_COMPILER="$CC" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="${san[*]}" >"$WORK/cmake.log" 2>&1 ||
  { cat "$WORK/cmake.log"; fail "find_package configure of the example"; }
"$CMAKE" --build "$WORK/example" >>"$WORK/cmake.log" 2>&1 ||
  { cat "$WORK/cmake.log"; fail "find_package build of the example"; }
check_example find_package "$WORK/example/list_host"

# ---- 5. the host library and the Python package from the install
hostpc=$(find "$PREFIX" -name mboxfilter-host.pc -print -quit)
[ -n "$hostpc" ] || fail "no mboxfilter-host.pc installed"
# shellcheck disable=SC2046,SC2086
"$CC" -std=c99 -Wall -Wextra -Werror $flags tests/hostlib/capi_list.c -o "$WORK/capi_list" \
  $(pkg-config --cflags --libs mboxfilter-host) \
  -Wl,-rpath,"$(pkg-config --variable=libdir mboxfilter-host)" ${san[*]} ||
  fail "pkg-config build of a program over the host library"
count=$("$WORK/capi_list" -c "$SAMPLE") || fail "the host library's lister exits $?"
[ "$count" = 12 ] || fail "through pkg-config mboxfilter-host: '$count' messages, not 12"
mkdir -p "$WORK/hostpkg"
printf '%s\n' 'cmake_minimum_required(VERSION 3.16)' 'project(hostpkg C)' \
  'find_package(mboxfilter REQUIRED)' "add_executable(capi_list $ROOT/tests/hostlib/capi_list.c)" \
  'target_link_libraries(capi_list PRIVATE mboxfilter::host)' >"$WORK/hostpkg/CMakeLists.txt"
{ "$CMAKE" -S "$WORK/hostpkg" -B "$WORK/hostpkg/build" -DCMAKE_PREFIX_PATH="$PREFIX" \
    -DCMAKE_C_COMPILER="$CC" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="${san[*]}" &&
    "$CMAKE" --build "$WORK/hostpkg/build"; } >"$WORK/hostpkg.log" 2>&1 ||
  { cat "$WORK/hostpkg.log"; fail "find_package build of a program over mboxfilter::host"; }
count=$("$WORK/hostpkg/build/capi_list" -c "$SAMPLE") || fail "mboxfilter::host's lister exits $?"
[ "$count" = 12 ] || fail "through mboxfilter::host: '$count' messages, not 12"
echo "check_install: a C program over the installed host library counts 12 (pkg-config, find_package)"
pydir=$(sed -n 's/^MBOXFILTER_PYTHON_DIR:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
python=$(sed -n 's/^MBOXFILTER_PYTHON:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
if [ ${#san[@]} -eq 0 ] && [ -n "$pydir" ] && [ -x "$python" ]; then
  [ -f "$PREFIX/$pydir/mboxfilter/__init__.py" ] || fail "no Python package in $PREFIX/$pydir"
  out=$(cd / && PYTHONPATH="$PREFIX/$pydir" "$python" -c '
import sys, mboxfilter
from mboxfilter import _native
print(mboxfilter.count(sys.argv[1]), _native.library()._name)' "$SAMPLE") ||
    fail "the installed Python package fails: $out"
  [ "${out%% *}" = 12 ] || fail "the installed Python package counts '${out%% *}', not 12"
  hostlib=$(pkg-config --variable=libdir mboxfilter-host)/libmboxfilter-host.so.1
  [ "$(realpath "${out#* }")" = "$(realpath "$hostlib")" ] ||
    fail "the installed Python package loaded ${out#* }, not the installed host library"
  echo "check_install: the installed Python package counts 12 with ${out#* }"
fi

# ---- 4. without the installed library, the tool fails and does not fall back to the build tree
ls "$BUILD"/libmboxfilter.so.* >/dev/null 2>&1 || fail "the build tree has no library to avoid"
rm -f "$(dirname "$installed")"/libmboxfilter.so*
status=0
"$tool" count "$SAMPLE" >"$WORK/out" 2>"$WORK/err" || status=$?
[ "$status" = 1 ] || fail "without its library the installed tool exits $status, not 1"
[ ! -s "$WORK/out" ] || fail "without its library the installed tool still printed: $(cat "$WORK/out")"
[ "$(wc -l <"$WORK/err")" = 1 ] || fail "the error is not one line: $(cat "$WORK/err")"
grep -q '^mboxfilter: cannot load the filter: ' "$WORK/err" ||
  fail "unexpected error: $(cat "$WORK/err")"
echo "check_install: without its library the installed tool says: $(cat "$WORK/err")"
echo "check_install: all checks passed"
