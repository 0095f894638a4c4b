#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a given time.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     (default 60 seconds; targets scan header lines)
#
# FUZZ_FORK=N runs N processes per target (libFuzzer's fork mode), so SECONDS of wall time is
# N x SECONDS of CPU time; with FUZZ_KEEP_GOING=1 such a run goes on past crashes. FUZZ_BUILD
# names the build directory (build-fuzz). Each target's corpus grows in fuzz/corpus-<target>/
# (not committed), seeded from fuzz/seeds/<target>/, the committed corpus fuzz/corpus/<target>/
# and the test fixtures; crash, leak and timeout inputs land in fuzz/artifacts/<target>/. Ends
# with one line per target: executions, coverage (edges and features) and crashes. Exits 1 when
# a target found a crash or could not be run: also where clang with libFuzzer is missing and
# scripts/setup.sh ci cannot install it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(scan header lines)
fork=${FUZZ_FORK:-1}
build=${FUZZ_BUILD:-build-fuzz}

# clang with its libFuzzer and sanitizer runtimes; scripts/setup.sh installs them when missing.
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
touch "$probe_dir/start"
libfuzzer_works() {
  command -v clang++ >/dev/null || return 1
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' \
    >"$probe_dir/probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe_dir/probe.cpp" -o "$probe_dir/probe" \
    >/dev/null 2>&1
}
if ! libfuzzer_works; then
  scripts/setup.sh ci
  libfuzzer_works || { echo "fuzz: clang++ -fsanitize=fuzzer does not link here" >&2; exit 1; }
fi

echo "fuzz: building the targets in $build"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMBOXFILTER_FUZZ=ON -DMBOXFILTER_TESTS=OFF -DMBOXFILTER_TOOL=OFF >/dev/null
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-4}" --target "${targets[@]/#/fuzz_}" >/dev/null

summary=()
failed=0
for t in "${targets[@]}"; do
  corpus=fuzz/corpus-$t
  artifacts=fuzz/artifacts/$t
  mkdir -p "$corpus" "$artifacts"
  seeds=(fuzz/seeds/$t fuzz/corpus/$t)
  [ -d tests/data ] && seeds+=(tests/data)
  log=$build/fuzz_$t.log
  args=(-dict=fuzz/mbox.dict -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/")
  if [ "$fork" -gt 1 ]; then
    args+=(-fork="$fork")
    # A long run goes on past what it finds; every finding is still kept in artifacts/.
    [ "${FUZZ_KEEP_GOING:-0}" = 1 ] && args+=(-ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  fi
  echo "fuzz: fuzz_$t for ${seconds}s x $fork (log $log)"
  status=0
  "$build/fuzz/fuzz_$t" "${args[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?

  # Plain mode ends with stat:: lines; fork mode prints "#execs: cov: N ft: N ..." lines.
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  [ -n "$execs" ] || execs=$(sed -n 's/^#\([0-9]*\).*/\1/p' <<<"$last")
  # Coverage as one plain run over the grown corpus counts it, the same in both modes.
  inited=$("$build/fuzz/fuzz_$t" -runs=0 -timeout=20 "$corpus" 2>&1 | grep -E 'INITED' | tail -n 1 || true)
  cov=$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<<"$inited")
  ft=$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<<"$inited")
  crashes=$(find "$artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) -newer "$probe_dir/start" | wc -l)
  files=$(find "$corpus" -type f | wc -l)
  summary+=("fuzz_$t: ${execs:-?} executions, corpus $files inputs with cov ${cov:-?} ft ${ft:-?}, $crashes crashes")
  if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ]; then
    failed=1
    echo "fuzz: fuzz_$t failed (exit $status); the end of its log:"
    tail -n 40 "$log"
  fi
done

printf '%s\n' "${summary[@]}"
exit $failed
