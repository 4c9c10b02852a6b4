#!/usr/bin/env bash
# The main job: on a fresh Debian 12 machine, as root, installs what is missing, builds the daemon and
# its tools, and starts the real hub on the simulated board in a sandbox (private namespaces: nothing
# reaches this machine's network, modules or devices).
#   At a terminal: opens the PC console on the live board, with the commands to try on screen.
#   Without one (CI, a pipe): runs one scripted exam cycle end to end, prints the PC's decoded
#   transcript, and exits 0, or non-zero if any expected message did not come.
#   With --vm: the same exam cycle in a virtual machine, on a real kernel with sjacan on an emulated
#   SJA1000 card (sim/board-vm).
#   With --vm ppc: the board's own processor family (QEMU's e500 board, two CPUs, a kernel that checks
#   locking), started by the board's start-up script, the PC console here reaching hub through the
#   emulated board's Ethernet controller (sim/ppc-vm/board-ppc).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
need_build_tools
need_packages iproute2 util-linux
# A tree of its own: only the programs, no tests or benchmarks, and no option leaks into the test stages'
# trees.
build_tree build-board -DHUB_WERROR=ON -DHUB_TESTS=OFF -DHUB_BENCH=OFF >/dev/null
bin="build-board"
if [ "${1:-}" = --vm ] && [ "${2:-}" = ppc ]; then
    source scripts/ppc/deps.sh
    source sim/ppc-vm/ppc-vm.sh
    need_packages "${PPCVM_PACKAGES[@]}"
    cache=${HUB_VM_CACHE:-/var/cache/hub-board-vm}/ppce500
    out="build-board/ppc-vm"
    mkdir -p "$out"
    tree=$(ppcvm_kernel "$cache")
    busybox=$(ppcvm_busybox "$cache")
    tools=$(ppcvm_tools "$cache")
    ppcvm_module "$tree" "$out/sjacan" sjacan/*.c sjacan/*.h sjacan/Kbuild
    ppcvm_cross_build build-ppc hub mac board-sim board_devices
    ppcvm_board_vm "$tree" "$busybox" "$tools" "$out"
    exec sim/ppc-vm/board-ppc --bin build-ppc --module "$out/sjacan/sjacan_pci.ko" \
        --console "$bin/console/board-console" --work "$out/exam" exam
fi
if [ "${1:-}" = --vm ]; then
    source sim/board-vm/vm-prepare.sh
    need_packages "${VM_PACKAGES[@]}"
    vm_fetch_kernel "${HUB_VM_CACHE:-/var/cache/hub-board-vm}/amd64"
    VM_HERE=sim/board-vm
    source sim/board-vm/vm-lib.sh
    vm_defaults
    module=$(vm_build_module "$bin/vm-module")
    exec sim/board-vm/board-vm --bin "$bin" --module "$module" exam
fi
if [ -t 0 ] && [ -t 1 ]; then
    cat <<'TEXT'
Starting hub on the simulated board. The console shows the PC's view; try, for example:
    kvma 70 8        change kV and mA (the CPU node answers with exam parameters)
    exam 2 5         select family 2, exam 5
    lock / unlock    the CPU node's keyboard
    rev, cfg, time   the revisions, machine configuration, start time
    onoff            the on/off time from the CPU node
The unit runs an exam every 20 s and the board temperature climbs slowly. Ctrl-C or "quit" ends it all.
TEXT
    sleep 2
    exec "$bin/sim/board-sandbox" -- bash "$bin/sim/live-board.sh" "$bin/hub" "$bin/console/board-console"
fi
exec "$bin/sim/board-sandbox" -- bash "$bin/sim/exam-cycle.sh" "$bin/hub" "$bin/console/board-console"
