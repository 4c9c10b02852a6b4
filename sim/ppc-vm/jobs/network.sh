#!/usr/bin/env bash
# The board's network for real, on the e500 VM's eTSEC with busybox's ifconfig, rmmod and insmod,
# gianfar_driver.ko and the cross-built mac (only the GPIO device is still the simulator's): the board's
# start-up, the address the CPU node sends, the self-test on a working link, the exam cycle with the
# PC console on this machine, a stalled transmitter and hub's recovery, the exam cycle again, hub
# started again after it ends, and a kernel log without a report.
#   (run by board-ppc) network.sh CONSOLE
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../board-ppc-lib.sh
source "$BOARD_LIB"
console=$1
gpio_mac=02:22:33:44:55:66 # the simulated GPIO device's address
fails=0
check() { # check WHAT WANT GOT
    if [ "$2" = "$3" ]; then
        echo "  ok       $1"
    else
        echo "  FAIL     $1: got '$3', want '$2'"
        fails=$((fails + 1))
    fi
}
guest() { bvm_run ". /opt/board/vm/guest-lib.sh; . /opt/board/vm/checks.sh; $*"; }
count() { guest "grep -c -e $(printf '%q' "$1") /run/board/$2 || true"; }
# syslog.log's records from the Nth on (1-based) that hold TEXT, without their header
records() { guest "tail -n +$1 /run/board/syslog.log | grep -e $(printf '%q' "$2") | sed 's/^.*\]: //'"; }
exam() { # exam NAME COUNTER: the exam cycle in a folder of its own, the unit's exam counter given
    mkdir -p "$BOARD_SIM_DIR/$1"
    if ! BOARD_SIM_DIR=$BOARD_SIM_DIR/$1 BOARD_EXAM_COUNTER=$2 bash "$here/exam.sh" "$console" >"$BOARD_SIM_DIR/$1/exam.out" 2>&1; then
        echo "  FAIL     $1"
        sed 's/^/    /' "$BOARD_SIM_DIR/$1/exam.out"
        fails=$((fails + 1))
    else
        echo "  ok       $1 ($(tail -1 "$BOARD_SIM_DIR/$1/exam.out"))"
    fi
}

# --- the board's start-up script ----------------------------------------------------------------------
bvm_until 60 'grep -q "hub started" /run/board/hub.out' || { echo "  FAIL     hub-start never started hub"; exit 1; }
check "start-up: /dev/can made from the major the kernel gave" yes "$(guest can_node_matches)"
check "start-up: the MAC tool in place, root's and writable by root only" "regular file 0 755" \
    "$(guest "stat -c '%F %u %a' /dev/shm/mac")"
state=$(guest eth_state)
check "start-up: eth0 up with the GPIO's MAC and no address yet" "up mac $gpio_mac inet none" "${state#ifindex * }"
ifindex=$(awk '{ print $2 }' <<<"$state")

# --- the CPU node's address, applied for real ----------------------------------------------------------
board_ctl frame 247 c0 a8 02 01 ff ff ff 00 >/dev/null
bvm_until 10 ". /opt/board/vm/checks.sh; eth_state | grep -q 'inet 192.168.2.1\$'"
state=$(guest eth_state)
check "the CPU node's Ethernet configuration sets eth0's address (ifconfig)" "ifindex $ifindex up mac $gpio_mac inet 192.168.2.1" "$state"

# --- the self-test while the link works: the real counter moves, nothing is reset ----------------------
lines=$(guest 'wc -l </run/board/syslog.log')
tx=$(guest tx_packets)
bvm_until 20 "[ \$(tail -n +$((lines + 1)) /run/board/syslog.log | grep -c 'eth_tx_test: ') -ge 2 ]"
check "self-test on a working link: two passes, both 100" "eth_tx_test: 100
eth_tx_test: 100" "$(records $((lines + 1)) 'eth_tx_test: ' | head -2)"
check "self-test on a working link: the real counter moved" yes "$([ "$(guest tx_packets)" -gt "$tx" ] && echo yes)"
check "self-test on a working link: no recovery" "0 ifindex $ifindex" \
    "$(count 'Device is blocked' hub.out) $(guest eth_state | awk '{ print $1, $2 }')"

