#!/usr/bin/env bash
# Builds the project's own code with a sanitizer into build-<sanitizer>/ and runs the unit-test programs whose
# names match the pattern (all of them by default). A sanitizer's report fails the run.
#   bash scripts/sanitize.sh address 'tolvane_(catalog|scan)'
#   bash scripts/sanitize.sh thread desktop
set -euo pipefail
REPO_DIR=$(cd "$(dirname "$0")/.." && pwd)
sanitizer=${1:?usage: sanitize.sh address|thread [ctest name pattern]}
pattern=${2:-.}
BUILD_DIR=${TOLVANE_SANITIZER_BUILD_DIR:-$REPO_DIR/build-$sanitizer}

bash "$REPO_DIR/scripts/setup.sh"
cmake -S "$REPO_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZER="$sanitizer" >/dev/null
# Only the test programs the pattern names need building.
targets=$(ninja -C "$BUILD_DIR" -t targets all | sed -n 's/^\([A-Za-z0-9_]*_tests\): .*/\1/p' | grep -E "$pattern" || true)
ninja -C "$BUILD_DIR" ${targets:-all}

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}
suppressions=$REPO_DIR/desktop/tests/support/tsan.supp
[ -f "$suppressions" ] && TSAN_OPTIONS="$TSAN_OPTIONS suppressions=$suppressions"
cd "$BUILD_DIR" && ctest --output-on-failure --timeout 900 -L "$pattern"
