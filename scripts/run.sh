#!/usr/bin/env bash
# The main job: set-up and build, start the local service simulator, and open the DuckDB host with the
# extension loaded. At a terminal it is an interactive shell; otherwise it runs a short sample script (or the
# SQL given on standard input).
set -euo pipefail
REPO_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${TOLVANE_BUILD_DIR:-$REPO_DIR/build}
PYTHON=${TOLVANE_DEPS_DIR:-$HOME/.cache/tolvane-deps}/venv/bin/python

bash "$REPO_DIR/scripts/build.sh" >&2

# The simulator stops when this script's end closes its standard input.
coproc SIMULATOR { exec "$PYTHON" "$REPO_DIR/extension/tests/simulator/tolvane_service_sim.py"; }
read -r simulator_info <&"${SIMULATOR[0]}"
endpoint=$("$PYTHON" -c 'import json,sys; print(json.loads(sys.argv[1])["endpoint"])' "$simulator_info")
echo "[run] service simulator at $endpoint" >&2

HOST=("$BUILD_DIR/host/tolvane-duckdb" -unsigned -cmd "LOAD '$BUILD_DIR/extension/tolvane.duckdb_extension'")
SAMPLE="SELECT tolvane_version() AS version, tolvane_openssl_version() AS openssl, tolvane_default_ca_bundle() AS ca_bundle;
SELECT name, value FROM duckdb_settings() WHERE name LIKE 'tolvane_%' ORDER BY name;"

if [ -t 0 ]; then
	"${HOST[@]}"
else
	input=$(cat)
	"${HOST[@]}" -c "${input:-$SAMPLE}"
fi
