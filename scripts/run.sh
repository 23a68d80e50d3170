#!/usr/bin/env bash
# The main job: set-up and build, start the local service simulator, and open the official DuckDB shell with
# the extension loaded. At a terminal it is an interactive shell; otherwise it runs a short sample script (or the
# SQL given on standard input).
set -euo pipefail
REPO_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${TOLVANE_BUILD_DIR:-$REPO_DIR/build}
PYTHON=${TOLVANE_DEPS_DIR:-$HOME/.cache/tolvane-deps}/venv/bin/python

bash "$REPO_DIR/scripts/build.sh" >&2

# The simulator, loaded with a sample catalog, stops when this script's end closes its standard input.
coproc SIMULATOR {
	exec "$PYTHON" "$REPO_DIR/extension/tests/simulator/tolvane_service_sim.py" --load "$REPO_DIR/scripts/sample_catalog.json"
}
read -r simulator_info <&"${SIMULATOR[0]}"
field() { "$PYTHON" -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$simulator_info" "$1"; }
endpoint=$(field endpoint)
ca_file=$(field ca_file)
echo "[run] service simulator at $endpoint, its catalog attached as lake" >&2

shell=$("$PYTHON" -c 'import duckdb_cli, pathlib; print(pathlib.Path(duckdb_cli.__file__).with_name("duckdb"))')
SHELL_COMMAND=("$shell" -unsigned
	-cmd "LOAD '$BUILD_DIR/extension/tolvane.duckdb_extension'"
	-cmd "CREATE SECRET sample (TYPE tolvane, ENDPOINT '$endpoint', TOKEN 'sim-token', CA_BUNDLE '$ca_file')"
	-cmd "ATTACH 'tolvane:sample' AS lake (TYPE tolvane)"
	-cmd "SET ca_cert_file = '$ca_file'")
SAMPLE="SELECT tolvane_version() AS version;
SELECT database, schema, name, column_names FROM (SHOW ALL TABLES) WHERE database = 'lake';
SELECT zone, count(*) AS trips, sum(fare) AS fares FROM lake.main.trips WHERE day >= DATE '2026-12-01' GROUP BY zone ORDER BY zone LIMIT 5;
SELECT * FROM lake.main.fares_by_zone ORDER BY trips DESC LIMIT 3;"

if [ -t 0 ]; then
	"${SHELL_COMMAND[@]}"
else
	input=$(cat)
	"${SHELL_COMMAND[@]}" -c "${input:-$SAMPLE}"
fi
