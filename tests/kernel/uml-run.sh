#!/bin/bash
# Runs one test program inside a throwaway user-mode Linux kernel and returns
# its exit status.
#
#   uml-run.sh [--timeout SEC] [--name NAME] [--artifacts DIR] [--] PROGRAM [ARG...]
#
# The guest sees the host's userspace read-only through hostfs. The runner
# makes a private work directory with two fresh ext4 images (ubda: quotas on,
# ubdb: quota files present, quotas off); tests/kernel/uml-init.sh, PID 1 of
# the guest, prepares them, runs PROGRAM and writes its output and exit status
# back into the work directory. Nothing on the host is mounted or changed; the
# work directory is removed at the end.
#
# Exit status: the program's status (a program status of 77 is reported as 1,
# so that a failing program never reads as skipped); 77 when the tier cannot
# run here, with the reason on stdout, except when CI is set, where a tier that
# cannot run fails with 1; 1 when the guest could not be prepared or timed out.
# On failure the kernel's console output is copied to DIR/NAME.console.log and
# the program's output to DIR/NAME.output.log.
#
# Environment: ORVA_UML_KERNEL (default /usr/bin/linux.uml), ORVA_UML_MODULES
# (default /usr/lib/uml/modules), ORVA_UML_MEM (default 256M), ORVA_UML_TMPDIR
# (first choice for the work directory), ORVA_UML_KEEP=1 keeps the work
# directory. GTEST_* variables are passed on to the program; the XML report of
# GTEST_OUTPUT=xml:PATH is written by the guest and copied to PATH.

set -u

readonly SKIP_CODE=77
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly HERE
readonly INIT=$HERE/uml-init.sh

timeout_s=240
name=kernel
artifacts=
while [ $# -gt 0 ]; do
    case $1 in
        --timeout) timeout_s=$2; shift 2 ;;
        --name) name=$2; shift 2 ;;
        --artifacts) artifacts=$2; shift 2 ;;
        --) shift; break ;;
        -*) echo "uml-run: unknown option $1" >&2; exit 2 ;;
        *) break ;;
    esac
