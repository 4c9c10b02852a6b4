# The board's byte order in a real kernel: a 32-bit big-endian PowerPC VM (QEMU mac99) with two
# emulated SJA1000 cards on one CAN bus. The kernel is built once into a cache outside the clone.
set -euo pipefail
source scripts/lib.sh
source scripts/ppc/deps.sh
source sim/ppc-vm/ppc-vm.sh
need_packages gcc-powerpc-linux-gnu linux-source-6.1 qemu-system-ppc make bc bison flex libssl-dev \
    libelf-dev xz-utils bzip2 cpio gzip dpkg-dev perl util-linux

step() { echo "ppc-vm: $1 (at ${SECONDS} s)"; }
cache=${HUB_VM_CACHE:-/var/cache/hub-board-vm}/ppc
out=build-ppc-vm
mkdir -p "$out"

tree=$(ppcvm_kernel "$cache")
step "kernel ready"
busybox=$(ppcvm_busybox "$cache")
step "busybox ready"
ppcvm_module "$tree" "$out/sjacan" sjacan/canDev.c sjacan/canCompat.h sjacan/Kbuild
powerpc-linux-gnu-readelf -h "$out/sjacan/sjacan.ko" | grep -q 'Machine: *PowerPC$' ||
    { echo "ppc-vm: sjacan.ko is not a 32-bit PowerPC module" >&2; exit 1; }
step "sjacan built against the VM's kernel"
ppcvm_initramfs "$out/initramfs.cpio.gz" "$tree" "$busybox"
ppcvm_run "$tree" "$out/initramfs.cpio.gz" cards "$out/console.log" "${HUB_VM_SECONDS:-300}"
grep '^ppc-vm: \|^\(ok\|FAIL\) ' "$out/console.log"
step "VM checks passed"
