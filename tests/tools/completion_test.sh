#!/usr/bin/env bash
# The bash completion of orvaquota: subcommands, their second words and
# options, and, run inside a sandbox, its share names and its user and group
# names (served by nss_wrapper there).
#   completion_test.sh TOOL SANDBOX_PROGRAM COMPLETION_FILE
set -uo pipefail
if [ "${1-}" != --inside ]; then
    dir=$(mktemp -d "${TMPDIR:-/tmp}/orvaquota-completion-XXXXXX")
    trap 'rm -rf "$dir"' EXIT
    "$2" create "$dir/sb" >/dev/null || exit 1
    "$2" run "$dir/sb" -- bash "$0" --inside "$1" "$3"
    exit
fi
tool=$2
PATH=$(dirname "$tool"):$PATH
# shellcheck disable=SC1090
source "$3"

# The completions offered for the last word of the command line given.
offered() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _orvaquota
    echo "${COMPREPLY[*]}"
}

fail=0
expect() {
    local want=$1 got
    shift
    got=$(offered "$@")
    [[ " $got " == *" $want "* ]] || { echo "FAIL: '$*' offers '$got', not $want"; fail=1; }
}
refuse() {
    local unwanted=$1 got
    shift
    got=$(offered "$@")
    [[ " $got " != *" $unwanted "* ]] || { echo "FAIL: '$*' offers $unwanted"; fail=1; }
}

expect user orvaquota us
expect share-quota orvaquota sh
expect set orvaquota user s
refuse report orvaquota user ""
expect --dry-run orvaquota group set --share docs --d
expect --format orvaquota report --f
expect --force orvaquota restore --share docs --f
expect --dry-run orvaquota restore --share docs --d
expect openmetrics orvaquota report --format o
expect prometheus orvaquota report --format p
expect html orvaquota report --format h
expect --output orvaquota report --o
expect docs orvaquota report --share d
expect vault orvaquota report --share ""
expect carol orvaquota explain --share docs --user c
expect erin orvaquota user get --share docs e
expect students orvaquota group set --share docs st
expect --help orvaquota --h
refuse --sandbox orvaquota --
expect user orvaquota help u
expect get orvaquota help user g
[ $fail -eq 0 ] && echo "completion as expected"
exit $fail
