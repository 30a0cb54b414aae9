#!/usr/bin/env bash
# The Debian symbols file against the library, with the check the package
# build makes (dpkg-gensymbols at level 4, debian/rules): the library as built
# matches it; and a library whose exported set differs by one name, added or
# removed, C or C++, fails it and is named in the difference. The variants are
# small shared objects with the SONAME liborvaquota.so.7 that define exactly
# the library's dynamic symbols, less or more one; the unchanged variant must
# pass, so that a failing one fails for its difference alone.
#   check_symbols_file.sh LIBRARY SYMBOLS_FILE CHANGELOG
set -euo pipefail
lib=$1 symbols=$2 changelog=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$(dpkg-parsechangelog -l "$changelog" -SVersion)
fail=0

# gensymbols NAME LIBRARY: dpkg-gensymbols -c4 of LIBRARY against the symbols
# file; its status, its output in $work/NAME.log.
gensymbols() {
    mkdir -p "$work/$1.pkg"
    dpkg-gensymbols -c4 -v"$version" -pliborvaquota7 -P"$work/$1.pkg" -e"$2" \
        -I"$symbols" -O"$work/$1.out" >"$work/$1.log" 2>&1
}

# variant NAME DROP ADD: a stand-in library with the real one's dynamic
# symbols, without the symbol DROP (mangled; empty: none), with ADD (empty:
# none).
mapfile -t real < <(nm -D --defined-only "$lib" | awk '{print $3}' | LC_ALL=C sort -u)
variant() {
    local s found=0
    for s in "${real[@]}" ${3:+"$3"}; do
        if [ "$s" = "$2" ]; then found=1; continue; fi
        printf '.globl %s\n.type %s,@function\n%s:\n ret\n' "$s" "$s" "$s"
    done >"$work/$1.s"
    [ -z "$2" ] || [ $found -eq 1 ] || { echo "$1: $2 is not exported by $lib"; exit 1; }
    mkdir -p "$work/$1"
    cc -shared -nostdlib -Wl,-soname,liborvaquota.so.7 "$work/$1.s" -o "$work/$1/liborvaquota.so.7"
}

if ! gensymbols real "$lib"; then
    echo "the library does not match $(basename "$symbols"):"
    cat "$work/real.log"
    fail=1
fi

# name | dropped (mangled) | added (mangled) | a line of the difference shown
cases=(
    "same|||"
    "lost_c|ORVAQuotaSync||#MISSING: $version# ORVAQuotaSync@Base"
    "lost_cxx|_ZN11ORVAQuotaDB5CloseEv||#MISSING: $version# (c++)\"ORVAQuotaDB::Close()@Base\""
    "new_c||ORVAQuotaSyncAll|+ ORVAQuotaSyncAll@Base"
    "new_cxx||_ZN11ORVAQuotaDB6ReopenEv|+ _ZN11ORVAQuotaDB6ReopenEv@Base"
)
for c in "${cases[@]}"; do
    IFS='|' read -r name drop add shows <<<"$c"
    variant "$name" "$drop" "$add"
    if [ "$name" = same ]; then
        gensymbols "$name" "$work/$name/liborvaquota.so.7" ||
            { echo "same: the unchanged variant fails:"; cat "$work/$name.log"; fail=1; }
        continue
    fi
    if gensymbols "$name" "$work/$name/liborvaquota.so.7"; then
        echo "$name: a library without '$drop' or with '$add' passes the symbols check"
        fail=1
    elif ! grep -qF -- "$shows" "$work/$name.log"; then
        echo "$name: the check failed, but its difference does not show '$shows':"
        cat "$work/$name.log"
        fail=1
    fi
done
[ $fail -eq 0 ] && echo "symbols file: the library matches, a lost or a new export fails the check"
exit $fail
