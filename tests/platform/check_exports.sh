#!/bin/sh
# check_exports.sh LIBRARY HEADER...: the dynamic symbols that LIBRARY defines
# are exactly the functions that the HEADERs declare, no more and no fewer.
set -eu
lib=$1
shift
header="$*"

# Declarations start at the beginning of a line with a return type, then the
# function name and its opening parenthesis.
declared=$(sed -n -E 's/^(const )?[A-Za-z_][A-Za-z0-9_]* \**([A-Za-z_][A-Za-z0-9_]*)\(.*/\2/p' "$@" | sort -u)
exported=$(nm -D --defined-only "$lib" | awk 'NF >= 3 { print $3 }' | sed 's/@.*//' | sort -u)

if [ -z "$declared" ]; then
    echo "no declarations found in $header" >&2
    exit 1
fi
if [ "$declared" != "$exported" ]; then
    echo "exports of $lib differ from the declarations of $header" >&2
    echo "declared only (<) / exported only (>):" >&2
    tmp=$(mktemp -d)
    echo "$declared" >"$tmp/declared"
    echo "$exported" >"$tmp/exported"
    diff "$tmp/declared" "$tmp/exported" | grep '^[<>]' >&2 || true
    rm -rf "$tmp"
    exit 1
fi
echo "$lib: $(echo "$exported" | wc -l) names, all declared"
