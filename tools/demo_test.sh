#!/usr/bin/env bash
# Runs the tour of ./run.sh demo and compares its transcript with the one
# checked in beside it (demo.expected), so that the demo keeps working and a
# change of any output shows as a difference. After an intended change:
#   tools/demo.sh build > tools/demo.expected
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$("$here/demo.sh" "$1" 2>&1)
rc=$?
[ $rc -eq 0 ] || { echo "$out"; echo "demo exited with $rc"; exit 1; }
# The sandbox's directory differs from run to run; only its first line names it.
out=$(sed '1s|^SANDBOX=.*|SANDBOX=<temporary directory>|' <<<"$out")
if ! diff -u "$here/demo.expected" - <<<"$out"; then
    echo "the demo's transcript differs from tools/demo.expected (above)"
    exit 1
fi
echo "demo transcript as expected"
