#!/usr/bin/env bash
# The tour of ./run.sh demo: a sandbox (a private platform root, one simulated
# ext4 volume, one simulated btrfs volume with three shares, users and groups
# served by nss_wrapper, the kernel simulator standing in for the kernel's
# quota requests), made by the development program orvaquota-sandbox, and the
# administrator's tool run inside it by the same program. Every command
# is printed before its output, the simulator's own steps included, and the
# sandbox's directory is shown as $SANDBOX. Run it as root: like the kernel,
# the simulator takes limits from root only.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
    echo "the tour needs root: it sets quotas, which the kernel simulator takes from root only" >&2
    exit 1
fi
BUILD_DIR=$(cd "${1:-build}" && pwd)
SANDBOX_PROGRAM="$BUILD_DIR/tools/sandbox/orvaquota-sandbox"
KSIM="$BUILD_DIR/kernelsim/kernelsim"

SANDBOX=$(mktemp -d "${TMPDIR:-/tmp}/orvaquota-demo-XXXXXX")
trap 'rm -rf "$SANDBOX"' EXIT

show() { sed "s|$SANDBOX|\$SANDBOX|g"; }

# orvaquota ARGS: printed, run inside the sandbox (this build's tool), its exit
# status shown when it is not 0.
orvaquota() {
    echo "\$ orvaquota $*" | show
    local rc=0
    { "$SANDBOX_PROGRAM" run "$SANDBOX" -- orvaquota "$@" 2>&1 | show; rc=${PIPESTATUS[0]}; } ||
        true
    [ "$rc" -eq 0 ] || echo "(exit status $rc)"
    echo
}

# The same with standard input from the here-document that follows.
orvaquota_stdin() {
    echo "\$ orvaquota $* <<EOF" | show
    local input rc=0
    input=$(cat)
    printf '%s\nEOF\n' "$input"
    { printf '%s\n' "$input" | "$SANDBOX_PROGRAM" run "$SANDBOX" -- orvaquota "$@" 2>&1 | show
      rc=${PIPESTATUS[1]}; } || true
    [ "$rc" -eq 0 ] || echo "(exit status $rc)"
    echo
}

# kernelsim ARGS: a step of the simulated kernel, printed like the others.
kernelsim() {
    echo "\$ kernelsim $*" | show
    KERNELSIM_STATE="$SANDBOX/kernel.state" "$KSIM" "$@" 2>&1 | show
    echo
}

say() { printf '## %s\n\n' "$*"; }

echo "SANDBOX=$SANDBOX"
echo
say "A sandbox: one ext4 volume, one btrfs volume with the shares docs, media and vault"
echo "\$ orvaquota-sandbox create \$SANDBOX"
"$SANDBOX_PROGRAM" create "$SANDBOX" | show
echo
echo "\$ alias orvaquota='orvaquota-sandbox run \$SANDBOX -- orvaquota'"
echo

say "The ext4 volume: every id with a quota record, read in one pass"
orvaquota report --volume "$SANDBOX/volume1"

say "Group quotas on docs; a dry run first shows whom a change would move"
orvaquota group set --share docs staff 1G
orvaquota group set --share docs students 2G --dry-run
orvaquota group set --share docs students 2G
orvaquota user set --share docs alice 500M
orvaquota report --share docs
orvaquota explain --share docs --user carol

say "Before a write: does it fit? The share has a limit of its own as well"
orvaquota share-quota set --share docs 2G
orvaquota share-quota get --share docs
orvaquota check --user alice --path "$SANDBOX/volume2/docs" --size 100M
orvaquota check --user alice --path "$SANDBOX/volume2/docs" --size 300M
orvaquota check --user carol --path "$SANDBOX/volume2/docs" --size 900M

say "A write of a limit that fails in the kernel: the set is taken back, nothing changed"
kernelsim fault add usrquota-limit 1 EIO
orvaquota user set --share docs bob 200M
orvaquota dump --share docs
orvaquota verify

say "The filesystem out of step with the store: the report shows both, verify --fix mends it"
kernelsim btrfs usr set "$SANDBOX/volume2/docs" 2001 limit=200M
kernelsim btrfs usr set "$SANDBOX/volume2/docs" 2002 limit=0
orvaquota report --share docs
orvaquota verify --share docs
orvaquota verify --share docs --fix
orvaquota report --share docs -o user,effective,enforced,used,over

say "Several users at once, as setquota -b reads them; bad lines are reported"
orvaquota_stdin user set --volume "$SANDBOX/volume1" --batch <<'LINES'
# name-or-id size
alice 2G
bob 1.5G
zed 1G
1000 1G
LINES
orvaquota report --volume "$SANDBOX/volume1" -H

say "A size the ext volume cannot enforce is refused before anything is changed"
orvaquota user set --volume "$SANDBOX/volume1" alice 15E
orvaquota user get --volume "$SANDBOX/volume1" alice

say "Every store at once, the largest users first"
orvaquota report --all -S used -o user,effective,enforced,used,over,target

say "Clean a share: its users lose the limits it configured"
orvaquota clean --share docs
orvaquota report --share docs

say "Quotas switched off under the volume: the read fails, and says why"
kernelsim quota off /dev/sim-volume1
orvaquota user get --volume "$SANDBOX/volume1" alice
