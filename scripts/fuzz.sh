#!/usr/bin/env bash
# Fuzzes every parser of outside input for a short fixed time:
#
#   scripts/fuzz.sh [seconds-per-target]      (default 5 seconds for each target)
#
# Installs clang from Debian when it is missing, builds only the fuzz targets (clang, libFuzzer, address and
# undefined-behaviour sanitizers) into build-fuzz/ or $TOLVANE_FUZZ_BUILD_DIR, and runs each target on the seeds it
# writes itself, the inputs it kept from earlier runs and the reproducers committed beside its source in
# corpus/<target>/. A target that fails leaves its input in <build dir>/findings/ and its output in
# <build dir>/fuzz-logs/; the script goes on with the others and fails at the end.
set -euo pipefail
REPO_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${TOLVANE_FUZZ_BUILD_DIR:-$REPO_DIR/build-fuzz}
SECONDS_PER_TARGET=${1:-5}
CLANG_PACKAGES=(clang libclang-rt-14-dev)

log() { printf '[fuzz] %s\n' "$*" >&2; }

bash "$REPO_DIR/scripts/setup.sh"
# clang and its sanitizer runtimes from Debian, unless both are there already.
installed=$(dpkg-query -W -f='${Status}\n' "${CLANG_PACKAGES[@]}" 2>/dev/null | grep -c 'install ok installed' || true)
if [ "$installed" -ne ${#CLANG_PACKAGES[@]} ]; then
	log "installing Debian packages: ${CLANG_PACKAGES[*]}"
	sudo=()
	[ "$(id -u)" -eq 0 ] || sudo=(sudo)
	"${sudo[@]}" apt-get update -qq
	DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${CLANG_PACKAGES[@]}" >/dev/null
fi
# A warning does not fail this build (TOLVANE_WERROR off): clang warns of other things than the compiler of
# the deliverables, whose build (scripts/build.sh) is the one kept free of warnings; a fuzz run looks for faults.
cmake -S "$REPO_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
	-DCMAKE_CXX_COMPILER=clang++ -DTOLVANE_FUZZ=ON -DTOLVANE_WERROR=OFF >/dev/null
ninja -C "$BUILD_DIR" -j"${TOLVANE_FUZZ_JOBS:-3}" tolvane_fuzz_targets

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
mkdir -p "$BUILD_DIR/findings" "$BUILD_DIR/fuzz-logs"
failed=()
for source_dir in extension/tests/fuzz desktop/tests/fuzz; do
	# The desktop's compiled redaction patterns live as long as the process, and GLib's frames are too shallow for a
	# suppression to name them: its targets look for leaks after each input, not again at exit.
	lsan_options=${LSAN_OPTIONS:-}
	if [ "$source_dir" = desktop/tests/fuzz ]; then
		lsan_options="leak_check_at_exit=0${lsan_options:+:$lsan_options}"
	fi
	for target in "$BUILD_DIR/$source_dir"/*_fuzz; do
		name=$(basename "$target")
		seeds="$BUILD_DIR/fuzz-corpus/$name/seeds"
		kept="$BUILD_DIR/fuzz-corpus/$name/kept"
		committed="$REPO_DIR/$source_dir/corpus/$name"
		mkdir -p "$seeds" "$kept"
		TOLVANE_FUZZ_WRITE_SEEDS="$seeds" "$target"
		corpora=("$kept" "$seeds")
		[ -d "$committed" ] && corpora+=("$committed")
		if LSAN_OPTIONS="$lsan_options" "$target" -max_total_time="$SECONDS_PER_TARGET" -max_len=65536 -timeout=20 -print_final_stats=1 \
			-artifact_prefix="$BUILD_DIR/findings/$name-" "${corpora[@]}" >"$BUILD_DIR/fuzz-logs/$name.log" 2>&1; then
			log "$name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$BUILD_DIR/fuzz-logs/$name.log" | grep -o '[0-9]*$') runs, nothing found"
		else
			log "$name: FAILED, see $BUILD_DIR/fuzz-logs/$name.log"
			failed+=("$name")
		fi
	done
done
if [ ${#failed[@]} -gt 0 ]; then
	log "failed: ${failed[*]}"
	exit 1
fi
