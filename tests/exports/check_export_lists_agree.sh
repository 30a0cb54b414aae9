#!/usr/bin/env bash
# The three descriptions of what liborvaquota.so.7 exports name the same set:
# the list of the export check (tests/exports/required_exports.txt), the ELF
# symbols of the ABI baseline (abi/liborvaquota.abi) and the Debian symbols
# file (debian/liborvaquota7.symbols). Each is read as demangled names, each
# once (constructor and destructor variants demangle alike). docs/abi.md says
# which to change when.
#   check_export_lists_agree.sh REQUIRED_EXPORTS ABI_BASELINE SYMBOLS_FILE
set -euo pipefail
required=$1 baseline=$2 symbols=$3
fail=0

list=$(grep -v '^#' "$required" | sed '/^$/d' | LC_ALL=C sort -u)
# The baseline's symbol table: <elf-symbol name='MANGLED' .../> lines, the
# exported functions and variables.
abi=$(sed -n "s/^ *<elf-symbol name='\([^']*\)'.*is-defined='yes'.*/\1/p" "$baseline" |
    c++filt | LC_ALL=C sort -u)
[ -n "$abi" ] || { echo "no ELF symbol read from $baseline"; exit 1; }

# The symbols file: its one library, then one line per symbol, either
# ' (c++)"DEMANGLED@Base" VERSION' or ' NAME@Base VERSION' (a C name, or a
# mangled one that is demangled here).
header=$(grep -v '^#' "$symbols" | sed -n '/^[^ *|]/p')
[ "$header" = "liborvaquota.so.7 liborvaquota7 #MINVER#" ] ||
    { echo "the symbols file describes: $header"; fail=1; }
bad_lines=$(grep '^ ' "$symbols" | grep -Ev '^ (\(c\+\+\)"[^"]+@Base"|[A-Za-z_][A-Za-z0-9_]*@Base) [0-9][^ ]*$' || true)
[ -z "$bad_lines" ] || { echo "symbols lines not understood:"; printf '  %s\n' "$bad_lines"; fail=1; }
deb=$( { sed -n 's/^ (c++)"\(.*\)@Base" .*/\1/p' "$symbols"
         sed -n 's/^ \([A-Za-z_][A-Za-z0-9_]*\)@Base .*/\1/p' "$symbols" | c++filt; } |
    LC_ALL=C sort -u)

# differ NAME_A SET_A NAME_B SET_B: prints what one set has and the other not.
differ() {
    local only_a only_b
    only_a=$(LC_ALL=C comm -23 <(printf '%s\n' "$2") <(printf '%s\n' "$4"))
    only_b=$(LC_ALL=C comm -13 <(printf '%s\n' "$2") <(printf '%s\n' "$4"))
    [ -z "$only_a" ] || { echo "in $1, not in $3:"; printf '  %s\n' "$only_a"; fail=1; }
    [ -z "$only_b" ] || { echo "in $3, not in $1:"; printf '  %s\n' "$only_b"; fail=1; }
}
differ "$(basename "$required")" "$list" "the ABI baseline" "$abi"
differ "$(basename "$required")" "$list" "$(basename "$symbols")" "$deb"
[ $fail -eq 0 ] && echo "$(wc -l <<<"$list") exported names, the same in all three"
exit $fail