# --- the exam cycle, the PC console here --------------------------------------------------------------
exam "exam cycle through the eTSEC" "00 00 10 01"

# --- a stalled transmitter: the counter stops, hub reloads the driver and sets the board up again -------
resets=$(count 'eth_tx_test: -5' syslog.log)
# The counter read twice a second apart, at once: hub's own test needs its second as well before it
# takes the device away.
# shellcheck disable=SC2016 # expanded in the guest
counts=$(guest 'tc qdisc add dev eth0 root plug && sleep 0.2 && a=$(tx_packets) && sleep 1 && echo "$a $(tx_packets)"') ||
    { echo "  FAIL     tc qdisc add dev eth0 root plug"; exit 1; }
check "stalled: the counter stands still" yes "$([ "${counts% *}" = "${counts#* }" ] && echo yes)"
bvm_until 15 'grep -q "Device is blocked" /run/board/hub.out'
check "stalled: hub's self-test saw it" 1 "$(count 'Device is blocked' hub.out)"
# The recovery takes at least ten seconds (its own sleeps and the MAC tool's); its test reports -5 at
# the end.
bvm_until 40 "[ \$(grep -c 'eth_tx_test: -5' /run/board/syslog.log) -gt $resets ]" ||
    echo "  (no end of the recovery in the syslog)"
state=$(guest eth_state)
check "after the recovery: eth0 is a new device (the driver was reloaded)" yes \
    "$([ "$(awk '{ print $2 }' <<<"$state")" != "$ifindex" ] && echo yes)"
check "after the recovery: eth0 up with the GPIO's MAC and the stored address" "up mac $gpio_mac inet 192.168.2.1" \
    "${state#ifindex * }"
check "after the recovery: the stalled queue went with the old device" no "$(guest 'tc qdisc show dev eth0 | grep -q plug && echo yes || echo no')"
check "after the recovery: what hub ran said so" "Run the Mac Address Procedure
The Mac Address of this board is: $gpio_mac
ifconfig eth0 192.168.2.1" \
    "$(guest "sed -n '/Device is blocked/,\$p' /run/board/hub.out | grep -e '^Run the Mac' -e '^The Mac Address' -e '^ifconfig eth0'")"
lines=$(guest 'wc -l </run/board/syslog.log')
bvm_until 15 "tail -n +$((lines + 1)) /run/board/syslog.log | grep -q 'eth_tx_test: '"
check "after the recovery: the next self-test passes" "eth_tx_test: 100" "$(records $((lines + 1)) 'eth_tx_test: ' | head -1)"

exam "exam cycle after the recovery" "00 00 10 02"

# --- hub ends: the start-up script starts it again -------------------------------------------------------
pid=$(guest 'pidof hub')
guest "kill $pid"
bvm_until 15 "p=\$(pidof hub) && [ \"\$p\" != $pid ]"
board_wait_listening 60000 15 >/dev/null
check "hub ended: started again, and listening" "yes 1" \
    "$(guest "p=\$(pidof hub) && [ \"\$p\" != $pid ] && echo yes") $(count "hub ended (status" hub.out)"
check "hub started again: a PC connects" yes \
    "$(sleep 3 | timeout 10 "$console" --plain "$BOARD_PC_HOST" "$BOARD_PC_PORT" 2>&1 | grep -q '^link: connected' && echo yes)"

# --- the kernel's log ---------------------------------------------------------------------------------
check "kernel log free of reports (two CPUs, lockdep, shared-interrupt and atomic-sleep checks)" "" \
    "$(guest vm_kernel_reports)"
[ "$fails" -eq 0 ] || { echo "network: $fails checks failed"; exit 1; }
echo "network: all checks passed"
