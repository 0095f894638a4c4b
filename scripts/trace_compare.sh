#!/usr/bin/env bash
# Proves that a change to the filter left its behaviour alone: builds the library of a base
# revision from a scratch copy of that revision, runs bench/trace_dump (every output-routine call,
# every HostIO call, memory operation counts, extractions) with it and with the current tree's
# library over the same corpus, and compares the two dumps case by case.
#
#   scripts/trace_compare.sh [--base REV] [--build DIR] [--quick] [FILE...]
#
# REV (or $TRACE_BASE) defaults to the merge base of HEAD with main (git merge-base HEAD main): on
# a branch, the tree the branch started from; on main itself, HEAD, so that uncommitted changes
# are what is compared. FILEs join the corpus. Exits 1 and shows the first differing case's
# traces when the dumps differ.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

BASE=${TRACE_BASE:-}
BUILD=build-trace
QUICK=()
FILES=()
while [ $# -gt 0 ]; do
  case "$1" in
    --base) BASE=$2; shift 2 ;;
    --build) BUILD=$2; shift 2 ;;
    --quick) QUICK=(--quick); shift ;;
    *) FILES+=("$(realpath "$1")"); shift ;;
  esac
done

if [ -z "$BASE" ]; then
  BASE=$(git merge-base HEAD main) ||
    { echo "trace_compare: no merge base with main here; give --base REV" >&2; exit 2; }
fi
git rev-parse --verify --quiet "$BASE^{commit}" >/dev/null ||
  { echo "trace_compare: $BASE is not a commit" >&2; exit 2; }

SCRATCH=$(mktemp -d /tmp/mbox-trace-XXXXXX)
trap 'rm -rf "$SCRATCH"' EXIT

GEN="-G Ninja"
command -v ninja >/dev/null || GEN=""
echo "trace_compare: building the current tree in $BUILD"
cmake -S . -B "$BUILD" $GEN -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMBOXFILTER_BENCH=ON \
  -DMBOXFILTER_TESTS=OFF -DMBOXFILTER_TOOL=OFF >/dev/null
cmake --build "$BUILD" -j 4 --target mboxfilter trace_dump >/dev/null

echo "trace_compare: building the library of $BASE ($(git rev-parse --short "$BASE"))"
# A plain copy of the revision's files: no worktree to register in the repository or to forget.
mkdir "$SCRATCH/base"
git archive "$BASE" | tar -x -C "$SCRATCH/base"
cmake -S "$SCRATCH/base" -B "$SCRATCH/build" $GEN -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMBOXFILTER_TESTS=OFF -DMBOXFILTER_TOOL=OFF >/dev/null
cmake --build "$SCRATCH/build" -j 4 --target mboxfilter >/dev/null

DUMP="$ROOT/$BUILD/bench/trace_dump"
"$DUMP" --library "$SCRATCH/build/libmboxfilter.so" "${QUICK[@]}" "${FILES[@]}" >"$SCRATCH/base.txt"
"$DUMP" --library "$ROOT/$BUILD/libmboxfilter.so" "${QUICK[@]}" "${FILES[@]}" >"$SCRATCH/new.txt"

if cmp -s "$SCRATCH/base.txt" "$SCRATCH/new.txt"; then
  echo "trace_compare: $(wc -l <"$SCRATCH/new.txt") cases, all traces equal"
  exit 0
fi
diff "$SCRATCH/base.txt" "$SCRATCH/new.txt" >"$SCRATCH/diff.txt" || true
echo "trace_compare: traces differ in $(grep -c '^>' "$SCRATCH/diff.txt" || true) cases"
first=$(sed -n 's/^> \([^\t]*\)\t.*/\1/p' "$SCRATCH/diff.txt" | head -1)
echo "trace_compare: first: $first"
"$DUMP" --library "$SCRATCH/build/libmboxfilter.so" "${QUICK[@]}" --case "$first" "${FILES[@]}" >"$SCRATCH/base-case.txt"
"$DUMP" --library "$ROOT/$BUILD/libmboxfilter.so" "${QUICK[@]}" --case "$first" "${FILES[@]}" >"$SCRATCH/new-case.txt"
diff "$SCRATCH/base-case.txt" "$SCRATCH/new-case.txt" | head -40 || true
exit 1
