#!/usr/bin/env bash
# What an installation holds: the whole build tree installed into a temporary
# prefix must carry no sandbox mode (no orvaquota-sandbox, no option, variable
# or subcommand of one, no simulator or nss_wrapper to preload) and no path of
# the source or build tree, in any file, binaries included.
#   installed_tree_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$(cd "$1" && pwd -P) build=$(cd "$2" && pwd -P)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
[ -x "$prefix/bin/orvaquota" ] || { echo "orvaquota was not installed"; exit 1; }

fail=0
named=$(find "$prefix" -iname '*sandbox*' -o -iname '*kernelsim*' -o -iname '*world_entry*')
[ -z "$named" ] || { echo "installed, but for development only:"; echo "$named"; fail=1; }
# Each word: a file that holds it (binaries read as text).
for word in sandbox kernelsim nss_wrapper "$src" "$build"; do
    hits=$(grep -rlaiF -- "$word" "$prefix" || true)
    if [ -n "$hits" ]; then
        echo "'$word' is in:"
        echo "$hits" | sed "s|^$prefix|  |"
        fail=1
    fi
done
[ $fail -eq 0 ] && echo "installed tree as expected"
exit $fail
