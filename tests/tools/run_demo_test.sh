#!/usr/bin/env bash
# ./run.sh demo run by a user other than root: it says plainly that the tour
# needs root, and why, and builds nothing (before, it built everything and
# the tour then failed command by command with "permission denied").
#   run_demo_test.sh SOURCE_DIR
set -uo pipefail
src=$1
tree=$(mktemp -d "${TMPDIR:-/tmp}/orvaquota-run-demo-XXXXXX")
trap 'rm -rf "$tree"' EXIT
chmod 0777 "$tree"
as_user=()
if [ "$(id -u)" -eq 0 ]; then as_user=(setpriv --reuid 65534 --regid 65534 --clear-groups); fi
# A copy of run.sh the user can read: the source tree may be a folder only
# root may enter (a fresh clone in a private temporary folder is).
mkdir "$tree/src"
cp "$src/run.sh" "$tree/src/run.sh"
chmod 0755 "$tree/src" "$tree/src/run.sh"
out=$(BUILD_DIR="$tree/build" "${as_user[@]}" "$tree/src/run.sh" demo 2>&1)
rc=$?
fail=0
[ $rc -eq 1 ] || { echo "FAIL: exit status $rc, not 1"; fail=1; }
for want in "./run.sh demo needs root" "takes quota limits from root only" "sudo ./run.sh demo"; do
    [[ $out == *"$want"* ]] || { echo "FAIL: no '$want' in:"; echo "$out"; fail=1; }
done
[ ! -e "$tree/build" ] || { echo "FAIL: it began to build"; fail=1; }
[ $fail -eq 0 ] && echo "run.sh demo refuses a user other than root plainly"
exit $fail
