#!/usr/bin/env bash
# The simulated CPU node on a real interface: board-sim drives card B (can1) through its raw CAN
# socket while can-utils on card A (can0) play the hub, both on the mainline driver. A command from
# the "hub" must reach the node and its answer come back, byte for byte.
set -u
# shellcheck source=../guest-lib.sh # installed at this path in the VM
source /opt/board/vm/guest-lib.sh
vm_insmod kvaser_pci && vm_can_up can0 can1 || exit 1
dir=/run/board
mkdir -p "$dir"
board-sim --dir "$dir" --events "$dir/events.log" --can-interface can1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null' EXIT
for _ in $(seq 50); do [ -S "$dir/control.sock" ] && break; sleep 0.1; done
fails=0
check() { # check WHAT COMMAND...
    local what=$1
    shift
    if "$@"; then vm_note "ok   $what"; else vm_note "FAIL $what"; fails=$((fails + 1)); fi
}

# kV/mA change 70 kV 8 mA: the node answers with its exam parameters.
vm_candump /tmp/answer can0,217:7FF
cansend can0 287#124608
wait "$VM_CANDUMP_PID"
check "a command from can0 reaches the node" grep -q 'bus hub>cpu 287 \[3\] 12 46 08$' "$dir/events.log"
check "the node's answer reaches can0" \
    test "$(tr -s ' ' </tmp/answer | sed 's/^ //; s/ $//')" = "can0 217 [7] 46 08 00 64 00 01 00"

# A frame scheduled by the node through its control socket goes out on can1 as it is.
vm_candump /tmp/frame can0,7FF:7FF
board-sim --dir "$dir" --ctl frame 7ff 00 11 22 33 44 55 66 77 >/dev/null
wait "$VM_CANDUMP_PID"
check "a node frame of 8 bytes at id 7FF" \
    test "$(tr -s ' ' </tmp/frame | sed 's/^ //; s/ $//')" = "can0 7FF [8] 00 11 22 33 44 55 66 77"
check "no fault noted by the node" test "$(board-sim --dir "$dir" --ctl faults)" = 0
sed 's/^/  events: /' "$dir/events.log"
exit "$fails"
