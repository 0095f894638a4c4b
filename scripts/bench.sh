#!/usr/bin/env bash
# The whole-process benchmark: on the same page-cached mailbox, in one run, times `cat` (the read
# limit), `mboxfilter count`, `mboxfilter list` as JSON Lines and the extraction of the last
# message by reference, then the peers doing the same job (a GMime 3 lister of ours, Python's
# mailbox.mbox, mailutils' messages and frm), and `-j N` over a folder of mailboxes. Reports
# median and spread over several runs, the ratio to cat, and peak resident memory, as Markdown.
#
#   scripts/bench.sh [--sizes "100M 1G"] [--runs N] [--build DIR] [--data DIR] [--no-peers]
#                    [--no-jobs] [--out FILE]
#
# Peers are installed here, and only here, from the Debian registry (apt-get); pass --no-peers
# to leave them out. Nothing is asserted: the numbers are for reading.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

SIZES="100M 1G"
RUNS=7
BUILD=build-bench
DATA=/tmp/mboxfilter-bench
PEERS=1
JOBS=1
OUT=""
while [ $# -gt 0 ]; do
  case "$1" in
    --sizes) SIZES=$2; shift 2 ;;
    --runs) RUNS=$2; shift 2 ;;
    --build) BUILD=$2; shift 2 ;;
    --data) DATA=$2; shift 2 ;;
    --no-peers) PEERS=0; shift ;;
    --no-jobs) JOBS=0; shift ;;
    --out) OUT=$2; shift 2 ;;
    *) echo "usage: $0 [--sizes \"100M 1G\"] [--runs N] [--build DIR] [--data DIR] [--no-peers] [--no-jobs] [--out FILE]" >&2; exit 2 ;;
  esac
done
mkdir -p "$DATA"
OUT=${OUT:-$DATA/results.md}
MEASURE="python3 $ROOT/bench/measure.py"

# ---- build: the tool and the generator, optimised as shipped
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMBOXFILTER_BENCH=ON \
  -DMBOXFILTER_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j 4 --target mboxfilter gen_bench_mailbox mboxfilter_tool >/dev/null
TOOL=$(find "$BUILD/tool" -maxdepth 1 -type f -name mboxfilter -perm -u+x | head -1)
GEN="$BUILD/bench/gen_bench_mailbox"
LIB=$(find "$BUILD" -maxdepth 1 -name 'libmboxfilter.so*' -type f | head -1)
[ -x "$TOOL" ] || { echo "bench: no tool built in $BUILD/tool" >&2; exit 1; }
export MBOXFILTER_LIBRARY="$ROOT/$LIB"

# ---- peers, from the Debian registry only
PY_PEER=0 GMIME_PEER=0 MU_PEER=0
if [ "$PEERS" = 1 ]; then
  need=()
  pkg-config --exists gmime-3.0 2>/dev/null || need+=(libgmime-3.0-dev pkg-config)
  command -v messages >/dev/null || need+=(mailutils)
  [ -x /usr/bin/python3 ] || need+=(python3)
  if [ ${#need[@]} -gt 0 ]; then
    echo "bench: installing peers: ${need[*]}"
    apt-get update -qq >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null || true
  fi
  if pkg-config --exists gmime-3.0 2>/dev/null; then
    cc -O2 -o "$DATA/gmime_list" bench/peers/gmime_list.c $(pkg-config --cflags --libs gmime-3.0) && GMIME_PEER=1
  fi
  [ -x /usr/bin/python3 ] && PY_PEER=1
  command -v messages >/dev/null && command -v frm >/dev/null && MU_PEER=1
fi

# ---- the files: the realistic mailbox, and for GMime the same without unquoted "From " lines
bytes_of() { case "$1" in *G) echo $(( ${1%G} << 30 ));; *M) echo $(( ${1%M} << 20 ));; *) echo "$1";; esac; }
make_box() { # size, extra options, path
  [ -f "$3" ] || "$GEN" --size "$1" --seed 1 $2 -o "$3"
}

warm() { cat "$@" >/dev/null; cat "$@" >/dev/null; }

: >"$OUT"
{
  echo "# mboxfilter whole-process benchmark"
  echo
  echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p' | head -1)," \
       "$(free -g | awk '/^Mem:/ {print $2}') GiB; tool $TOOL; runs: $RUNS (slow peers fewer)."
  echo
} >>"$OUT"

