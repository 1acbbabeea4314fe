# Shared by the guest scripts (sourced): where the image lives, its key, the
# step being run for error messages, and one boot of the guest.
guest_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
guest_cache=${TAVELIN_GUEST_CACHE:-/var/cache/tavelin-guest}
qemu=qemu-system-x86_64

# Every failure names the step it stopped in, also the ones no check foresaw,
# and exits with the script's own failure code ($fail_code).
step=start
fail() { echo "$prog: step '$step' failed: $*" >&2; exit "${fail_code:-1}"; }
trap 'echo "$prog: step '"'"'$step'"'"' failed: a command at line $LINENO of $(basename "$0") exited non-zero" >&2; exit "${fail_code:-1}"' ERR

# The image is keyed by the files that make it: changing any of them makes a new one.
guest_key() { (cd "$guest_dir" && cat image.sh customize.sh init.sh provision.sh) | sha256sum | cut -c1-16; }

# guest_boot IMAGE_DIR DISK FORMAT SHARE JOB TIMEOUT
# Boots the guest on DISK with SHARE as its share and runs JOB (a path inside
# SHARE). The guest writes SHARE/job.log and, last, SHARE/job.rc; qemu writes
# the serial console to SHARE/console.log. Returns 124 when TIMEOUT seconds
# passed first (qemu is killed), else qemu's own status.
guest_boot() {
  local dir=$1 disk=$2 format=$3 share=$4 job=$5 limit=$6 rc=0 pin=()
  rm -f "$share/job.log" "$share/job.rc" "$share/console.log"
  [ -z "${TAVELIN_GUEST_CPUS:-}" ] || pin=(taskset -c "$TAVELIN_GUEST_CPUS")
  # TCG: there is no usable KVM. -cpu qemu64, not max: max offers SMAP, and the
  # guest kernel oopses when 32-bit Wine returns to 32-bit code through iret
  # (nosmap does not help). The disk is thrown away or checked after the boot,
  # so host flushes are not waited for (cache=unsafe). 12 GiB: Wine backs a
  # paging-file section with a file in /tmp, a tmpfs of half the memory, and
  # the plug-in caps its pictures at the free memory less a reserve; the two
  # runs of 2500 MB may run at once on the two lanes. Only the pages touched
  # take the machine's memory.
  timeout -k 10 "$limit" "${pin[@]}" "$qemu" -accel tcg,thread=multi -smp 2 -m 12288 -cpu qemu64 \
    -no-reboot -nic none -display none -monitor none -serial "file:$share/console.log" \
    -kernel "$dir/vmlinuz" -initrd "$dir/initrd.img" \
    -append "root=/dev/vda rw console=ttyS0 panic=-1 init=/sbin/tavelin-init tavelin.job=$job" \
    -drive "file=$disk,format=$format,if=virtio,cache=unsafe" \
    -virtfs "local,path=$share,mount_tag=share,security_model=none" &
  wait_for $! || rc=$?
  return "$rc"
}

# guest_lanes: how many programs the guest runs at once: one per host core
# that qemu may use, at most its two processors. TAVELIN_GUEST_CPUS (a list
# for taskset, such as 0) pins qemu to those cores: with one, the emulator
# runs about half as fast, as on a machine whose other core is busy.
guest_lanes() {
  local n
  if [ -n "${TAVELIN_GUEST_CPUS:-}" ]; then n=$(taskset -c "$TAVELIN_GUEST_CPUS" nproc); else n=$(nproc); fi
  [ "$n" -lt 2 ] && echo "$n" || echo 2
}

# wait_for PID: waits for a child started with &, and takes it along when this
# script is stopped by a signal (a foreground child would live on).
wait_for() {
  local rc=0
  trap "kill $1 2>/dev/null; exit 130" INT TERM HUP
  wait "$1" || rc=$?
  trap - INT TERM HUP
  return "$rc"
}
