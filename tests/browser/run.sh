#!/bin/sh
# The browser tests of mboxfilter serve, as CTest runs them: TOOL is the built mboxfilter. What
# they need (node, the playwright-core package in node_modules, chromium) comes from
# scripts/setup.sh; without it the test fails and says so, in CI as everywhere else.
# Screenshots of the list and of a message go to $MBOXFILTER_SCREENSHOTS when it is set.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tool=$1
missing=""
command -v node >/dev/null 2>&1 || missing="$missing nodejs"
[ -d "$here/node_modules/playwright-core" ] || missing="$missing playwright-core (npm ci in tests/browser)"
[ -x "${CHROMIUM:-/usr/bin/chromium}" ] || missing="$missing chromium"
if [ -n "$missing" ]; then
  echo "browser tests: missing:$missing; run scripts/setup.sh, which installs them" >&2
  exit 1
fi
cd "$here"
if [ -n "${MBOXFILTER_SCREENSHOTS:-}" ]; then
  exec node serve_test.mjs "$tool" --screenshots "$MBOXFILTER_SCREENSHOTS"
fi
exec node serve_test.mjs "$tool"