for size in $SIZES; do
  BOX="$DATA/bench-$size.mbox"
  QUOTED="$DATA/bench-$size-quoted.mbox"
  make_box "$size" "" "$BOX"
  RES="$DATA/results-$size.jsonl"
  : >"$RES"
  warm "$BOX"
  m() { $MEASURE run --results "$RES" --runs "$RUNS" "$@"; }

  m --label cat -- cat "$BOX"
  m --label "mboxfilter count" -- "$TOOL" --no-progress count "$BOX"
  m --label "mboxfilter list (JSON Lines)" -- "$TOOL" --no-progress list --format json "$BOX"

  # The last message's reference offset, from the list itself.
  "$TOOL" --no-progress list --format json "$BOX" >"$DATA/list-$size.jsonl"
  offset_of() { sed -n "$1" "$DATA/list-$size.jsonl" | python3 -c 'import json,sys; print(json.load(sys.stdin)["offset"])'; }
  FIRST=$(offset_of 1p)
  LAST=$(offset_of '$p')
  m --label "mboxfilter extract last (by ref)" --note "offset $LAST" -- "$TOOL" --no-progress extract "$BOX" --ref "$LAST"
  m --label "mboxfilter extract first (by ref)" --note "offset $FIRST" -- "$TOOL" --no-progress extract "$BOX" --ref "$FIRST"

  if [ "$GMIME_PEER" = 1 ]; then
    m --label "GMime 3 list" --budget 30 -- "$DATA/gmime_list" "$BOX"
    make_box "$size" --quote-from "$QUOTED"
    warm "$QUOTED"
    m --label "GMime 3 list (quoted From file)" --budget 30 -- "$DATA/gmime_list" "$QUOTED"
    m --label "cat (quoted From file)" -- cat "$QUOTED"
    warm "$BOX"
  fi
  if [ "$MU_PEER" = 1 ]; then
    m --label "mailutils messages" --budget 30 -- messages "$BOX"
    m --label "mailutils frm" --budget 30 -- frm -f "%1\$s\t%2\$s" "mbox://$BOX"
  fi
  if [ "$PY_PEER" = 1 ]; then
    m --label "Python mailbox.mbox" --runs 3 --budget 60 -- /usr/bin/python3 bench/peers/python_list.py "$BOX"
  fi
  $MEASURE table --results "$RES" --baseline cat \
    --title "$size mailbox ($(stat -c %s "$BOX") bytes, $("$TOOL" --no-progress count "$BOX" | tr -d '\n') messages)" >>"$OUT"
done

# ---- many mailboxes: -j on 1 core, 2 cores and all cores
if [ "$JOBS" = 1 ]; then
  FOLDER="$DATA/folder"
  mkdir -p "$FOLDER"
  for i in $(seq 1 64); do
    f="$FOLDER/box-$(printf %02d "$i").mbox"
    [ -f "$f" ] || "$GEN" --size 16M --seed "$((1000 + i))" -o "$f"
  done
  RES="$DATA/results-jobs.jsonl"
  : >"$RES"
  warm "$FOLDER"/*.mbox
  ALL=$(nproc)
  m() { $MEASURE run --results "$RES" --runs "$RUNS" "$@"; }
  # The last cores: the first ones take most interrupts and stray work.
  ONE=$((ALL - 1))
  TWO=$((ALL - 2)),$((ALL - 1))
  m --label cat -- cat "$FOLDER"/*.mbox
  m --label "cat (1 core)" -- taskset -c "$ONE" cat "$FOLDER"/*.mbox
  for cmd in count list; do
    fmt=(); [ "$cmd" = list ] && fmt=(--format json)
    m --label "$cmd -j 1 (1 core)" -- taskset -c "$ONE" "$TOOL" --no-progress "$cmd" "${fmt[@]}" -j 1 "$FOLDER"/*.mbox
    m --label "$cmd -j 2 (2 cores)" -- taskset -c "$TWO" "$TOOL" --no-progress "$cmd" "${fmt[@]}" -j 2 "$FOLDER"/*.mbox
    m --label "$cmd -j $ALL ($ALL cores)" -- "$TOOL" --no-progress "$cmd" "${fmt[@]}" -j "$ALL" "$FOLDER"/*.mbox
  done
  $MEASURE table --results "$RES" --baseline cat --title "64 mailboxes of 16 MiB (-j)" >>"$OUT"
fi

echo
cat "$OUT"