done
if [ $# -lt 1 ]; then
    echo "usage: uml-run.sh [--timeout SEC] [--name NAME] [--artifacts DIR] [--] PROGRAM [ARG...]" >&2
    exit 2
fi

say() { echo "uml-run: $*"; }

# The tier could not run on this machine: skipped, or a failure under CI.
cannot_run() {
    if [ -n "${CI+set}" ]; then
        say "FAILED: the kernel tier cannot run here and CI is set: $*"
        exit 1
    fi
    say "SKIPPED: $*"
    exit "$SKIP_CODE"
}

# The kernel's messages, the init script's lines and the program's output are
# all kept when a case fails.
keep_artifacts() {
    [ -n "$artifacts" ] || return 0
    mkdir -p "$artifacts" || return 0
    [ -f "$work/console.log" ] && cp "$work/console.log" "$artifacts/$name.console.log"
    [ -f "$work/host/output.log" ] && cp "$work/host/output.log" "$artifacts/$name.output.log"
    say "kernel console kept in $artifacts/$name.console.log"
}

fail() {
    say "FAILED: $*"
    if [ -f "$work/console.log" ]; then
        echo "---- last lines of the kernel console ----"
        tail -n 40 "$work/console.log"
        echo "------------------------------------------"
    fi
    keep_artifacts
    exit 1
}

# ---- what the tier needs --------------------------------------------------

[ -z "$artifacts" ] || rm -f "$artifacts/$name.console.log" "$artifacts/$name.output.log"

kernel=${ORVA_UML_KERNEL:-/usr/bin/linux.uml}
[ -x "$kernel" ] || cannot_run "no user-mode Linux kernel at $kernel (Debian package user-mode-linux)"
version=$("$kernel" --version 2>/dev/null | head -n 1)
[ -n "$version" ] || cannot_run "$kernel --version printed no kernel version"
moddir=${ORVA_UML_MODULES:-/usr/lib/uml/modules}/$version
[ -d "$moddir" ] || cannot_run "no modules of the user-mode kernel $version in $moddir"

PATH=/usr/sbin:/usr/bin:/sbin:/bin:$PATH
for tool in mkfs.ext4 mkfs.btrfs btrfs insmod quotacheck quotaon setquota repquota keyctl timeout; do
    command -v "$tool" >/dev/null 2>&1 ||
        cannot_run "$tool is missing (packages e2fsprogs, btrfs-progs, kmod, quota, keyutils, coreutils)"
done

program=$1
shift
case $program in
    /*) ;;
    *) program=$(command -v -- "$program" 2>/dev/null || echo "$PWD/$program") ;;
esac
[ -x "$program" ] || { echo "uml-run: $program is not an executable program" >&2; exit 2; }
# The guest mounts its own /proc, /sys, /dev and /run over the host's.
case $program in
    /proc/* | /sys/* | /dev/* | /run/*)
        echo "uml-run: $program lies under a directory that the guest covers" >&2
        exit 2 ;;
esac

# The work directory holds the kernel's memory file, which the kernel maps
# executable, and the images: it needs exec, room for the memory, and a path
# that the kernel command line and the hostfs mount option take whole.
mem=${ORVA_UML_MEM:-256M}
case $mem in
    [1-9]*M) [[ ${mem%M} =~ ^[0-9]+$ ]] || { echo "uml-run: ORVA_UML_MEM must be <n>M" >&2; exit 2; } ;;
    *) echo "uml-run: ORVA_UML_MEM must be <n>M" >&2; exit 2 ;;
esac
need_kb=$(( ${mem%M} * 1024 + 200 * 1024 ))
work=
reasons=
for base in ${ORVA_UML_TMPDIR:+"$ORVA_UML_TMPDIR"} /dev/shm "${TMPDIR:-/tmp}"; do
    if [ ! -d "$base" ] || [ ! -w "$base" ]; then
        reasons+=" $base: not a writable directory;"
        continue
    fi
    free_kb=$(df -Pk "$base" 2>/dev/null | awk 'NR == 2 { print $4 }')
    if [ -z "$free_kb" ] || [ "$free_kb" -lt "$need_kb" ]; then
        reasons+=" $base: less than $need_kb KB free;"
        continue
    fi
    d=$(mktemp -d "$base/orva-uml.XXXXXX" 2>/dev/null) || { reasons+=" $base: mktemp failed;"; continue; }
    case $d in
        *[[:space:],]*) rm -rf "$d"; reasons+=" $base: path with blanks or commas;"; continue ;;
    esac
    if cp /bin/true "$d/exec-probe" 2>/dev/null && "$d/exec-probe"; then
        rm -f "$d/exec-probe"
        work=$d
        break
    fi
    rm -rf "$d"
    reasons+=" $base: no exec;"
done
[ -n "$work" ] || cannot_run "no directory for the kernel's memory file:$reasons"

cleanup() {
    if [ "${ORVA_UML_KEEP:-0}" = 1 ]; then
        say "work directory kept: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# ---- the guest's volumes and command --------------------------------------

mkdir -p "$work/host"
for img in vol-on vol-off vol-tools; do
    if ! truncate -s 64M "$work/$img.img" ||
        ! mkfs.ext4 -q -F -L "$img" "$work/$img.img" >"$work/mkfs.log" 2>&1; then
        fail "mkfs.ext4 of $img failed: $(cat "$work/mkfs.log")"
    fi
done
# btrfs needs at least about 110 MB; the image is sparse, so its size costs
# only what the guest writes.
if ! truncate -s 256M "$work/vol-btrfs.img" ||
    ! mkfs.btrfs -q -f -L vol-btrfs "$work/vol-btrfs.img" >"$work/mkfs.log" 2>&1; then
    fail "mkfs.btrfs of vol-btrfs failed: $(cat "$work/mkfs.log")"
fi

xml_target=
case ${GTEST_OUTPUT:-} in
    xml:*/) xml_target=${GTEST_OUTPUT#xml:}$(basename "$program").xml ;;
    xml:?*) xml_target=${GTEST_OUTPUT#xml:} ;;
    xml) xml_target=$PWD/test_detail.xml ;;
