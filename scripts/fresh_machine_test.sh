#!/usr/bin/env bash
# Runs the README's two commands on a fresh Debian bookworm: builds a minimal root from Debian's packages with
# mmdebstrap, clones this checkout's HEAD into it, and runs `bash scripts/run.sh` (with a short SQL script on its
# standard input) and then `bash scripts/test.sh` there, as root in a chroot of a private mount and process
# namespace. Set-up inside reaches the package registries; the tests' own traffic stays on loopback. Long: it
# installs every package and compiles the project from nothing. Not part of CI.
#
#   bash scripts/fresh_machine_test.sh
#
# TOLVANE_FRESH_DIR (default ~/.cache/tolvane-fresh) holds the root and the log; TOLVANE_FRESH_REUSE=1 keeps the
# root of an earlier run (its packages and caches too) instead of building a new one, for quick repeats.
# TOLVANE_FRESH_CPUS (e.g. 0,1) pins the commands to those processors.
set -euo pipefail
REPO_DIR=$(cd "$(dirname "$0")/.." && pwd)
FRESH_DIR=${TOLVANE_FRESH_DIR:-$HOME/.cache/tolvane-fresh}
ROOT=$FRESH_DIR/root
CLONE=/src/tolvane

log() { printf '[fresh %s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }

if [ "$(id -u)" -ne 0 ]; then
	echo "fresh_machine_test: run as root (mmdebstrap, chroot and mounts)" >&2
	exit 1
fi
command -v mmdebstrap >/dev/null || {
	log "installing mmdebstrap"
	apt-get update -qq
	DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap >/dev/null
}

if [ "${TOLVANE_FRESH_REUSE:-0}" != 1 ] || [ ! -x "$ROOT/bin/bash" ]; then
	log "building a minimal bookworm root in $ROOT"
	rm -rf "$ROOT"
	mkdir -p "$FRESH_DIR"
	mmdebstrap --quiet --variant=apt --dpkgopt=force-unsafe-io bookworm "$ROOT"
fi
log "cloning $(git -C "$REPO_DIR" rev-parse --short HEAD) into $CLONE"
rm -rf "${ROOT:?}$CLONE"
git clone --quiet --no-local "$REPO_DIR" "$ROOT$CLONE"
# The machine's own name service and trust anchors (those of a proxy its network goes through, say) belong to the
# machine, not to the set-up: the root gets them as any new machine here has them.
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
mkdir -p "$ROOT/usr/local/share/ca-certificates"
find /usr/local/share/ca-certificates -maxdepth 1 -name '*.crt' -exec cp {} "$ROOT/usr/local/share/ca-certificates/" \;

# Inside the root: the two commands, each timed. The shell's answer must show the sample catalog's rows.
cat > "$ROOT/run-commands.sh" <<'INSIDE'
set -uo pipefail
cd /src/tolvane
started=$(date +%s)
status=0
output=$(printf '%s\n' "SELECT count(*) AS trips FROM lake.main.trips;" | bash scripts/run.sh 2>&1) || status=$?
echo "$output"
[ $status -eq 0 ] || { echo "[fresh] scripts/run.sh failed with status $status"; exit 1; }
echo "[fresh] scripts/run.sh took $(( $(date +%s) - started )) s"
grep -q trips <<<"$output" || { echo "[fresh] scripts/run.sh printed no answer"; exit 1; }
started=$(date +%s)
status=0
bash scripts/test.sh </dev/null || status=$?
echo "[fresh] scripts/test.sh took $(( $(date +%s) - started )) s (exit status $status)"
exit $status
INSIDE

pin=()
[ -n "${TOLVANE_FRESH_CPUS:-}" ] && pin=(taskset -c "$TOLVANE_FRESH_CPUS")
started=$(date +%s)
status=0
# A private mount namespace, so that nothing mounted here outlives the run, and a process namespace, so that no
# process the tests leave behind does.
"${pin[@]}" unshare --mount --pid --fork --propagation private bash -euc '
	root=$1
	mount -t proc proc "$root/proc"
	mount --rbind /sys "$root/sys"
	mount --rbind /dev "$root/dev"
	mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
	mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
	exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
		PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin bash /run-commands.sh
' fresh "$ROOT" || status=$?
log "both commands took $(( $(date +%s) - started )) s in the fresh root (exit status $status)"
exit $status
