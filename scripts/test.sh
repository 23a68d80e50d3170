#!/usr/bin/env bash
# Every test: the layering of both deliverables, set-up, the map of docs/architecture.md, the C++ layout and the
# linters, the build, then the unit tests (ctest), the end-to-end tests (pytest), the page's tests (Node's test runner
# in headless Chromium), and the catalog and scan unit tests again under AddressSanitizer.
# Each phase prints the time it took, so that a slow one shows.
set -euo pipefail
REPO_DIR=$(cd "$(dirname "$0")/.." && pwd)
export TOLVANE_BUILD_DIR=${TOLVANE_BUILD_DIR:-$REPO_DIR/build}
PYTHON=${TOLVANE_DEPS_DIR:-$HOME/.cache/tolvane-deps}/venv/bin/python
cd "$REPO_DIR"

phase() {
	local name=$1 started=$SECONDS status=0
	shift
	"$@" || status=$?
	echo "[time] $name: $(( SECONDS - started )) s$([ $status -eq 0 ] || echo ", failed with status $status")"
	return $status
}

# It reads only the sources, so a layering fault shows before anything is installed or built.
phase layers bash "$REPO_DIR/scripts/check_layers.sh"
phase set-up bash "$REPO_DIR/scripts/setup.sh"
# What a new machine would meet, though this one's caches hold every download: seconds, no package downloaded.
phase pins "$PYTHON" "$REPO_DIR/scripts/check_pins.py"
# After set-up, which installs git (for the map's list of files) and clang-format.
phase map python3 "$REPO_DIR/scripts/check_map.py"
phase layout bash "$REPO_DIR/scripts/check_format.sh"
# After set-up too, which installs ruff; a few seconds.
phase lint bash "$REPO_DIR/scripts/lint.sh"
phase build bash "$REPO_DIR/scripts/build.sh"

status=0
# Most unit tests wait on child processes and local servers more than they compute, each group of them (a process)
# longer than a case alone would.
phase "unit tests" ctest --test-dir "$TOLVANE_BUILD_DIR" --output-on-failure --timeout 300 -j "$(( $(nproc) * 4 ))" \
	|| status=1
# Each worker runs its own simulator and hosts, and the tests mostly wait on them; the tests of one file stay in
# one worker, since some share a window's artifacts.
phase "end-to-end tests" "$PYTHON" -m pytest -p no:cacheprovider -n "$(( $(nproc) * 2 ))" --dist loadfile \
	extension/tests/e2e || status=1
# Every window test runs a web view of its own, which computes; but the longest files wait out the page's own timers
# (an app's load grace, the sign-in watch's looks), so one worker more than the cores fills those waits.
phase "window tests" "$PYTHON" -m pytest -p no:cacheprovider -n "$(( $(nproc) + 1 ))" --dist loadfile \
	desktop/tests/e2e || status=1
phase "page tests" bash "$REPO_DIR/scripts/test_page.sh" || status=1
# Only the folders these tests test are instrumented; the rest of the extension is the release build's.
phase "address sanitizer" bash "$REPO_DIR/scripts/sanitize.sh" address 'tolvane_(catalog|scan)' 'catalog|scan' \
	|| status=1
exit $status
