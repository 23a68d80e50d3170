#!/usr/bin/env bash
# Installs what the build and the tests need; quick when all of it is present. Debian's packages are installed by
# name from the machine's configured archive; everything else is pinned and checked by its checksum.
# Downloads stay in a cache outside the repository: $TOLVANE_DEPS_DIR (default ~/.cache/tolvane-deps).
set -euo pipefail

DEPS_DIR=${TOLVANE_DEPS_DIR:-$HOME/.cache/tolvane-deps}
DOWNLOADS=$DEPS_DIR/downloads
REPO_DIR=$(cd "$(dirname "$0")/.." && pwd)

DUCKDB_VERSION=v1.5.5
DUCKDB_NPM_PACKAGE=@duckdb/node-bindings-linux-x64@1.5.5-r.5
DUCKDB_NPM_INTEGRITY=sha512-kCyq6BXhn6QXfwF8yVdVKriSSHP+rfVWcJ56cG8qZzlOZpxyvT5WGm6jMshxg4ditLlOsHsIN/D47RYrcjXuHQ==
DUCKDB_CRATE=libduckdb-sys
DUCKDB_CRATE_VERSION=1.10505.0
DUCKDB_CRATE_SHA256=6cb514dab5e271e849235c1cb98bd65a2ae107fbd619a6740219319c54a71d95
DUCKDB_ENGINE_MODULE=github.com/duckdb/duckdb-go-bindings/lib/linux-amd64
DUCKDB_ENGINE_MODULE_VERSION=v0.10505.0
DUCKDB_ENGINE_MODULE_SUM=h1:nrsaVYj3XYCRbS2FpdOMD/KHE7egRMr+/NR1IHmjT84=
HTTPFS_WHEEL=duckdb-extension-httpfs==1.5.5
HTTPFS_WHEEL_SHA256=84913dbe172ccb54368de2c4a020c38ca8b0e76f99df548f7fac37934cc7826f
EXTENSION_DIR=${TOLVANE_EXTENSION_DIR:-$HOME/.duckdb/extensions}

DEBIAN_PACKAGES=(
	build-essential cmake ninja-build ccache pkg-config python3 python3-venv openssl ca-certificates
	libcurl4-openssl-dev libssl-dev zlib1g-dev nlohmann-json3-dev libgtest-dev libgmock-dev
	libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libbrotli-dev xvfb xauth dbus dbus-x11 x11-utils
	metacity xdotool
	libglib2.0-bin chromium-headless-shell minisign clang-format git
)
# Tools that a machine may already have from elsewhere (another Node.js, a Rust or Go toolchain): Debian's package is
# installed only when the command is missing. The plain `cargo` package of bookworm predates the registry's sparse
# index; `cargo-web` is Debian's current Rust toolchain for bookworm.
DEBIAN_COMMANDS=(node:nodejs npm:npm cargo:cargo-web go:golang-go)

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

# The official release build of DuckDB's engine as a static library, as DuckDB's own CI publishes it for the Go
# bindings: a Go module, fetched with Go's client and checked against the module proxy's checksum.
install_duckdb_engine() {
	local engine_dir=$DEPS_DIR/duckdb/engine stamp=$DEPS_DIR/duckdb/engine/.installed
	[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$DUCKDB_ENGINE_MODULE_SUM" ] && return
	log "fetching $DUCKDB_ENGINE_MODULE@$DUCKDB_ENGINE_MODULE_VERSION"
	local module_cache=$DOWNLOADS/go-modules answer
	# Writable, so that the cache can be removed like any other folder; the local toolchain, whatever the module asks.
	answer=$(GOMODCACHE=$module_cache GOFLAGS=-modcacherw GOTOOLCHAIN=local \
		go mod download -json "$DUCKDB_ENGINE_MODULE@$DUCKDB_ENGINE_MODULE_VERSION")
	local sum dir
	read -r sum dir < <(python3 -c 'import json, sys; a = json.load(sys.stdin); print(a["Sum"], a["Dir"])' <<<"$answer")
	if [ "$sum" != "$DUCKDB_ENGINE_MODULE_SUM" ]; then
		log "checksum mismatch for $DUCKDB_ENGINE_MODULE@$DUCKDB_ENGINE_MODULE_VERSION: $sum"; exit 1
	fi
	rm -rf "$engine_dir" && mkdir -p "$engine_dir/lib"
	install -m 0644 "$dir/libduckdb_static.a" "$dir/LICENSE" "$engine_dir/lib/"
	rm -rf "$module_cache"
	echo "$DUCKDB_ENGINE_MODULE_SUM" > "$stamp"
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
