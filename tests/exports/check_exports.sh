#!/usr/bin/env bash
# The library's dynamic symbol table holds the exported interface and nothing
# else: no internal helper, no instantiation of a standard template.
# usage: check_exports.sh LIBRARY REQUIRED_NAMES_FILE
set -euo pipefail
lib=$1 required=$2
# Each listing is read whole before it is searched: grep -q on a pipe would end
# its writer early, and with pipefail that reads as a failure.
dynamic=$(readelf -d "$lib")
soname=$(printf '%s\n' "$dynamic" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = liborvaquota.so.7 ] || { echo "SONAME is '$soname'"; exit 1; }
for need in liborvacore.so.7 liborvasdk.so.7 liborvastoragecore.so.7 liborvafileop.so.7 libsqlite3.so.0; do
    grep -q "(NEEDED).*\[$need\]" <<<"$dynamic" || { echo "not linked against $need"; exit 1; }
done
names=$(nm -D --defined-only "$lib" | awk '{print $3}' | c++filt)
bad=$(printf '%s\n' "$names" | grep -vE '^(ORVA[A-Za-z]*|ORVAQuotaDB::.*|ORVA[A-Za-z]*\(.*\)|WalkerIface::.*|(typeinfo|typeinfo name|vtable) for (ORVAQuotaDB::Callback|WalkerIface))$' || true)
if [ -n "$bad" ]; then
    echo "names that must not be exported:"; printf '  %s\n' "$bad"; exit 1
fi
missing=0
while IFS= read -r want; do
    [ -z "$want" ] || [ "${want#\#}" != "$want" ] && continue
    grep -qxF -- "$want" <<<"$names" || { echo "missing export: $want"; missing=1; }
done <"$required"
[ $missing -eq 0 ] || exit 1
echo "1 passed, 0 failed"
