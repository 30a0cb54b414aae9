#!/bin/bash
# check_includes.sh [<tree>]: the include graph of the tree (default: the tree
# this script lies in) against the layers of docs/architecture.md.
#
#  1. A unit of src/<folder> includes only its own folder and the folders
#     below it (MAY_USE), and calls no exported function defined in a folder
#     it may not use: src/btrfs and src/volume never reach each other, and no
#     lower layer reaches a higher one.
#  2. platform-linux/, kernelsim/ and tools/ take nothing of src/ except what
#     OUTSIDE_MAY_USE allows: no include that finds a file of src/ elsewhere,
#     and no src/ path in their CMakeLists.txt (neither an include directory
#     nor a source compiled in). They reach the holders and the error table
#     through their targets (orva_holders, orva_errors).
#
# Prints one line per finding and exits 1 when there is any, 0 otherwise.
set -u

root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root" || exit 2
[ -d src ] || { echo "check_includes: no src/ in $root" >&2; exit 2; }

# What each folder of src/ may use besides itself: the layers, top down,
# engine -> store -> btrfs, volume -> rules -> common; anyfs (the space check
# and the clean of all volumes) sits above both btrfs and volume; rules (what
# the library shares with the tool) lies below every subsystem.
declare -A MAY_USE=(
  [common]=""
  [rules]="common"
  [btrfs]="rules common"
  [volume]="rules common"
  [anyfs]="btrfs volume rules common"
  [store]="btrfs volume rules common"
  [engine]="anyfs store btrfs volume rules common"
)

# The folders of src/ that each have an include directory of their own, holding
# only what they give: every folder of src/ may include them by their flat name.
SHARED_INCLUDE_DIRS=(src/common/holders src/common/errors src/rules)

# The only parts of src/ that platform-linux/, kernelsim/ and tools/ may use.
OUTSIDE_MAY_USE=(
  src/common/holders/   # the resource holders, target orva_holders
  src/common/errors/    # the error table, target orva_errors
  src/rules/            # the rules shared by the library and the tool
)
OUTSIDE_TREES=(platform-linux kernelsim tools)

findings=0
finding() {
    echo "$*"
    findings=$((findings + 1))
}

contains() {  # contains <word> <list...>
    local w=$1
    shift
    local x
    for x in "$@"; do [ "$x" = "$w" ] && return 0; done
    return 1
}

