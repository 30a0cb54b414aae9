#!/usr/bin/env bash
# The command-line tool on a sandbox: a private platform root with one
# simulated ext4 volume and one simulated btrfs volume holding a plain and an
# encrypted share, a user served by nss_wrapper, the kernel simulator standing
# in for the kernel's quota requests, and a few administrator commands. Run
# it as root: like the kernel, the simulated btrfs takes limits from root only.
set -euo pipefail
BUILD_DIR=$(cd "${1:-build}" && pwd)
TOOL="$BUILD_DIR/tools/orvaquota"
KSIM_LIB="$BUILD_DIR/kernelsim/libkernelsim.so"
KSIM="$BUILD_DIR/kernelsim/kernelsim"
NSS_WRAPPER_LIB=${NSS_WRAPPER_LIB:-/usr/lib/x86_64-linux-gnu/libnss_wrapper.so}
[ -e "$NSS_WRAPPER_LIB" ] || { echo "nss_wrapper not found at $NSS_WRAPPER_LIB" >&2; exit 1; }

SANDBOX=$(mktemp -d "${TMPDIR:-/tmp}/orvaquota-demo-XXXXXX")
trap 'rm -rf "$SANDBOX"' EXIT
ROOT="$SANDBOX/root"
EXT="$SANDBOX/volume1"
BTRFS="$SANDBOX/volume2"
mkdir -p "$ROOT/etc.defaults" "$ROOT/etc/orvaplatform" "$EXT" \
    "$BTRFS/docs" "$BTRFS/vault" "$BTRFS/@vault@plain"
cat >"$ROOT/etc.defaults/orvainfo.conf" <<CONF
supportquota="yes"
support_share_user_quota="yes"
CONF
cat >"$ROOT/etc/orvaplatform/volumes.conf" <<CONF
/dev/sim-volume1 $EXT ext4
/dev/sim-volume2 $BTRFS btrfs
CONF
# docs is a plain share; vault an encrypted one whose plain contents are seen
# in @vault@plain, the directory that its quotas live on.
cat >"$ROOT/etc/orvaplatform/shares.conf" <<CONF
docs $BTRFS/docs
vault $BTRFS/vault encrypted=$BTRFS/@vault@plain
CONF
echo "alice:x:2001:100:alice:/home/alice:/bin/false" >"$SANDBOX/passwd"
echo "users:x:100:" >"$SANDBOX/group"

export ORVA_PLATFORM_ROOT="$ROOT"
export KERNELSIM_STATE="$SANDBOX/kernel.state"
export NSS_WRAPPER_PASSWD="$SANDBOX/passwd" NSS_WRAPPER_GROUP="$SANDBOX/group"
"$KSIM" reset
"$KSIM" quota add /dev/sim-volume1 fmt=2
"$KSIM" btrfs add volume "$BTRFS"
"$KSIM" btrfs add subvol "$BTRFS/docs"
"$KSIM" btrfs add subvol "$BTRFS/@vault@plain"
# alice already keeps 300 MB in docs, with 4 MB reserved for writes in flight.
"$KSIM" btrfs usr set "$BTRFS/docs" 2001 used=300M reserved=4M

run() {
    echo "\$ orvaquota $*"
    LD_PRELOAD="$KSIM_LIB:$NSS_WRAPPER_LIB" "$TOOL" "$@" 2>&1 || echo "(exit status $?)"
    echo
}

echo "== ext4 volume $EXT"
run support
run format /dev/sim-volume1
run user-set /dev/sim-volume1 2001 1.5 sync
run user-get /dev/sim-volume1 2001
run user-set /dev/sim-volume1 2001 4194304
"$KSIM" quota off /dev/sim-volume1
run user-get /dev/sim-volume1 2001

echo "== btrfs volume $BTRFS"
run share-user-set docs alice 500
run share-user-get docs alice
run share-user-report docs alice
run share-user-set vault alice 1024
run share-user-get vault alice
echo "\$ kernelsim btrfs usr show $BTRFS/@vault@plain 2001"
"$KSIM" btrfs usr show "$BTRFS/@vault@plain" 2001
echo
run share-user-get docs bob
run db-path "$EXT"
run db-path "$BTRFS/docs/report.txt"
echo "\$ kernelsim log show"
"$KSIM" log show
