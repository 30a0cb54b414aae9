#!/usr/bin/env bash
# Runs the tour of ./run.sh demo and compares its transcript with the one
# checked in beside it (demo.expected), so that the demo keeps working and a
# change of any output shows as a difference. After an intended change:
#   tools/demo.sh build | sed "1s/^SANDBOX=.*/SANDBOX=<temporary directory>/" > tools/demo.expected
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$here/demo.sh" "$1" >"$out" 2>&1
rc=$?
[ $rc -eq 0 ] || { cat "$out"; echo "demo exited with $rc"; exit 1; }
# The sandbox's directory differs from run to run; only the first line names it.
if ! sed '1s|^SANDBOX=.*|SANDBOX=<temporary directory>|' "$out" | diff -u "$here/demo.expected" -; then
    echo "the demo's transcript differs from tools/demo.expected (above)"
    exit 1
fi
echo "demo transcript as expected"
