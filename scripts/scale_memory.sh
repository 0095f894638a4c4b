#!/usr/bin/env bash
# Peak memory of the filter at scale: a 64 MiB header line, a 1 GiB message, a million tiny
# messages. Builds the library and bench/scale/scale_memory, runs each case in its own process
# (so each peak is its own) over a mailbox it writes to DIR, and prints one line per case.
#
#   scripts/scale_memory.sh [DIR]     (default: a temporary directory; needs about 1.1 GiB free)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${SCALE_BUILD:-build-scale}
dir=${1:-}
if [ -z "$dir" ]; then
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMBOXFILTER_TESTS=OFF \
  -DMBOXFILTER_TOOL=OFF >/dev/null
cmake --build "$build" --target mboxfilter >/dev/null
lib=$(find "$build" -maxdepth 1 -name 'libmboxfilter.so.*.*' | head -n 1)
${CXX:-c++} -O2 -std=c++17 -Wall -Wextra -I. bench/scale/scale_memory.cpp harness/entry_table.cpp \
  harness/io.cpp -rdynamic -ldl -o "$build/scale_memory"

status=0
for c in header64m message1g million; do
  "$build/scale_memory" "$c" "$dir" "$lib" || status=1
done
exit $status
