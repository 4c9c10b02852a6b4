# shellcheck shell=bash
# The board in a virtual machine: a Debian kernel under QEMU (no network to this machine) with two
# emulated SJA1000 cards on one virtual CAN bus. The kernel, the mainline CAN drivers and the bus
# emulation are real; the nodes and the GPIO device are the simulator's. Jobs: frames between the
# cards on the mainline driver; the simulated nodes on a real interface; the driver tests of
# sjacan_pci.ko; the main job's exam cycle with hub on /dev/can.
set -euo pipefail
source scripts/lib.sh
source sim/board-vm/vm-prepare.sh
need_build_tools
need_packages "${VM_PACKAGES[@]}"
[ -e /dev/kvm ] && echo "== vm: /dev/kvm exists, but the VM runs under software emulation everywhere alike"
build_tree build-board -DHUB_WERROR=ON -DHUB_TESTS=OFF -DHUB_BENCH=OFF >/dev/null
vm_fetch_kernel "${HUB_VM_CACHE:-/var/cache/hub-board-vm}/amd64"
VM_HERE=sim/board-vm
source sim/board-vm/vm-lib.sh
vm_defaults
vm=sim/board-vm/board-vm
"$vm" --bin build-board bus
"$vm" --bin build-board nodes
module=$(vm_build_module build-board/vm-module)
"$vm" --bin build-board --module "$module" driver
"$vm" --bin build-board --module "$module" exam
