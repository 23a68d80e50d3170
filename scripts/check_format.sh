#!/usr/bin/env bash
# Fails when a C++ file of the project is not laid out as .clang-format says, naming each such file. With no
# argument it checks every tracked C++ file; `--since REV` checks only those changed since REV (for a pull request:
# the merge base), and file arguments check those files.
set -euo pipefail
cd "$(dirname "$0")/.."

CPP_FILES=('*.cpp' '*.hpp' '*.h')

if ! command -v clang-format >/dev/null; then
	echo "check_format: clang-format is missing; scripts/setup.sh installs it" >&2
	exit 2
fi

files=()
if [[ $# -eq 0 ]]; then
	mapfile -t files < <(git ls-files -- "${CPP_FILES[@]}")
elif [[ $1 == --since ]]; then
	mapfile -t files < <(git diff --name-only --diff-filter=d "${2:?--since needs a revision}" -- "${CPP_FILES[@]}")
else
	files=("$@")
fi

unformatted=()
for file in "${files[@]}"; do
	clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done

if [[ ${#unformatted[@]} -gt 0 ]]; then
	printf 'check_format: not laid out as .clang-format says: %s\n' "${unformatted[@]}" >&2
	echo "check_format: ${#unformatted[@]} of ${#files[@]} files; clang-format -i <file> lays one out" >&2
	exit 1
fi
echo "check_format: ${#files[@]} files laid out as .clang-format says"
