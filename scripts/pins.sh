# What set-up fetches, each at its pinned version and checksum, and the Debian packages it installs by name. Sourced
# by scripts/setup.sh, which installs them, and by scripts/check_pins.py, which asks each registry that they are
# still served. The Python packages are pinned in scripts/requirements.txt, the npm packages in package-lock.json.
DUCKDB_VERSION=v1.5.5
DUCKDB_NPM_PACKAGE=@duckdb/node-bindings-linux-x64@1.5.5-r.5
DUCKDB_NPM_INTEGRITY=sha512-kCyq6BXhn6QXfwF8yVdVKriSSHP+rfVWcJ56cG8qZzlOZpxyvT5WGm6jMshxg4ditLlOsHsIN/D47RYrcjXuHQ==
DUCKDB_CRATE=libduckdb-sys
DUCKDB_CRATE_VERSION=1.10505.0
DUCKDB_CRATE_SHA256=6cb514dab5e271e849235c1cb98bd65a2ae107fbd619a6740219319c54a71d95
HTTPFS_WHEEL=duckdb-extension-httpfs==1.5.5
HTTPFS_WHEEL_SHA256=84913dbe172ccb54368de2c4a020c38ca8b0e76f99df548f7fac37934cc7826f

DEBIAN_PACKAGES=(
	build-essential cmake ninja-build ccache pkg-config python3 python3-venv openssl ca-certificates
	libcurl4-openssl-dev libssl-dev zlib1g-dev nlohmann-json3-dev libgtest-dev libgmock-dev
	libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libbrotli-dev xvfb xauth dbus dbus-x11 x11-utils
	metacity xdotool
	libglib2.0-bin chromium-headless-shell minisign clang-format git
)
# Tools that a machine may already have from elsewhere (another Node.js, a Rust toolchain): Debian's package is
# installed only when the command is missing. The plain `cargo` package of bookworm predates the registry's sparse
# index; `cargo-web` is Debian's current Rust toolchain for bookworm.
DEBIAN_COMMANDS=(node:nodejs npm:npm cargo:cargo-web)
