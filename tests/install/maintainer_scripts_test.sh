#!/usr/bin/env bash
# The maintainer scripts of orvaquota-tools, run as dpkg runs them on a host
# with systemd (a private /run with /run/systemd/system, in a mount namespace
# of their own), with deb-systemd-helper, deb-systemd-invoke and systemctl
# replaced by stand-ins that log what is asked of them and keep the timers'
# state. Nothing is installed and no unit of this machine is touched.
#   - a first installation enables and starts nothing;
#   - an upgrade leaves the timers that were running running (they are
#     restarted or never stopped) and enables nothing that was not enabled;
#   - a removal stops the timers.
#   maintainer_scripts_test.sh ORVAQUOTA_TOOLS_DEB
set -euo pipefail
deb=$(realpath "$1")
work=$(cd "$(mktemp -d)" && pwd -P)
trap 'rm -rf "$work"' EXIT
dpkg-deb -e "$deb" "$work/control"
timers=(orvaquota-metrics.timer orvaquota-verify.timer)

mkdir "$work/bin"
# deb-systemd-invoke ACTION UNIT...: "start", "restart" and "try-restart" of
# a running unit leave it running ("start" and "restart" start it too),
# "stop" stops it; state/UNIT holds "running" or nothing.
cat >"$work/bin/deb-systemd-invoke" <<'STUB'
#!/bin/sh
echo "deb-systemd-invoke $*" >>"$STUB_STATE/log"
action=$1
shift
for unit in "$@"; do
    case $action in
    start | restart) echo running >"$STUB_STATE/$unit" ;;
    try-restart) ;;
    stop) rm -f "$STUB_STATE/$unit" ;;
    esac
done
STUB
# deb-systemd-helper: was-enabled and debian-installed answer from
# state/enabled (the timers the administrator enabled); enable is logged.
cat >"$work/bin/deb-systemd-helper" <<'STUB'
#!/bin/sh
echo "deb-systemd-helper $*" >>"$STUB_STATE/log"
touch "$STUB_STATE/enabled"
[ "$1" = --quiet ] && shift
case $1 in
was-enabled | debian-installed) exec grep -qx "$2" "$STUB_STATE/enabled" ;;
enable) grep -qx "$2" "$STUB_STATE/enabled" || echo "newly enabled $2" >>"$STUB_STATE/log" ;;
esac
exit 0
STUB
printf '#!/bin/sh\necho "systemctl $*" >>"$STUB_STATE/log"\n' >"$work/bin/systemctl"
chmod +x "$work/bin/"*

# run_scripts CASE STEP...: the steps (script and arguments, "postinst
# configure 7.0") in one private /run; the state left in state-CASE.
run_scripts() {
    local case=$1 ns=(unshare -m)
    shift
    [ "$(id -u)" -eq 0 ] || ns=(unshare -rm)
    mkdir -p "$work/state-$case"
    "${ns[@]}" env STUB_STATE="$work/state-$case" PATH="$work/bin:$PATH" \
        CONTROL="$work/control" bash -euc '
        mount -t tmpfs none /run
        mkdir -p /run/systemd/system
        for step in "$@"; do
            read -ra words <<<"$step"
            script=$CONTROL/${words[0]}
            [ -e "$script" ] || continue
            sh "$script" "${words[@]:1}"
        done' steps "$@"
}

fail=0
bad() { echo "$*"; fail=1; }
running() { [ -e "$work/state-$1/$2" ]; }
logged() { cat "$work/state-$1/log" 2>/dev/null || true; }

# A first installation: nothing enabled, nothing started.
run_scripts install "preinst install" "postinst configure"
for t in "${timers[@]}"; do
    running install "$t" && bad "a first installation started $t"
done
grep -q 'newly enabled' <<<"$(logged install)" && bad "a first installation enabled: $(logged install)"

# An upgrade from 7.0 with both timers enabled and running.
mkdir -p "$work/state-upgrade"
for t in "${timers[@]}"; do
    echo "$t" >>"$work/state-upgrade/enabled"
    echo running >"$work/state-upgrade/$t"
done
run_scripts upgrade "prerm upgrade 7.0" "preinst upgrade 7.0" "postrm upgrade 7.0" \
    "postinst configure 7.0"
for t in "${timers[@]}"; do
    running upgrade "$t" || bad "an upgrade left $t stopped: $(logged upgrade)"
done
grep -q 'newly enabled' <<<"$(logged upgrade)" && bad "an upgrade enabled: $(logged upgrade)"

# A removal of the package with both timers running.
mkdir -p "$work/state-remove"
for t in "${timers[@]}"; do
    echo "$t" >>"$work/state-remove/enabled"
    echo running >"$work/state-remove/$t"
done
run_scripts remove "prerm remove" "postrm remove"
for t in "${timers[@]}"; do
    running remove "$t" && bad "a removal left $t running: $(logged remove)"
done

[ $fail -eq 0 ] && echo "maintainer scripts: nothing started on installation, timers kept on upgrade, stopped on removal"
exit $fail
