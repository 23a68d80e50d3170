#!/usr/bin/env bash
# Every test: set-up and build, then the unit tests (ctest), the end-to-end tests (pytest), the page's tests
# (Node's test runner in headless Chromium), and the catalog and scan unit tests again under AddressSanitizer.
set -euo pipefail
REPO_DIR=$(cd "$(dirname "$0")/.." && pwd)
export TOLVANE_BUILD_DIR=${TOLVANE_BUILD_DIR:-$REPO_DIR/build}
PYTHON=${TOLVANE_DEPS_DIR:-$HOME/.cache/tolvane-deps}/venv/bin/python

bash "$REPO_DIR/scripts/build.sh"

status=0
# Most unit tests wait on child processes and local servers more than they compute.
(cd "$TOLVANE_BUILD_DIR" && ctest --output-on-failure --timeout 300 -j "$(( $(nproc) * 2 ))") || status=1
# Each worker runs its own simulator and hosts, and the tests mostly wait on them; the tests of one file stay in
# one worker, since some share a window's artifacts.
(cd "$REPO_DIR" && "$PYTHON" -m pytest -p no:cacheprovider -n "$(( $(nproc) * 2 ))" --dist loadfile \
  extension/tests/e2e) || status=1
# Every window test runs a web view of its own, which computes rather than waits: one worker per core.
(cd "$REPO_DIR" && "$PYTHON" -m pytest -p no:cacheprovider -n "$(nproc)" --dist loadfile desktop/tests/e2e) || status=1
bash "$REPO_DIR/scripts/test_page.sh" || status=1
bash "$REPO_DIR/scripts/sanitize.sh" address 'tolvane_(catalog|scan)' || status=1
exit $status
