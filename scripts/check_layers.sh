#!/usr/bin/env bash
# Fails when a source file of the extension or of the desktop program includes a header of a layer above its own.
# The layers, lowest first, are the folders below; a layer includes only its own headers and those of the layers
# before it. Inside an extension layer with folders of its own, the folders are ordered the same way. In the
# extension, tests, the entry point (which brings every layer together) and the fuzz targets stand above them all
# and are not checked; in the desktop program, its tests and `main.cpp`; in the
# desktop's page (desktop/ui), its tests, its tools and `main.js`, which imports every layer to wire them.
set -euo pipefail
cd "$(dirname "$0")/../extension"

LAYERS=(client scan catalog routing storage cache)
declare -A FOLDERS=([client]="common json secrets http threads rest history" [routing]="sql ndjson remote history")

declare -A LAYER_RANK FOLDER_RANK
for i in "${!LAYERS[@]}"; do
	LAYER_RANK[${LAYERS[$i]}]=$i
done
order="${LAYERS[*]}"
for layer in "${!FOLDERS[@]}"; do
	read -r -a folders <<< "${FOLDERS[$layer]}"
	for i in "${!folders[@]}"; do
		FOLDER_RANK[$layer/${folders[$i]}]=$i
	done
	# A file directly in the layer stands above its folders.
	FOLDER_RANK[$layer/]=${#folders[@]}
	order+="; in $layer: ${FOLDERS[$layer]}"
done

# A header of a layer has that layer's rank; one beside the entry point stands above every layer; any other
# (a library's) none.
layer_rank() {
	local top=${1%%/*}
	if [[ $1 != */* ]]; then
		[[ -f $1 ]] && echo "${#LAYERS[@]}" || echo -1
	else
		echo "${LAYER_RANK[$top]:--1}"
	fi
}

folder_of() {
	local rest=${1#*/}
	[[ $rest == */* ]] && echo "${1%%/*}/${rest%%/*}" || echo "${1%%/*}/"
}

upward=0
while IFS=: read -r file line text; do
	own=${file%%/*}
	included=${text#*\"}
	included=${included%%\"*}
	target_rank=$(layer_rank "$included")
	if (( target_rank > LAYER_RANK[$own] )); then
		echo "extension/$file:$line: the $own layer includes $included, of a layer above it"
		upward=$(( upward + 1 ))
	elif (( target_rank == LAYER_RANK[$own] )) && [[ -n ${FOLDERS[$own]:-} ]]; then
		own_folder=$(folder_of "$file")
		target_folder=$(folder_of "$included")
		if (( ${FOLDER_RANK[$target_folder]:--1} > ${FOLDER_RANK[$own_folder]:--1} )); then
			echo "extension/$file:$line: $own_folder includes $included, of a folder above it in the $own layer"
			upward=$(( upward + 1 ))
		fi
	fi
done < <(grep -rn --include='*.cpp' --include='*.hpp' '^#include "' "${LAYERS[@]}" | grep -v '/tests/')

DESKTOP_LAYERS=(common runtime logs process session supervision shell updates commands startup)
declare -A DESKTOP_RANK
for i in "${!DESKTOP_LAYERS[@]}"; do
	DESKTOP_RANK[${DESKTOP_LAYERS[$i]}]=$i
done
order+="; desktop: ${DESKTOP_LAYERS[*]}"

cd ../desktop
while IFS=: read -r file line text; do
	own=${file%%/*}
	included=${text#*\"}
	included=${included%%\"*}
	# A header of no layer (a test's own) has no rank.
	if (( ${DESKTOP_RANK[${included%%/*}]:--1} > DESKTOP_RANK[$own] )); then
		echo "desktop/$file:$line: the $own layer includes $included, of a layer above it"
		upward=$(( upward + 1 ))
	fi
done < <(grep -rn --include='*.cpp' --include='*.h' '^#include "' "${DESKTOP_LAYERS[@]}" | grep -v '/tests/')

PAGE_LAYERS=(common components shell connect app-tabs home logs settings updates)
declare -A PAGE_RANK
for i in "${!PAGE_LAYERS[@]}"; do
	PAGE_RANK[${PAGE_LAYERS[$i]}]=$i
done
order+="; page: ${PAGE_LAYERS[*]}"

# A module's imports name files relative to it; the first folder of what they name under ui/ is its layer.
cd ui
while IFS=: read -r file line text; do
	own=${file%%/*}
	imported=${text#*\"}
	imported=${imported%%\"*}
	[[ $imported == .* ]] || continue
	resolved=$(realpath -m --relative-to=. "$(dirname "$file")/$imported")
	if (( ${PAGE_RANK[${resolved%%/*}]:--1} > PAGE_RANK[$own] )); then
		echo "desktop/ui/$file:$line: the $own layer imports $resolved, of a layer above it"
		upward=$(( upward + 1 ))
	fi
done < <(grep -rnE --include='*.js' '(^|[[:space:]}])(from|import)[[:space:]]*"' "${PAGE_LAYERS[@]}")

if (( upward > 0 )); then
	echo "check_layers: $upward includes or imports go up the layers (extension: $order; lowest first)" >&2
	exit 1
fi
echo "check_layers: every include and import goes down the layers (extension: $order; lowest first)"
