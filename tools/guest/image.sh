#!/usr/bin/env bash
# Makes the disk image of the 32-bit test guest (Debian 12 amd64 with 32-bit
# Wine and a provisioned win32 prefix) unless the cached one was made by these
# very scripts. Installs what it needs on this machine first. Run as root.
# Usage: image.sh      (the image goes to $TAVELIN_GUEST_CACHE, default /var/cache/tavelin-guest)
set -Eeuo pipefail
prog=image
. "$(dirname "$0")/lib.sh"
if [ -n "${TAVELIN_SKIP_GUEST32:-}" ] && [ "$TAVELIN_SKIP_GUEST32" != 0 ]; then
  echo "image: skipped (TAVELIN_SKIP_GUEST32 is set)"; exit 0
fi

started=$SECONDS
begin() { step=$1; step_started=$SECONDS; }
took() { echo "image: $step took $((SECONDS - step_started)) s"; }

begin "host packages"
missing=()
for p in qemu-system-x86 qemu-utils mmdebstrap e2fsprogs; do
  [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "image: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q || fail "apt-get update failed"
  apt-get install -y -q --no-install-recommends "${missing[@]}" || fail "cannot install ${missing[*]}"
fi
command -v "$qemu" >/dev/null || fail "$qemu is missing although its package is installed"
took

# A build killed outright can leave mmdebstrap's mounts (/proc, /sys, /dev/pts)
# in its root tree: they go first, and rm never crosses into another file system.
remove_tree() {
  local m
  for m in $(awk -v d="$1/" 'index($2, d) == 1 { print $2 }' /proc/mounts | sort -r); do umount -l "$m"; done
  rm -rf --one-file-system "$1"
}

step="image cache"
key=$(guest_key)
img=$guest_cache/$key
up_to_date() { [ "$(cat "$img/key" 2>/dev/null)" = "$key" ] && echo "image: $img is up to date"; }
up_to_date && exit 0
mkdir -p "$guest_cache"
# One build at a time; a second caller waits and then finds the image made.
exec 8>"$guest_cache/build.lock"
flock -x 8
up_to_date && exit 0
echo "image: building $img"
# Whatever is there without its key is the rest of a build that stopped.
work=$guest_cache/$key.building
remove_tree "$img"
remove_tree "$work"
# The root tree and the disk made from it each take about 2.3 GB until the tree goes.
free=$(df --output=avail -BG "$guest_cache" | tail -n 1 | tr -dc 0-9)
[ "$free" -ge 6 ] || fail "only $free GB free in $guest_cache; the build needs 6 GB"
mkdir -p "$work"

begin mirror
# The mirror this machine's apt uses (deb822 sources first, then sources.list).
apt_mirror() {
  local f=/etc/apt/sources.list.d/debian.sources
  [ -r "$f" ] && awk 'BEGIN { RS = ""; FS = "\n" }
    { deb = 0; uri = ""; suites = ""
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^Types:/ && $i ~ /[ \t]deb([ \t]|$)/) deb = 1
        if ($i ~ /^URIs:/) { split($i, w, /[ \t]+/); uri = w[2] }
        if ($i ~ /^Suites:/) suites = $i " "
      }
      if (deb && suites ~ /[ \t](bookworm|stable)[ \t]/) { print uri; exit } }' "$f"
  [ -r /etc/apt/sources.list ] && awk '$1 == "deb" { sub(/\[[^]]*\]/, ""); if ($3 == "bookworm" || $3 == "stable") { print $2; exit } }' /etc/apt/sources.list
  return 0
}
# The first line, once the list is read whole: head would stop reading early,
# and the writer's SIGPIPE would fail the build under pipefail.
mirror=${TAVELIN_GUEST_MIRROR:-}
if [ -z "$mirror" ]; then mirrors=$(apt_mirror); mirror=${mirrors%%$'\n'*}; fi
mirror=${mirror%/}
[ -n "$mirror" ] || fail "no Debian mirror for bookworm in this machine's apt sources; set TAVELIN_GUEST_MIRROR"
/usr/lib/apt/apt-helper download-file "$mirror/dists/bookworm/Release" "$work/Release" >"$work/mirror.log" 2>&1 ||
  fail "cannot fetch $mirror/dists/bookworm/Release ($(tail -n 1 "$work/mirror.log"))"
took

begin "root file system"
# Wine's X driver loads the X extension libraries at run time: they are only
# recommended, so they are named here.
packages=(linux-image-amd64 initramfs-tools kmod udev mount procps locales xvfb xauth fonts-ipafont-gothic
  wine wine32:i386 libxrender1:i386 libxcursor1:i386 libxi6:i386 libxrandr2:i386 libxinerama1:i386
  libxcomposite1:i386 libxfixes3:i386 libxxf86vm1:i386)
if ! mmdebstrap --variant=apt --architectures=amd64,i386 --aptopt='APT::Install-Recommends "false"' \
     --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-exclude=/usr/share/man/*' \
     --include="$(IFS=,; echo "${packages[*]}")" \
     --customize-hook="'$guest_dir/customize.sh' \"\$1\"" \
     bookworm "$work/root" "deb $mirror bookworm main" >"$work/mmdebstrap.log" 2>&1; then
  tail -n 20 "$work/mmdebstrap.log" >&2
  fail "mmdebstrap failed (whole log: $work/mmdebstrap.log)"
fi
took

begin "disk image"
cp "$work"/root/boot/vmlinuz-* "$work/vmlinuz"
cp "$work"/root/boot/initrd.img-* "$work/initrd.img"
truncate -s 6G "$work/disk.img"
mkfs.ext4 -q -F -L tavelin-guest -d "$work/root" "$work/disk.img"
remove_tree "$work/root"
took

begin "provisioning boot"
mkdir "$work/share"
cp "$guest_dir/provision.sh" "$work/share/"
rc=0
guest_boot "$work" "$work/disk.img" raw "$work/share" provision.sh 1200 || rc=$?
[ "$rc" -ne 124 ] || fail "the guest did not finish within 1200 s (console: $work/share/console.log)"
[ -f "$work/share/job.rc" ] || { tail -n 20 "$work/share/console.log" >&2; fail "the guest stopped before the job ended (console: $work/share/console.log)"; }
if [ "$(cat "$work/share/job.rc")" != 0 ]; then
  tail -n 20 "$work/share/job.log" >&2
  fail "the provisioning job failed (log: $work/share/job.log)"
fi
took

begin finish
mv "$work/share/job.log" "$work/provision.log"
rm -rf "$work/share" "$work/Release" "$work/mirror.log"
mv -T "$work" "$img"
# The key goes last: an image without it is never booted.
echo "$key" >"$img/key"
# Older images go, unless a guest is running on one (it holds a lock on its key).
for d in "$guest_cache"/*/; do
  d=${d%/}
  [ "$d" != "$img" ] || continue
  if [ -f "$d/key" ]; then flock -n -x "$d/key" rm -rf "$d" || true; else remove_tree "$d"; fi
done
echo "image: built $img ($(du -sh --apparent-size "$img/disk.img" | cut -f1) sparse disk, $(du -sh "$img/disk.img" | cut -f1) used) in $((SECONDS - started)) s"
