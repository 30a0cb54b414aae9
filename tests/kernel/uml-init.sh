#!/bin/sh
# PID 1 of the throwaway user-mode Linux guest started by uml-run.sh.
#
# The root filesystem is the host's, read-only through hostfs; everything the
# guest writes goes to a tmpfs on /run, to the two ext4 images (ubda, ubdb) or
# to the runner's work directory ($orva_work, mounted through hostfs; the
# kernel hands unknown name=value parameters to init as variables). Steps:
# mount the kernel filesystems, load the quota format modules, put classic
# vfsv0 quotas on ubda (on) and ubdb (quota files made, quotas off), describe
# both volumes to the platform stand-in, run the command that the runner wrote,
# hand back its output and exit status, and power the guest off.

PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
umask 022

G=/run/orva
H=$G/host

log() { echo "orva-init: $*"; }

# Powers off without returning: PID 1 must not exit, or the kernel panics.
power_off() {
    sync
    umount "$H" 2>/dev/null
    echo o >/proc/sysrq-trigger
    while :; do sleep 60; done
}

setup_failed() {
    log "FAILED: $*"
    echo "$*" >"$H/setup-failed"
    power_off
}

mount -t proc proc /proc
mount -t sysfs sysfs /sys
grep -q ' /dev devtmpfs ' /proc/mounts || mount -t devtmpfs devtmpfs /dev
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p "$H" "$G/tmp" "$G/root"
chmod 1777 "$G/tmp"

if [ -z "${orva_work:-}" ] || ! mount -t hostfs -o "$orva_work" hostfs "$H"; then
    log "cannot reach the work directory '${orva_work:-}' of the runner"
    echo o >/proc/sysrq-trigger
    while :; do sleep 60; done
fi
: >"$H/booted"

# quota_v2 (the vfsv0 format) needs quota_tree; either may be built in.
moddir=${orva_modules:-/usr/lib/uml/modules/$(uname -r)}
for m in quota_tree quota_v2; do
    [ -d "/sys/module/$m" ] && continue
    ko=$(find "$moddir/kernel/fs/quota" -name "$m.ko*" 2>/dev/null | head -n 1)
    [ -n "$ko" ] || setup_failed "module $m not found under $moddir"
    insmod "$ko" || setup_failed "insmod $ko failed"
done

# Classic quota files, made and switched on by the quota tools, as on a host.
ON=$G/vol-on
OFF=$G/vol-off
mkdir -p "$ON" "$OFF"
mount -t ext4 -o usrquota,grpquota /dev/ubda "$ON" || setup_failed "mount /dev/ubda failed"
mount -t ext4 -o usrquota,grpquota /dev/ubdb "$OFF" || setup_failed "mount /dev/ubdb failed"
quotacheck -cgu -F vfsv0 "$ON" || setup_failed "quotacheck of $ON failed"
quotacheck -cgu -F vfsv0 "$OFF" || setup_failed "quotacheck of $OFF failed"
quotaon -F vfsv0 "$ON" || setup_failed "quotaon of $ON failed"

# The platform stand-in's view of this machine (docs/platform-linux.md).
mkdir -p "$G/root/etc/orvaplatform" "$G/root/etc.defaults" "$G/root/sbin"
cat >"$G/root/etc/orvaplatform/volumes.conf" <<EOF
/dev/ubda $ON ext4
/dev/ubdb $OFF ext4
EOF
echo 'supportquota="yes"' >"$G/root/etc.defaults/orvainfo.conf"
for tool in quotacheck quotaon quotaoff; do
    ln -s "$(command -v "$tool")" "$G/root/sbin/$tool"
done

ORVA_PLATFORM_ROOT=$G/root
ORVA_KERNEL_VOLUME=$ON
ORVA_KERNEL_VOLUME_QUOTA_OFF=$OFF
HOME=$G/tmp
TMPDIR=$G/tmp
LC_ALL=C
export ORVA_PLATFORM_ROOT ORVA_KERNEL_VOLUME ORVA_KERNEL_VOLUME_QUOTA_OFF HOME TMPDIR LC_ALL
unset orva_work orva_modules mem uml_dir umid

# The runner's command file sets ORVA_GUEST_TIMEOUT and ORVA_GUEST_CWD,
# exports the GTEST_* variables and puts the program and its arguments in "$@".
[ -r "$H/command" ] || setup_failed "no command file"
. "$H/command"
log "running $*"
(cd "$ORVA_GUEST_CWD" 2>/dev/null || cd /; exec timeout -k 5 "$ORVA_GUEST_TIMEOUT" "$@") \
    >"$H/output.log" 2>&1 </dev/null
status=$?
log "program exit status $status"

umount "$ON" "$OFF" 2>/dev/null
echo "$status" >"$H/status.tmp" && mv "$H/status.tmp" "$H/status"
power_off
