#!/usr/bin/env bash
# The parallel scan of one mailbox, whole process, page-cached files: cat, count and list
# --format json with -j 1 and with every processor, and the same on two cores (taskset), in one
# interleaved run per file size (bench/interleave.py). Generated files live under /tmp and are
# deleted at the end.
#
#   scripts/bench_parallel.sh [--sizes "100M 1G 4G"] [--runs N] [--build DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SIZES="100M 1G 4G"
RUNS=9
BUILD="$ROOT/build-bench"
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) SIZES="$2"; shift 2 ;;
    --runs) RUNS="$2"; shift 2 ;;
    --build) BUILD="$2"; shift 2 ;;
    *) echo "usage: $0 [--sizes \"100M 1G 4G\"] [--runs N] [--build DIR]" >&2; exit 2 ;;
  esac
done
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMBOXFILTER_BENCH=ON \
  -DMBOXFILTER_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j 4 --target mboxfilter gen_bench_mailbox mboxfilter_tool >/dev/null
TOOL="$BUILD/tool/mboxfilter --no-progress"
export MBOXFILTER_LIBRARY="$BUILD/libmboxfilter.so"
ALL=$(nproc)
DIR=$(mktemp -d /tmp/bench-parallel-XXXXXX)
trap 'rm -rf "$DIR"' EXIT
echo "$(date -u +%F), $ALL processors: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
echo
for size in $SIZES; do
  FILE="$DIR/$size.mbox"
  "$BUILD/bench/gen_bench_mailbox" --size "$size" -o "$FILE" >/dev/null 2>&1
  cat "$FILE" >/dev/null
  cat "$FILE" >/dev/null
  python3 "$ROOT/bench/interleave.py" --runs "$RUNS" \
    --title "$size mailbox ($(stat -c %s "$FILE") bytes, $($TOOL count -j 1 "$FILE") messages)" \
    "cat=cat $FILE" \
    "count -j 1=$TOOL count -j 1 $FILE" \
    "count -j $ALL=$TOOL count -j $ALL $FILE" \
    "list json -j 1=$TOOL list --format json -j 1 $FILE" \
    "list json -j $ALL=$TOOL list --format json -j $ALL $FILE" \
    "count -j 1 (cores 0-1)=taskset -c 0,1 $TOOL count -j 1 $FILE" \
    "count -j 2 (cores 0-1)=taskset -c 0,1 $TOOL count -j 2 $FILE" \
    "list json -j 1 (cores 0-1)=taskset -c 0,1 $TOOL list --format json -j 1 $FILE" \
    "list json -j 2 (cores 0-1)=taskset -c 0,1 $TOOL list --format json -j 2 $FILE"
  rm -f "$FILE"
done
