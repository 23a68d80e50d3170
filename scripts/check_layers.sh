#!/usr/bin/env bash
# Fails when a source file of the extension includes a header of a layer above its own. The layers, lowest first,
# are the folders below; a layer includes only its own headers and those of the layers before it. Tests, the
# entry point (which registers every layer) and the fuzz targets stand above them all and are not checked.
set -euo pipefail
cd "$(dirname "$0")/../extension"

LAYERS=(client scan catalog routing cache)

rank_of() {
	local i
	for i in "${!LAYERS[@]}"; do
		if [[ ${LAYERS[$i]} == "$1" ]]; then
			echo "$i"
			return
		fi
	done
	echo -1
}

upward=0
while IFS=: read -r file line text; do
	own=${file%%/*}
	included=${text#*\"}
	included=${included%%\"*}
	target=${included%%/*}
	target_rank=$(rank_of "$target")
	if (( target_rank > $(rank_of "$own") )); then
		echo "extension/$file:$line: the $own layer includes $included, of the $target layer above it"
		upward=$(( upward + 1 ))
	fi
done < <(grep -rn --include='*.cpp' --include='*.hpp' '^#include "' "${LAYERS[@]}" | grep -v '/tests/')

if (( upward > 0 )); then
	echo "check_layers: $upward includes go up the layers (${LAYERS[*]}, lowest first)" >&2
	exit 1
fi
echo "check_layers: every include goes down the layers (${LAYERS[*]}, lowest first)"
