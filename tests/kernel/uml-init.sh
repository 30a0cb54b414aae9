#!/bin/sh
# PID 1 of the throwaway user-mode Linux guest started by uml-run.sh.
#
# The root filesystem is the host's, read-only through hostfs; everything the
# guest writes goes to a tmpfs on /run, to the two ext4 images (ubda, ubdb) or
# to the runner's work directory ($orva_work, mounted through hostfs; the
# kernel hands unknown name=value parameters to init as variables). Steps:
# mount the kernel filesystems, load the quota format modules, put classic
# vfsv0 quotas on ubda (on) and ubdb (quota files made, quotas off), mount
# ubdc with quota options and no quota files (for the quota tool cases), mount
# the btrfs volume ubdd with quotas enabled and two subvolume shares, stack an
# eCryptfs mount on a lower directory of ubda, give the guest its own users
# and groups, describe all of it to the platform stand-in, run the command that
# the runner wrote, hand back its output and exit status, and power the guest
# off.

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
# The top of a volume holds its store, so it is root's alone (0755, as a real
# mount point is); users of the guest write their own files in "users", a
# directory for everyone below it.
mkdir -p "$ON/users" "$OFF/users"
chmod 1777 "$ON/users" "$OFF/users"

# vol-tools: quota options but no quota files yet and quotas off, the state
# in which an administrator runs quotacheck and quotaon.
TOOLS=$G/vol-tools
mkdir -p "$TOOLS"
mount -t ext4 -o usrquota,grpquota /dev/ubdc "$TOOLS" || setup_failed "mount /dev/ubdc failed"
mkdir -p "$TOOLS/users"
chmod 1777 "$TOOLS/users"

# The btrfs volume: quota accounting on, two subvolumes as shares and a plain
# directory beside them.
BTRFS=$G/vol-btrfs
mkdir -p "$BTRFS"
mount -t btrfs /dev/ubdd "$BTRFS" || setup_failed "mount /dev/ubdd (btrfs) failed"
btrfs quota enable "$BTRFS" || setup_failed "btrfs quota enable $BTRFS failed"
for sv in share-a share-b; do
    btrfs -q subvolume create "$BTRFS/$sv" || setup_failed "btrfs subvolume create $sv failed"
done
mkdir -p "$BTRFS/plain"
chmod 1777 "$BTRFS/share-a" "$BTRFS/share-b" "$BTRFS/plain"

# eCryptfs over a lower directory of vol-on, mounted inside that volume as an
# encrypted share is: the file key is an "encrypted" key of the ecryptfs
# format, sealed by a random user key, both in root's user keyring.
for m in crypto/ecb crypto/cbc security/keys/encrypted-keys/encrypted-keys fs/ecryptfs/ecryptfs; do
    name=${m##*/}
    [ -d "/sys/module/$name" ] && continue
    ko=$(find "$moddir/kernel/${m%/*}" -maxdepth 1 -name "$name.ko*" 2>/dev/null | head -n 1)
    [ -n "$ko" ] || setup_failed "module $name not found under $moddir"
    insmod "$ko" || setup_failed "insmod $ko failed"
done
CRYPT_LOWER=$ON/@crypt@
CRYPT=$ON/crypt
CRYPT_SIG=0123456789abcdef
mkdir -p "$CRYPT_LOWER" "$CRYPT"
chmod 1777 "$CRYPT_LOWER"
kmk=$(od -An -N32 -tx1 /dev/urandom | tr -d ' \n')
keyctl add user orva-kmk "$kmk" @u >/dev/null || setup_failed "keyctl add user orva-kmk failed"
keyctl add encrypted "$CRYPT_SIG" "new ecryptfs user:orva-kmk 64" @u >/dev/null ||
    setup_failed "keyctl add encrypted $CRYPT_SIG failed"
mount -t ecryptfs -o "ecryptfs_sig=$CRYPT_SIG,ecryptfs_cipher=aes,ecryptfs_key_bytes=16" \
    "$CRYPT_LOWER" "$CRYPT" || setup_failed "mount of eCryptfs on $CRYPT failed"
chmod 1777 "$CRYPT"

# The guest's own users and groups over the host's files (read-only through
# hostfs, so bound from the tmpfs): four users of primary group orvausers,
# orvastaff and orvadev as supplementary groups, orvaadm an administrator.
mkdir -p "$G/etc"
{
    cat /etc/passwd
    for u in ann:2101 ben:2102 cid:2103 adm:2104; do
        echo "orva${u%%:*}:x:${u#*:}:2100::/nonexistent:/bin/false"
    done
} >"$G/etc/passwd"
{
    cat /etc/group
    echo "orvausers:x:2100:"
    echo "orvastaff:x:2200:orvaann,orvaben,orvaadm"
    echo "orvadev:x:2201:orvaben"
    echo "orvaadmins:x:2300:orvaadm"
} >"$G/etc/group"
mount --bind "$G/etc/passwd" /etc/passwd || setup_failed "bind of /etc/passwd failed"
mount --bind "$G/etc/group" /etc/group || setup_failed "bind of /etc/group failed"

# The platform stand-in's view of this machine (docs/platform-linux.md).
mkdir -p "$G/root/etc/orvaplatform" "$G/root/etc.defaults" "$G/root/sbin" "$ON/ext-share"
cat >"$G/root/etc/orvaplatform/volumes.conf" <<EOF
/dev/ubda $ON ext4
/dev/ubdb $OFF ext4
/dev/ubdc $TOOLS ext4
/dev/ubdd $BTRFS btrfs
EOF
cat >"$G/root/etc/orvaplatform/shares.conf" <<EOF
share-a $BTRFS/share-a
share-b $BTRFS/share-b
plain $BTRFS/plain
ext-share $ON/ext-share
EOF
echo 'admin_group="orvaadmins"' >"$G/root/etc/orvaplatform/platform.conf"
printf 'supportquota="yes"\nsupport_share_user_quota="yes"\n' >"$G/root/etc.defaults/orvainfo.conf"
for tool in quotacheck quotaon quotaoff btrfs; do
    ln -s "$(command -v "$tool")" "$G/root/sbin/$tool"
done

ORVA_PLATFORM_ROOT=$G/root
ORVA_KERNEL_VOLUME=$ON
ORVA_KERNEL_VOLUME_QUOTA_OFF=$OFF
ORVA_KERNEL_VOLUME_TOOLS=$TOOLS
ORVA_KERNEL_BTRFS=$BTRFS
ORVA_KERNEL_CRYPT=$CRYPT
HOME=$G/tmp
TMPDIR=$G/tmp
LC_ALL=C
export ORVA_PLATFORM_ROOT ORVA_KERNEL_VOLUME ORVA_KERNEL_VOLUME_QUOTA_OFF ORVA_KERNEL_VOLUME_TOOLS
export ORVA_KERNEL_BTRFS ORVA_KERNEL_CRYPT HOME TMPDIR LC_ALL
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

umount "$CRYPT" 2>/dev/null
umount "$ON" "$OFF" "$TOOLS" "$BTRFS" 2>/dev/null
echo "$status" >"$H/status.tmp" && mv "$H/status.tmp" "$H/status"
power_off
