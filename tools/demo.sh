#!/usr/bin/env bash
# The command-line tool on a sandbox: a private platform root with one
# simulated ext4 volume, the kernel simulator standing in for the kernel's
# quota requests, and a few administrator commands.
set -euo pipefail
BUILD_DIR=$(cd "${1:-build}" && pwd)
TOOL="$BUILD_DIR/tools/orvaquota"
KSIM_LIB="$BUILD_DIR/kernelsim/libkernelsim.so"
KSIM="$BUILD_DIR/kernelsim/kernelsim"

SANDBOX=$(mktemp -d "${TMPDIR:-/tmp}/orvaquota-demo-XXXXXX")
trap 'rm -rf "$SANDBOX"' EXIT
ROOT="$SANDBOX/root"
mkdir -p "$ROOT/etc.defaults" "$ROOT/etc/orvaplatform" "$SANDBOX/volume1"
cat >"$ROOT/etc.defaults/orvainfo.conf" <<CONF
supportquota="yes"
support_share_user_quota="yes"
CONF
echo "/dev/sim-volume1 $SANDBOX/volume1 ext4" >"$ROOT/etc/orvaplatform/volumes.conf"

export ORVA_PLATFORM_ROOT="$ROOT"
export KERNELSIM_STATE="$SANDBOX/kernel.state"
"$KSIM" reset
"$KSIM" quota add /dev/sim-volume1 fmt=2

run() {
    echo "\$ orvaquota $*"
    LD_PRELOAD="$KSIM_LIB" "$TOOL" "$@" || echo "(exit status $?)"
    echo
}

run support
run format /dev/sim-volume1
run user-set /dev/sim-volume1 2001 1.5 sync
run user-get /dev/sim-volume1 2001
run user-set /dev/sim-volume1 2001 4194304
"$KSIM" quota off /dev/sim-volume1
run user-get /dev/sim-volume1 2001
echo "\$ kernelsim log show"
"$KSIM" log show
