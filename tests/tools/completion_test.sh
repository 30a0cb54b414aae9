#!/usr/bin/env bash
# The bash completion of orvaquota: subcommands, their second words and
# options, and, run inside a sandbox, its share names, its ext volume and the
# users and groups whose quota would be enforced (served by nss_wrapper
# there). The sandbox also holds shares and a user whose names are shell code:
# offering them must run nothing.
#   completion_test.sh TOOL SANDBOX_PROGRAM COMPLETION_FILE
set -uo pipefail
if [ "${1-}" != --inside ]; then
    dir=$(mktemp -d "${TMPDIR:-/tmp}/orvaquota-completion-XXXXXX")
    trap 'rm -rf "$dir"' EXIT
    sb=$dir/sb
    "$2" create "$sb" >/dev/null || exit 1
    mkdir "$sb/volume2/evil" "$sb/volume2/spaced" || exit 1
    # shellcheck disable=SC2016
    printf '%s\n' '$(touch${IFS}'"$dir"'/ran-dollar) ../volume2/evil' \
        '`touch${IFS}'"$dir"'/ran-backtick` ../volume2/evil' \
        'my\040share ../volume2/spaced' >>"$sb/root/etc/orvaplatform/shares.conf" || exit 1
    # shellcheck disable=SC2016
    printf '%s\n' '$(touch${IFS}'"$dir"'/ran-user):x:2100:1001::/:/bin/sh' >>"$sb/passwd" || exit 1
    "$2" run "$sb" -- bash "$0" --inside "$1" "$3" "$sb" "$dir"
    exit
fi
tool=$2
sandbox=$4
marks=$5
PATH=$(dirname "$tool"):$PATH
# shellcheck disable=SC1090
source "$3"

# The completions offered for the last word of the command line given, as
# bash splits it (a "=" is a word of its own where COMP_WORDBREAKS holds it).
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

# Commands, second words and options.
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
expect --help orvaquota --h
refuse --sandbox orvaquota --
expect user orvaquota help u
expect get orvaquota help user g
refuse get orvaquota help user get ""
refuse report orvaquota nosuch user ""
# The short options, where the command takes them.
expect -n orvaquota report -
expect -p orvaquota report -
expect -H orvaquota report -
expect -n orvaquota user get --share docs -
expect -H orvaquota shares -
refuse -n orvaquota shares -
refuse -p orvaquota user set --share docs -
expect -v orvaquota -
expect --version orvaquota --v
expect --check-first orvaquota user set --share docs --batch --c
refuse --version orvaquota report --v
# The report's fields, after -s/-S and in the list of -o.
expect used orvaquota report --share docs -s u
expect --sort-desc=enforced orvaquota report --share docs --sort-desc=e
expect user,quota orvaquota report --share docs -o user,q
expect --fields=user,use% orvaquota report --share docs --fields=user,use

# Shares, with "--share NAME" and "--share=NAME" in either split.
expect docs orvaquota report --share d
expect vault orvaquota report --share ""
expect --share=docs orvaquota report --share=d
expect docs orvaquota report --share = d
expect media orvaquota report --share =
expect 'my\ share' orvaquota report --share my
expect docs orvaquota -v user get -n --share d
# The ext volume, and nothing else, after --volume.
expect "$sandbox/volume1" orvaquota report --volume ""
expect "--volume=$sandbox/volume1" orvaquota report "--volume=$sandbox/"
refuse "$sandbox/volume2" orvaquota report --volume ""
refuse "$sandbox/root" orvaquota report --volume "$sandbox/"

# Users and groups whose quota would be enforced: no root, no administrator,
# no group of administrators or system users alone.
expect carol orvaquota explain --share docs --user c
expect erin orvaquota user get --share docs e
expect alice orvaquota user get --share docs bob ""
expect alice orvaquota user set --share docs ""
expect --user=alice orvaquota check --user=a
expect alice orvaquota check --user = a
refuse root orvaquota user get --share docs ""
refuse admin orvaquota user get --share docs ""
refuse admin orvaquota explain --share docs --user ""
refuse root orvaquota refresh --user ""
refuse alice orvaquota user set --share docs alice ""
refuse alice orvaquota user set --share docs --batch ""
expect students orvaquota group set --share docs st
expect staff orvaquota group get --volume "$sandbox/volume1" ""
refuse administrators orvaquota group set --share docs ""
refuse root orvaquota group get --share docs ""
refuse staff orvaquota group set --share docs staff ""

# Names that are shell code are offered as words and never run.
offered orvaquota report --share "" >/dev/null
offered orvaquota user get --share docs "" >/dev/null
offered orvaquota explain --share docs --user "" >/dev/null
for m in ran-dollar ran-backtick ran-user; do
    [ ! -e "$marks/$m" ] || { echo "FAIL: completing a name ran it ($m)"; fail=1; }
done
# shellcheck disable=SC2016
name='$(touch${IFS}'"$marks"'/ran-dollar)'
printf -v quoted '%q' "$name"
expect "$quoted" orvaquota report --share '$'
[ $fail -eq 0 ] && echo "completion as expected"
exit $fail
