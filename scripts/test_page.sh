#!/usr/bin/env bash
# Runs the web page's tests: Node's test runner driving Debian's Chromium headless shell
# through playwright-core, installed from the lock file by scripts/node_packages.sh. Extra
# arguments name test files to run instead of all of them. Screenshots go to
# $TOLVANE_PAGE_ARTIFACTS (default build/page-artifacts).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/node_packages.sh

if ! command -v chromium-headless-shell >/dev/null 2>&1; then
  echo "test_page: Debian's chromium-headless-shell is missing; install it with: apt-get install -y chromium-headless-shell" >&2
  exit 1
fi

if [[ $# -gt 0 ]]; then
  tests=("$@")
else
  tests=(desktop/ui/tests/*.test.js)
fi

# Each file starts a browser of its own, which computes: one file for every two cores, at least two at a time.
jobs=$(( $(nproc) / 2 ))
exec node --test --test-concurrency="${TOLVANE_PAGE_TEST_JOBS:-$(( jobs > 2 ? jobs : 2 ))}" "${tests[@]}"
