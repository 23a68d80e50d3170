#!/usr/bin/env bash
# Builds the project's own code with a sanitizer into build-<sanitizer>/ and runs the unit-test programs whose
# names match the pattern (all of them by default). A sanitizer's report fails the run. A third argument, a
# regular expression of the extension's folders, instruments only those (with the test programs' own code) and
# links the rest of the extension uninstrumented from the release build in $TOLVANE_BUILD_DIR (default build/),
# built first where needed: the tests then check the folders they test without the whole extension compiled twice.
# --build-only builds the programs without running them.
#   bash scripts/sanitize.sh address 'tolvane_(catalog|scan)' 'catalog|scan'
#   bash scripts/sanitize.sh thread desktop
set -euo pipefail
REPO_DIR=$(cd "$(dirname "$0")/.." && pwd)
build_only=0
[ "${1:-}" = --build-only ] && { build_only=1; shift; }
sanitizer=${1:?usage: sanitize.sh [--build-only] address|thread [ctest name pattern [extension folders to instrument]]}
pattern=${2:-.}
folders=${3:-}
BUILD_DIR=${TOLVANE_SANITIZER_BUILD_DIR:-$REPO_DIR/build-$sanitizer}

bash "$REPO_DIR/scripts/setup.sh"
options=(-DTOLVANE_SANITIZED_FOLDERS="$folders" -DTOLVANE_UNINSTRUMENTED_ARCHIVE=)
if [ -n "$folders" ]; then
	release_dir=${TOLVANE_BUILD_DIR:-$REPO_DIR/build}
	if [ ! -f "$release_dir/build.ninja" ]; then
		cmake -S "$REPO_DIR" -B "$release_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_WERROR=ON >/dev/null
	fi
	ninja -C "$release_dir" tolvane_objects_archive >/dev/null
	options[1]=-DTOLVANE_UNINSTRUMENTED_ARCHIVE="$release_dir/extension/libtolvane_objects_archive.a"
fi
# A warning does not fail the instrumented build (TOLVANE_WERROR off): the sanitizers' code changes what the
# compiler's flow analyses see; the release build above and scripts/build.sh are the ones kept free of warnings.
cmake -S "$REPO_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_SANITIZER="$sanitizer" \
	-DTOLVANE_WERROR=OFF "${options[@]}" >/dev/null
# Only the test programs the pattern names need building.
targets=$(ninja -C "$BUILD_DIR" -t targets all | sed -n 's/^\([A-Za-z0-9_]*_tests\): .*/\1/p' | grep -E "$pattern" || true)
ninja -C "$BUILD_DIR" ${targets:-all}
[ $build_only -eq 0 ] || exit 0

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1}
suppressions=$REPO_DIR/desktop/tests/support/tsan.supp
[ -f "$suppressions" ] && TSAN_OPTIONS="$TSAN_OPTIONS suppressions=$suppressions"
# One test a core: instrumented, they compute more than the release build's, which the unit phase runs two a core.
cd "$BUILD_DIR" && ctest --output-on-failure --timeout 900 -j "$(nproc)" -L "$pattern"
