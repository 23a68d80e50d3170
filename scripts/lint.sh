#!/usr/bin/env bash
# The linters of the repository's Python (ruff, ruff.toml) and of the page's JavaScript with its tests and tools
# (eslint, eslint.config.js), both pinned; fails on any finding. Needs the set-up's virtual environment.
set -euo pipefail
REPO_DIR=$(cd "$(dirname "$0")/.." && pwd)
VENV=${TOLVANE_DEPS_DIR:-$HOME/.cache/tolvane-deps}/venv
cd "$REPO_DIR"

bash scripts/node_packages.sh
status=0
"$VENV/bin/ruff" check --no-cache --quiet . || status=1
node_modules/.bin/eslint --max-warnings 0 . || status=1
exit $status
