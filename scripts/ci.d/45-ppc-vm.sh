# shellcheck shell=bash
# The board's processor family in a real kernel: QEMU's e500 board (ppce500, two e500mc cores, the
# eTSEC Ethernet controller) with two emulated SJA1000 cards on one CAN bus, and a kernel that checks
# locking, shared interrupts and sleeping in atomic context. The kernel is built once into a cache
# outside the clone. First the two cards under the mainline driver; then the board VM's driver job
# (sim/board-vm) on two CPUs; then the board itself, started by its own start-up script: the network
# job on the real eTSEC with the exam cycle from a PC console on this machine (sim/ppc-vm/board-ppc).
set -euo pipefail
source scripts/lib.sh
source scripts/ppc/deps.sh
source sim/ppc-vm/ppc-vm.sh
need_packages "${PPCVM_PACKAGES[@]}"
need_build_tools

last=$SECONDS
step() {
    echo "ppc-vm: $1 ($((SECONDS - last)) s; at ${SECONDS} s)"
    last=$SECONDS
}
cache=${HUB_VM_CACHE:-/var/cache/hub-board-vm}/ppce500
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
step "cards checked"

# The board's programs from the PowerPC stage's tree (stage 40 runs first and leaves it built).
ppcvm_cross_build build-ppc hub mac board-sim candev-tool board_devices
step "the board's programs cross-built"
# The PC console runs on this machine: only its target, in a tree of its own.
cmake -S . -B "$out/host" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUB_WERROR=ON -DHUB_TESTS=OFF -DHUB_BENCH=OFF >/dev/null
nice -n 10 cmake --build "$out/host" -j2 --target board-console
step "the PC console built for this machine"
tools=$(ppcvm_tools "$cache")
step "guest tools ready"

ppcvm_board_vm "$tree" "$busybox" "$tools" "$out"
VM_HERE=sim/board-vm
source sim/board-vm/vm-lib.sh
vm_defaults
sim/board-vm/board-vm --bin build-ppc --module "$out/sjacan/sjacan_pci.ko" --work "$out/driver" \
    --timeout "${HUB_VM_SECONDS:-600}" driver
grep -q '^vm: CPUs online: 0-1' "$out/driver/console.log" ||
    { echo "ppc-vm: the driver job did not run on two CPUs" >&2; exit 1; }
step "driver tests passed on two CPUs"
sim/ppc-vm/board-ppc --bin build-ppc --module "$out/sjacan/sjacan_pci.ko" --console "$out/host/console/board-console" \
    --work "$out/network" --timeout "${HUB_VM_SECONDS:-600}" network
step "the board started by its start-up script: network and exam cycle passed"
