#!/usr/bin/env bash
# Installs what the build needs and is missing, on Debian or Ubuntu, with apt-get: as root
# directly, otherwise through sudo. It says what it installs before it does, and installs nothing
# that is already there.
#
#   scripts/setup.sh          what `make` and `make test` need: cmake, ninja-build, g++, make,
#                             pkg-config, libgtest-dev, libgmime-3.0-dev (the tool reads
#                             messages with GMime), libcpp-httplib-dev (serve's HTTP),
#                             python3-pytest (the Python package's tests run under the
#                             system's /usr/bin/python3); for serve's browser tests nodejs, npm
#                             and chromium, and playwright-core installed by npm ci in
#                             tests/browser (from its package-lock.json)
#   scripts/setup.sh ci       that and what .ci/run needs besides: clang-format, valgrind,
#                             clang with its libFuzzer runtime, libbenchmark-dev, and
#                             python3-dask, python3-distributed, python3-pandas for the Dask test
#
# Exits 1, naming the packages, when they are missing and cannot be installed here.
set -euo pipefail

ci=0
case "${1:-}" in
  "") ;;
  ci) ci=1 ;;
  *) echo "usage: scripts/setup.sh [ci]" >&2; exit 2 ;;
esac

need=()
have() { command -v "$1" >/dev/null 2>&1; }
have cmake || need+=(cmake)
have ninja || need+=(ninja-build)
have g++ || need+=(g++)
have make || need+=(make)
have pkg-config || need+=(pkg-config)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
{ have pkg-config && pkg-config --exists gmime-3.0; } || need+=(libgmime-3.0-dev)
{ have pkg-config && pkg-config --exists cpp-httplib; } || need+=(libcpp-httplib-dev)
have node || need+=(nodejs)
have npm || need+=(npm)
[ -x /usr/bin/chromium ] || need+=(chromium)
# Debian's Python packages go into the system interpreter, which the tests name.
has_module() { [ -x /usr/bin/python3 ] && /usr/bin/python3 -c "import $1" >/dev/null 2>&1; }
has_module pytest || need+=(python3-pytest)

# clang's libFuzzer and sanitizer runtimes: Debian keeps them in libclang-rt-N-dev for clang N.
libfuzzer_works() {
  have clang++ || return 1
  local dir status=0
  dir=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' \
    >"$dir/probe.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$dir/probe.cpp" -o "$dir/probe" >/dev/null 2>&1 ||
    status=1
  rm -rf "$dir"
  return $status
}
fuzzer_packages() {
  local version
  version=$(apt-cache policy clang 2>/dev/null | sed -n 's/^ *Candidate: 1:\([0-9]*\).*/\1/p')
  echo clang
  [ -z "$version" ] || echo "libclang-rt-$version-dev"
}

run_as_root() {
  if [ "$(id -u)" = 0 ]; then
    "$@"
  elif have sudo; then
    sudo "$@"
  else
    return 1
  fi
}

install() {
  [ $# -gt 0 ] || [ "$fuzzer_missing" = 1 ] || return 0
  local what="$*"
  [ "$fuzzer_missing" = 0 ] || what="$what${what:+ }clang with its libFuzzer runtime"
  if ! have apt-get; then
    echo "setup: missing: $what; this is not a Debian system: install them by hand" >&2
    exit 1
  fi
  if [ "$(id -u)" != 0 ] && ! have sudo; then
    echo "setup: missing: $what; run this as root, or install them: apt-get install $*" >&2
    exit 1
  fi
  run_as_root apt-get update -qq
  # The runtime's package is named after the clang version, known once the lists are current.
  local packages=("$@")
  if [ "$fuzzer_missing" = 1 ]; then
    while read -r p; do packages+=("$p"); done < <(fuzzer_packages)
  fi
  echo "setup: installing with apt-get$([ "$(id -u)" = 0 ] || echo ' through sudo'): ${packages[*]}"
  DEBIAN_FRONTEND=noninteractive run_as_root apt-get install -y -qq "${packages[@]}"
}

fuzzer_missing=0
if [ $ci = 1 ]; then
  have clang-format || need+=(clang-format)
  have valgrind || need+=(valgrind)
  [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
  has_module dask.bag || need+=(python3-dask)
  has_module distributed || need+=(python3-distributed)
  has_module pandas || need+=(python3-pandas)
  libfuzzer_works || fuzzer_missing=1
fi

install "${need[@]}"

# The browser tests' one package, at the version the lock file names; no browser is downloaded
# (the tests drive the chromium installed above).
browser_tests="$(cd "$(dirname "$0")/.." && pwd)/tests/browser"
if [ ! -d "$browser_tests/node_modules/playwright-core" ] ||
   [ "$browser_tests/package-lock.json" -nt "$browser_tests/node_modules/.package-lock.json" ]; then
  echo "setup: npm ci in tests/browser (playwright-core)"
  (cd "$browser_tests" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
fi
if [ $fuzzer_missing = 1 ] && ! libfuzzer_works; then
  echo "setup: clang++ -fsanitize=fuzzer still does not link after installing" \
    "$(fuzzer_packages | xargs)" >&2
  exit 1
fi
