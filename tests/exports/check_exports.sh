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
# The exported names, demangled, each once (constructors and destructors come
# in several variants that demangle alike), must be exactly the list: nothing
# missing, nothing beyond it.
names=$(nm -D --defined-only "$lib" | awk '{print $3}' | c++filt | LC_ALL=C sort -u)
wanted=$(grep -v '^#' "$required" | sed '/^$/d' | LC_ALL=C sort -u)
missing=$(LC_ALL=C comm -23 <(printf '%s\n' "$wanted") <(printf '%s\n' "$names"))
extra=$(LC_ALL=C comm -13 <(printf '%s\n' "$wanted") <(printf '%s\n' "$names"))
[ -z "$missing" ] || { echo "missing exports:"; printf '  %s\n' "$missing"; }
[ -z "$extra" ] || { echo "exported but not in the list:"; printf '  %s\n' "$extra"; }
[ -z "$missing$extra" ] || exit 1
echo "1 passed, 0 failed"
