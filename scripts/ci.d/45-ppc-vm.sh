# shellcheck shell=bash
# The board's byte order in a real kernel: a 32-bit big-endian PowerPC VM (QEMU mac99) with two
# emulated SJA1000 cards on one CAN bus. The kernel is built once into a cache outside the clone.
# First the two cards under the mainline driver, then the board VM's jobs (sim/board-vm) on this
# kernel: the driver tests of sjacan_pci.ko and the exam cycle of the cross-built hub.
set -euo pipefail
source scripts/lib.sh
source scripts/ppc/deps.sh
source sim/ppc-vm/ppc-vm.sh
# QEMU's VGA model, which the mac99 firmware needs as its output device, loads its option ROM from
# seabios: qemu-system-ppc only recommends that package. The host's gcc builds the kernel's and the
# libraries' build-time programs.
need_packages gcc-powerpc-linux-gnu g++-powerpc-linux-gnu linux-source-6.1 qemu-system-ppc seabios make bc \
    bison flex libssl-dev libelf-dev xz-utils bzip2 cpio gzip dpkg-dev perl util-linux kmod cmake pkg-config \
    googletest autoconf automake libtool autopoint gettext file binutils-powerpc-linux-gnu gcc libc6-dev

step() { echo "ppc-vm: $1 (at ${SECONDS} s)"; }
cache=${HUB_VM_CACHE:-/var/cache/hub-board-vm}/ppc
out="build-ppc-vm"
mkdir -p "$out"

tree=$(ppcvm_kernel "$cache")
step "kernel ready"
busybox=$(ppcvm_busybox "$cache")
step "busybox ready"
ppcvm_module "$tree" "$out/sjacan" sjacan/*.c sjacan/*.h sjacan/Kbuild
powerpc-linux-gnu-readelf -h "$out/sjacan/sjacan.ko" | grep -q 'Machine: *PowerPC$' ||
    { echo "ppc-vm: sjacan.ko is not a 32-bit PowerPC module" >&2; exit 1; }
step "sjacan built against the VM's kernel"
ppcvm_initramfs "$out/initramfs.cpio.gz" "$tree" "$busybox"
ppcvm_run "$tree" "$out/initramfs.cpio.gz" cards "$out/console.log" "${HUB_VM_SECONDS:-300}"
grep '^ppc-vm: \|^\(ok\|FAIL\) ' "$out/console.log"
step "VM checks passed"

# The board's programs from the PowerPC stage's tree (stage 40 runs first and leaves it built; the
# same configuration here builds only what the VM carries when it did not).
build="build-ppc"
prefix=$PWD/$build/deps/prefix
toolchain=$PWD/cmake/toolchain-powerpc.cmake
ppc_deps "$prefix" "$toolchain" "$PWD/$build/deps/work"
step "target libraries ready"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHUB_CROSS_PREFIX=powerpc-linux-gnu- -DHUB_CROSS_DEPS="$prefix" -DHUB_WERROR=ON -DHUB_BENCH=OFF >/dev/null
# The PC console drives the exam cycle: a tree configured without it cannot run the job.
help=$(cmake --build "$build" --target help)
grep -q '^\.\.\. board-console$' <<<"$help" ||
    { echo "ppc-vm: the cross build has no board-console (libedit or ncursesw missing in $prefix)" >&2; exit 1; }
targets=(hub mac board-sim candev-tool board_devices board-console)
nice -n 10 cmake --build "$build" -j2 --target "${targets[@]}"
step "the board's programs cross-built"
tools=$(ppcvm_tools "$cache")
step "guest tools ready"
ppcvm_board_vm "$tree" "$busybox" "$tools" "$out"
VM_HERE=sim/board-vm
source sim/board-vm/vm-lib.sh
vm_defaults
vm=sim/board-vm/board-vm
"$vm" --bin "$build" --module "$out/sjacan/sjacan_pci.ko" --work "$out/driver" \
    --timeout "${HUB_VM_SECONDS:-600}" driver
step "driver tests passed"
"$vm" --bin "$build" --module "$out/sjacan/sjacan_pci.ko" --work "$out/exam" \
    --timeout "${HUB_VM_SECONDS:-600}" exam
step "exam cycle passed"
