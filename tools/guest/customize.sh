#!/usr/bin/env bash
# mmdebstrap's customize hook: makes the fresh Debian root in $1 the test guest.
set -euo pipefail
root=$1
here=$(cd "$(dirname "$0")" && pwd)

install -m 755 "$here/init.sh" "$root/sbin/tavelin-init"
echo guest >"$root/etc/hostname"
printf '127.0.0.1 localhost guest\n' >"$root/etc/hosts"

# The disk, its file system and the share must be usable before the init runs.
# Only they go into the initramfs: with the default (most drivers) every boot
# spends seconds unpacking and probing drivers that this machine never has.
printf '%s\n' virtio_pci virtio_blk ext4 9pnet_virtio 9p >>"$root/etc/initramfs-tools/modules"
sed -i 's/^MODULES=.*/MODULES=list/' "$root/etc/initramfs-tools/initramfs.conf"
chroot "$root" update-initramfs -u -k all

# Wine takes its ANSI code page from the locale: code page 932 needs ja_JP.SJIS.
# localedef exits 1 for warnings about the charmap and still writes the locale.
chroot "$root" localedef -f SHIFT_JIS -i ja_JP ja_JP.SJIS 2>/dev/null || test $? -eq 1
[[ $'\n'$(chroot "$root" locale -a)$'\n' == *$'\n'ja_JP.sjis$'\n'* ]]
