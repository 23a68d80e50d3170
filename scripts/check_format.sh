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

# One clang-format for all the files (xargs splits only past the argument limit): a start per file would cost more
# than the checks. Each file it finds unformatted it names at the start of its first complaint.
unformatted=()
if [[ ${#files[@]} -gt 0 ]]; then
	report=$(printf '%s\0' "${files[@]}" | xargs -0 clang-format --dry-run --Werror --ferror-limit=1 2>&1 >/dev/null) \
		&& checked=0 || checked=$?
	mapfile -t unformatted < <(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$report" \
		| sort -u)
	if [[ $checked -ne 0 && ${#unformatted[@]} -eq 0 ]]; then
		printf '%s\n' "$report" >&2
		echo "check_format: clang-format failed (exit status $checked)" >&2
		exit 2
	fi
fi

if [[ ${#unformatted[@]} -gt 0 ]]; then
	printf 'check_format: not laid out as .clang-format says: %s\n' "${unformatted[@]}" >&2
	echo "check_format: ${#unformatted[@]} of ${#files[@]} files; clang-format -i <file> lays one out" >&2
	exit 1
fi
echo "check_format: ${#files[@]} files laid out as .clang-format says"
