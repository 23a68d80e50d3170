#!/usr/bin/env bash
# Runs the seeded differential end-to-end test over many seeds (CI runs a fixed few): random typed tables and
# statements, each run on a local DuckDB table, on the service catalog with local scans and routed. Arguments: how
# many seeds (default 200) and the first (default 1). A difference fails and names its seed and statement; errors
# where DuckDB answers are listed per seed. Build first (scripts/build.sh).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
PYTHON=${TOLVANE_DEPS_DIR:-$HOME/.cache/tolvane-deps}/venv/bin/python

count=${1:-200}
first=${2:-1}
jobs=$(( $(nproc) / 2 ))
TOLVANE_DIFFERENTIAL_SEEDS="$first:$count" exec "$PYTHON" -m pytest -p no:cacheprovider -rA -n "$(( jobs > 1 ? jobs : 1 ))" \
  extension/tests/e2e/test_differential.py
