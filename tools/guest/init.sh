#!/bin/bash
# PID 1 of the test guest. Mounts what Xvfb and Wine need and the host's share,
# runs the one job named on the kernel command line (tavelin.job=PATH inside
# the share), leaves its output in job.log and its exit code in job.rc there,
# and powers off. It never returns: PID 1 ending would panic the kernel.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 TERM=dumb
# Every job gets the provisioned win32 prefix. Wine looks for its .NET and
# HTML add-ons unless they are turned off, and there is nothing to download.
export WINEPREFIX=/opt/wineprefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

say() { echo "tavelin-init: $*"; }
power_off() {
  kill -KILL -1 2>/dev/null
  sleep 0.5
  sync
  umount /share 2>/dev/null
  # A clean root, so that the provisioning boot leaves no journal to replay.
  mount -o remount,ro / || say "could not remount / read-only"
  echo o >/proc/sysrq-trigger
  sleep 60
}

mountpoint -q /proc || mount -t proc proc /proc
mountpoint -q /sys || mount -t sysfs sys /sys
mountpoint -q /dev || mount -t devtmpfs dev /dev
mkdir -p /dev/pts /dev/shm /share
mount -t devpts -o gid=5,mode=620,ptmxmode=666 devpts /dev/pts
mount -t tmpfs -o mode=1777 shm /dev/shm
mount -t tmpfs -o mode=1777 tmp /tmp
hostname guest
# 512000 is the most that this kernel's virtio transport takes (it cuts a larger msize down, with a warning).
if ! mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 share /share; then
  say "cannot mount the share"
  power_off
fi

job=
for word in $(</proc/cmdline); do
  case $word in tavelin.job=*) job=${word#tavelin.job=} ;; esac
done
if [ -z "$job" ] || [ ! -f "/share/$job" ]; then
  say "no job: tavelin.job='$job' names no file in the share"
  echo 127 >/share/job.rc
  power_off
fi

say "running $job"
started=$(date +%s%N)
(cd /share && exec bash "./$job") >/share/job.log 2>&1 </dev/null
rc=$?
say "$job ended with exit code $rc after $((($(date +%s%N) - started) / 1000000)) ms"
echo "$rc" >/share/job.rc.part && mv /share/job.rc.part /share/job.rc
power_off
