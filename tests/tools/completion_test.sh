#!/usr/bin/env bash
# The bash completion of orvaquota: subcommands, their second words and
# options, share names of a sandbox and its user names.
#   completion_test.sh TOOL COMPLETION_FILE
set -uo pipefail
tool=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/orvaquota-completion-XXXXXX")
trap 'rm -rf "$dir"' EXIT
"$tool" sandbox create "$dir/sb" >/dev/null || exit 1
PATH=$(dirname "$tool"):$PATH
# shellcheck disable=SC1090
source "$2"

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
expect openmetrics orvaquota report --format o
expect docs orvaquota --sandbox "$dir/sb" report --share d
expect vault orvaquota --sandbox "$dir/sb" report --share ""
expect carol orvaquota --sandbox "$dir/sb" explain --share docs --user c
expect erin orvaquota --sandbox "$dir/sb" user get --share docs e
[ $fail -eq 0 ] && echo "completion as expected"
exit $fail