# The include lines of the files named, as "<file>\t<line>\t<name>" (both
# "..." and <...>).
includes_of() {
    [ $# -eq 0 ] && return
    awk '{
        if (match($0, /^[ \t]*#[ \t]*include[ \t]*[<"][^">]+[">]/)) {
            s = substr($0, RSTART, RLENGTH)
            sub(/^[ \t]*#[ \t]*include[ \t]*[<"]/, "", s)
            sub(/[">]$/, "", s)
            print FILENAME "\t" FNR "\t" s
        }
    }' "$@"
}

mapfile -t src_files < <(find src -type f \( -name '*.cc' -o -name '*.h' -o -name '*.c' \) | sort)
declare -A src_by_base
for other in "${src_files[@]}"; do src_by_base[${other##*/}]+="$other "; done

# --- 1. src/ ---------------------------------------------------------------

for d in src/*/; do
    f=$(basename "$d")
    [ -n "${MAY_USE[$f]+set}" ] ||
        finding "src/$f/: a folder without a place in the layers (add it to MAY_USE in tests/layers/check_includes.sh and to docs/architecture.md)"
done

while IFS=$'\t' read -r file line name; do
    f=${file#src/}
    f=${f%%/*}
    [ -n "${MAY_USE[$f]+set}" ] || continue
    read -r -a allowed <<<"${MAY_USE[$f]}"
    case $name in
    *..*)
        finding "$file:$line: includes \"$name\": no include climbs out of its folder"
        continue ;;
    */*)
        g=${name%%/*}
        # A folder of src/ (anything else, <linux/quota.h>, is not ours).
        [ -d "src/$g" ] || continue
        [ "$g" = "$f" ] && continue
        contains "$g" "${allowed[@]}" && continue
        finding "$file:$line: src/$f includes \"$name\" of src/$g (src/$f may use: ${MAY_USE[$f]:-nothing else})" ;;
    *)
        # A flat name: beside the file, or in a shared include directory.
        [ -e "${file%/*}/$name" ] && continue
        ok=1
        for s in "${SHARED_INCLUDE_DIRS[@]}"; do [ -e "$s/$name" ] && ok=0; done
        [ $ok -eq 0 ] && continue
        # Any other flat name of src/ would need a folder of src/ on the
        # include path.
        for other in ${src_by_base[$name]:-}; do
            finding "$file:$line: includes \"$name\" by its bare name, which is $other"
            break
        done ;;
    esac
done < <(includes_of "${src_files[@]}")

# Calls across folders: the exported functions (ORVA..., at the start of a
# line, followed by "(") and the store class's members (ORVAQuotaDB::...)
# defined in each folder, looked for in the folders that may not use it.
declare -A defined_in
mapfile -t src_units < <(printf '%s\n' "${src_files[@]}" | grep '\.cc$')
while IFS=: read -r file name; do
    f=${file#src/}
    f=${f%%/*}
    case " ${defined_in[$name]:-} " in *" $f "*) ;; *) defined_in[$name]+="$f " ;; esac
done < <(grep -HE '^[A-Za-z_][A-Za-z0-9_ *&:<>,"]*[ *&](ORVA[A-Za-z0-9_]*|ORVAQuotaDB::[A-Za-z0-9_]+)\(' \
             "${src_units[@]}" |
         grep -vE ';[[:space:]]*$' |
         sed -E 's/^([^:]+):.*[ *&](ORVA[A-Za-z0-9_]*|ORVAQuotaDB::[A-Za-z0-9_]+)\(.*$/\1:\2/; s/:ORVAQuotaDB::/:/')

for f in "${!MAY_USE[@]}"; do
    [ -d "src/$f" ] || continue
    read -r -a allowed <<<"${MAY_USE[$f]}"
    # The names src/f may not call: defined only in folders it may not use.
    forbidden=()
    for name in "${!defined_in[@]}"; do
        read -r -a homes <<<"${defined_in[$name]}"
        reachable=1
        for h in "${homes[@]}"; do
            if [ "$h" = "$f" ] || contains "$h" "${allowed[@]}"; then reachable=0; fi
        done
        [ $reachable -eq 1 ] && forbidden+=("$name")
    done
    [ ${#forbidden[@]} -eq 0 ] && continue
    pattern=$(IFS='|'; echo "${forbidden[*]}")
    # Each call, in the code without its // comments.
    mapfile -t files < <(find "src/$f" -type f \( -name '*.cc' -o -name '*.h' -o -name '*.c' \) | sort)
    [ ${#files[@]} -eq 0 ] && continue
    while IFS=$'\t' read -r file line name; do
        read -r -a homes <<<"${defined_in[$name]}"
        finding "$file:$line: src/$f calls $name of src/${homes[0]} (src/$f may use: ${MAY_USE[$f]:-nothing else})"
    done < <(awk -v re="(^|[^A-Za-z0-9_])($pattern)[ \t]*\\(" '{
        sub(/\/\/.*$/, "")
        if (match($0, re)) {
            s = substr($0, RSTART, RLENGTH)
            sub(/^[^A-Za-z]*/, "", s)
            sub(/[ \t]*\($/, "", s)
            if (!seen[FILENAME SUBSEP s]++) print FILENAME "\t" FNR "\t" s
        }
    }' "${files[@]}")
done

# --- 2. platform-linux/, kernelsim/, tools/ -----------------------------------

outside_allowed() {  # outside_allowed <path under src/>
    local a
    for a in "${OUTSIDE_MAY_USE[@]}"; do
        case $1 in "$a"*) return 0 ;; esac
    done
    return 1
}

for tree in "${OUTSIDE_TREES[@]}"; do
    [ -d "$tree" ] || continue
    # Their build files name no part of src/ beyond the allowed ones: neither
    # an include directory nor a source compiled in.
    while IFS=: read -r cm line text; do
        path=src${text#*/src}
        outside_allowed "${path%/}/" ||
            finding "$cm:$line: names $path (of src/ only ${OUTSIDE_MAY_USE[*]}, through their targets)"
    done < <(find "$tree" \( -name CMakeLists.txt -o -name '*.cmake' \) -exec \
                 grep -HnoE '(\$\{(PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR)\}|\.\.)/src(/[^[:space:])"]*)?' {} +)
    # Their includes find no file of src/ beyond the allowed ones.
    mapfile -t files < <(find "$tree" -type f \( -name '*.cc' -o -name '*.h' -o -name '*.c' \) | sort)
    while IFS=$'\t' read -r file line name; do
        [ -e "${file%/*}/$name" ] && continue
        [ -e "$tree/$name" ] && continue
        [ -e "include/$name" ] && continue
        [ -e "platform/$name" ] && continue
        for other in ${src_by_base[${name##*/}]:-}; do
            case "/$other" in
            */"$name")
                outside_allowed "$other" ||
                    finding "$file:$line: $tree includes \"$name\", which is $other (only ${OUTSIDE_MAY_USE[*]})"
                ;;
            esac
        done
    done < <(includes_of "${files[@]}")
done

if [ $findings -ne 0 ]; then
    echo "check_includes: $findings finding(s); the layers are drawn in docs/architecture.md"
    exit 1
fi
echo "check_includes: the include graph follows the layers"
exit 0