esac

# A word for the guest's POSIX shell, single-quoted.
quote() { printf "'%s'" "${1//\'/\'\\\'\'}"; }

guest_timeout=$(( timeout_s > 60 ? timeout_s - 30 : timeout_s / 2 ))
{
    printf 'ORVA_GUEST_TIMEOUT=%d\n' "$guest_timeout"
    printf 'ORVA_GUEST_CWD=%s\n' "$(quote "$PWD")"
    while IFS= read -r var; do
        printf 'export %s=%s\n' "$var" "$(quote "${!var}")"
    done < <(compgen -e | grep '^GTEST_' | grep -v '^GTEST_OUTPUT$')
    # The guest cannot write the host's tree: an XML report is written into
    # the work directory and copied to where it was asked for.
    if [ -n "$xml_target" ]; then
        printf 'export GTEST_OUTPUT=xml:/run/orva/host/report.xml\n'
    fi
    printf 'set --'
    for arg in "$program" "$@"; do printf ' %s' "$(quote "$arg")"; done
    printf '\n'
} >"$work/host/command"

# ---- boot -----------------------------------------------------------------

# umid and uml_dir keep the management socket in the work directory instead of
# the caller's home; TMPDIR places the memory file; con0 writes the console to
# stdout and reads nothing; the other consoles and serial lines go nowhere; no
# network device is configured. A guest panic aborts the kernel process, so
# core files are switched off.
ulimit -c 0
start=$(date +%s.%N)
TMPDIR=$work timeout -k 10 "$timeout_s" "$kernel" \
    umid="orva-uml-$$" uml_dir="$work" mem="$mem" \
    root=/dev/root rootfstype=hostfs rootflags=/ ro init="$INIT" \
    orva_work="$work/host" orva_modules="$moddir" \
    ubd0="$work/vol-on.img" ubd1="$work/vol-off.img" \
    ubd2="$work/vol-tools.img" ubd3="$work/vol-btrfs.img" \
    con=null ssl=null con0=null,fd:1 \
    </dev/null >"$work/console.log" 2>&1
kernel_rc=$?
elapsed=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')

[ -f "$work/host/output.log" ] && cat "$work/host/output.log"
if [ -n "$xml_target" ] && [ -f "$work/host/report.xml" ]; then
    mkdir -p "$(dirname "$xml_target")" && cp "$work/host/report.xml" "$xml_target"
fi

if [ ! -f "$work/host/booted" ]; then
    # The kernel never ran our init: the machine does not let user-mode Linux
    # run (ptrace forbidden, memory file refused...).
    tail -n 20 "$work/console.log"
    keep_artifacts
    cannot_run "user-mode Linux did not reach its init (kernel exit status $kernel_rc)"
fi
if [ -f "$work/host/setup-failed" ]; then
    fail "the guest could not be prepared: $(cat "$work/host/setup-failed")"
fi
if [ ! -f "$work/host/status" ]; then
    [ "$kernel_rc" = 124 ] && fail "the guest did not finish within $timeout_s s"
    fail "the guest stopped without an exit status (kernel exit status $kernel_rc)"
fi
status=$(cat "$work/host/status")
say "guest boot and run took $elapsed s; program exit status $status"
case $status in
    0) exit 0 ;;
    124) fail "the program did not finish within $guest_timeout s" ;;
    "$SKIP_CODE") fail "the program exited with $SKIP_CODE" ;;
    '' | *[!0-9]*) fail "unreadable exit status '$status'" ;;
    *) say "FAILED: program exit status $status"; keep_artifacts; exit "$status" ;;
esac
