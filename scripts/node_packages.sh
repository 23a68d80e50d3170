#!/usr/bin/env bash
# Installs the checkout's npm packages (the page's bundler, icons, test harness and linter) from the lock file when
# node_modules is missing or older than the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."
installed=node_modules/.package-lock.json
if [[ ! -f "$installed" || package-lock.json -nt "$installed" || package.json -nt "$installed" ]]; then
  npm ci --no-audit --no-fund
fi
