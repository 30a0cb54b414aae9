#!/usr/bin/env bash
# Runs the demo and checks that every command gave what the sandbox makes it
# give, so that ./run.sh demo keeps working.
set -uo pipefail
out=$("$(dirname "$0")/demo.sh" "$1" 2>&1)
rc=$?
[ $rc -eq 0 ] || { echo "$out"; echo "demo exited with $rc"; exit 1; }
missing=0
while IFS= read -r want; do
    grep -qF -- "$want" <<<"$out" || { echo "missing: $want"; missing=1; }
done <<'LINES'
/dev/sim-volume1: quota format 2 (vfsv0)
/dev/sim-volume1 user 2001: limit 1.500 MB, used 0 bytes
ORVAQuotaSetByUID failed: error 0x2400
quota read failed: error 0x9100
share docs user alice: limit 500.000 MB, used 314572800 bytes
User name [alice] user quota reserved : 4194304 Bytes
User name [alice] user quota used : 314572800 Bytes
User name [alice] user quota limit : 524288000 Bytes
share vault user alice: limit 1024.000 MB, used 0 bytes
usr 2001 0 0 1073741824
ORVAQuotaShareUserQuotaGet failed: error 0x1A00
/volume1/orvaquota.db
/volume2/docs/@eaDir/ORVA@.quota
LINES
[ $missing -eq 0 ] || { echo "$out"; exit 1; }
echo "demo output as expected"
