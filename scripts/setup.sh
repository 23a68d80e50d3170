#!/usr/bin/env bash
# Installs what the build and the tests need; quick when all of it is present. Debian's packages are installed by
# name from the machine's configured archive; everything else is pinned and checked by its checksum.
# Downloads stay in a cache outside the repository: $TOLVANE_DEPS_DIR (default ~/.cache/tolvane-deps).
set -euo pipefail

DEPS_DIR=${TOLVANE_DEPS_DIR:-$HOME/.cache/tolvane-deps}
DOWNLOADS=$DEPS_DIR/downloads
REPO_DIR=$(cd "$(dirname "$0")/.." && pwd)

# shellcheck source=scripts/pins.sh
source "$REPO_DIR/scripts/pins.sh"
EXTENSION_DIR=${TOLVANE_EXTENSION_DIR:-$HOME/.duckdb/extensions}

log() { printf '[setup] %s\n' "$*" >&2; }

install_debian_packages() {
	local missing=()
	for package in "${DEBIAN_PACKAGES[@]}"; do
		dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
	done
	for entry in "${DEBIAN_COMMANDS[@]}"; do
		command -v "${entry%%:*}" >/dev/null || missing+=("${entry#*:}")
	done
	[ ${#missing[@]} -eq 0 ] && return
	log "installing Debian packages: ${missing[*]}"
	local sudo=()
	[ "$(id -u)" -eq 0 ] || sudo=(sudo)
	"${sudo[@]}" apt-get update -qq
	DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The official libduckdb.so of v1.5.5, as the npm package ships it.
install_duckdb_library() {
	local lib_dir=$DEPS_DIR/duckdb/lib stamp=$DEPS_DIR/duckdb/lib/.installed
	[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$DUCKDB_NPM_INTEGRITY" ] && return
	log "fetching $DUCKDB_NPM_PACKAGE"
	mkdir -p "$DOWNLOADS" "$lib_dir"
	local tarball
	tarball=$(cd "$DOWNLOADS" && npm pack --silent "$DUCKDB_NPM_PACKAGE" | tail -n 1)
	local integrity
	integrity="sha512-$(openssl dgst -sha512 -binary "$DOWNLOADS/$tarball" | base64 -w0)"
	if [ "$integrity" != "$DUCKDB_NPM_INTEGRITY" ]; then
		log "checksum mismatch for $tarball"; rm -f "$DOWNLOADS/$tarball"; exit 1
	fi
	tar -xzf "$DOWNLOADS/$tarball" -C "$lib_dir" --strip-components=1 package/libduckdb.so
	echo "$DUCKDB_NPM_INTEGRITY" > "$stamp"
}

# DuckDB's own sources of v1.5.5 (for the headers), from the Rust crate that bundles them.
install_duckdb_headers() {
	local src_dir=$DEPS_DIR/duckdb/src stamp=$DEPS_DIR/duckdb/src/.installed
	[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$DUCKDB_CRATE_SHA256" ] && return
	log "fetching $DUCKDB_CRATE $DUCKDB_CRATE_VERSION"
	local fetch_dir=$DOWNLOADS/crate-fetch
	mkdir -p "$fetch_dir/src"
	cat > "$fetch_dir/Cargo.toml" <<TOML
[package]
name = "tolvane-fetch-duckdb-sources"
version = "0.0.0"
edition = "2021"
[dependencies]
$DUCKDB_CRATE = { version = "=$DUCKDB_CRATE_VERSION", default-features = false }
TOML
	echo 'fn main() {}' > "$fetch_dir/src/main.rs"
	(cd "$fetch_dir" && cargo fetch --quiet)
	local crate
	crate=$(find "${CARGO_HOME:-$HOME/.cargo}/registry/cache" -name "$DUCKDB_CRATE-$DUCKDB_CRATE_VERSION.crate" | head -n 1)
	if [ -z "$crate" ] || [ "$(sha256sum "$crate" | cut -d' ' -f1)" != "$DUCKDB_CRATE_SHA256" ]; then
		log "checksum mismatch or missing crate: $crate"; exit 1
	fi
	rm -rf "$src_dir" && mkdir -p "$src_dir"
	tar -xzf "$crate" -O "$DUCKDB_CRATE-$DUCKDB_CRATE_VERSION/duckdb.tar.gz" | tar -xz -C "$src_dir" --strip-components=1
	echo "$DUCKDB_CRATE_SHA256" > "$stamp"
}

# DuckDB's engine compiled from those sources into a static library that the extension carries, as the official
# extensions do; built once per source checksum and build description, through the compiler cache.
install_duckdb_engine() {
	local engine_dir=$DEPS_DIR/duckdb/engine stamp=$DEPS_DIR/duckdb/engine/.installed
	local description=$REPO_DIR/cmake/duckdb_engine/CMakeLists.txt
	local wanted
	wanted="$DUCKDB_CRATE_SHA256 $(sha256sum "$description" | cut -d' ' -f1)"
	[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ] && return
	log "compiling DuckDB's engine into a static library (once per source version; minutes)"
	local build_dir=$DEPS_DIR/duckdb/engine-build
	rm -rf "$build_dir" "$engine_dir"
	cmake -S "$(dirname "$description")" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE= \
		-DDUCKDB_SOURCE_DIR="$DEPS_DIR/duckdb/src" -DCMAKE_INSTALL_PREFIX="$engine_dir" >/dev/null
	# The processor time beside the wall clock: on a shared or small machine the wall clock alone misleads.
	local TIMEFORMAT="[time] engine library: %0R s (%0U s user, %0S s system processor time)"
	time ninja -C "$build_dir" install >/dev/null
	rm -rf "$build_dir"
	echo "$wanted" > "$stamp"
}

# The official httpfs binary, put where the host looks for installed extensions.
install_httpfs() {
	local target_dir=$EXTENSION_DIR/$DUCKDB_VERSION/linux_amd64
	local stamp=$target_dir/.httpfs-installed
	[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$HTTPFS_WHEEL_SHA256" ] && [ -f "$target_dir/httpfs.duckdb_extension" ] && return
	log "fetching $HTTPFS_WHEEL"
	local wheel_dir=$DOWNLOADS/httpfs
	mkdir -p "$wheel_dir" "$target_dir"
	"$DEPS_DIR/venv/bin/python" -m pip download --quiet --disable-pip-version-check --no-deps --only-binary :all: \
		-d "$wheel_dir" "$HTTPFS_WHEEL"
	local wheel
	wheel=$(find "$wheel_dir" -name 'duckdb_extension_httpfs-*.whl' | head -n 1)
	if [ "$(sha256sum "$wheel" | cut -d' ' -f1)" != "$HTTPFS_WHEEL_SHA256" ]; then
		log "checksum mismatch for $wheel"; rm -f "$wheel"; exit 1
	fi
	python3 - "$wheel" "$target_dir" <<'PY'
import sys, zipfile, pathlib
wheel, target = sys.argv[1], pathlib.Path(sys.argv[2])
with zipfile.ZipFile(wheel) as archive:
    member = next(n for n in archive.namelist() if n.endswith('/httpfs.duckdb_extension'))
    (target / 'httpfs.duckdb_extension').write_bytes(archive.read(member))
PY
	echo "$HTTPFS_WHEEL_SHA256" > "$stamp"
}

# The simulator and the end-to-end tests run in a virtual environment of their own, which also holds the official
# DuckDB shell and Python package that the tests load the extension into.
install_python_packages() {
	local venv=$DEPS_DIR/venv requirements=$REPO_DIR/scripts/requirements.txt
	local stamp=$venv/.requirements
	[ -f "$stamp" ] && cmp -s "$stamp" "$requirements" && return
	log "installing Python packages"
	python3 -m venv "$venv"
	"$venv/bin/python" -m pip install --quiet --disable-pip-version-check --require-hashes --no-deps -r "$requirements"
	cp "$requirements" "$stamp"
}

install_debian_packages
install_duckdb_library
install_duckdb_headers
install_duckdb_engine
install_python_packages
install_httpfs
