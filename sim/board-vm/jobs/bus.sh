#!/usr/bin/env bash
# Both cards on the mainline driver: a frame sent on one arrives on the other, byte for byte. Shows
# that the kernel, the emulated controllers and their shared bus work before anything of ours runs.
set -u
# shellcheck source=../guest-lib.sh # installed at this path in the VM
source /opt/board/vm/guest-lib.sh
vm_insmod kvaser_pci && vm_can_up can0 can1 || exit 1
fails=0
for frame in "000#" "7FF#0011223344556677" "123#DEADBEEF"; do
    vm_expect_frame can1 can0 "$frame" || fails=$((fails + 1))
done
exit "$fails"
