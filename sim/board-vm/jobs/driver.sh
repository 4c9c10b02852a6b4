#!/usr/bin/env bash
# The project's PCI module on card A in a real kernel, card B on the mainline driver (can0): load and
# unload, the device's calls, frames both ways byte for byte, frames the record cannot carry, poll, a
# burst, the card taken away while the device is open, and a clean kernel log.
set -u
# shellcheck source=../guest-lib.sh # installed at this path in the VM
source /opt/board/vm/guest-lib.sh
module=/opt/board/modules/sjacan_pci.ko
dev=/dev/can
fails=0
check() { # check WHAT WANT GOT
    if [ "$2" = "$3" ]; then
        vm_note "ok   $1"
    else
        vm_note "FAIL $1: got '$3', want '$2'"
        fails=$((fails + 1))
    fi
}
# "yes" when /proc/sjacan's receive losses are at least what the kernel log's last lines said (a line
# waits up to 5 s for its turn, the file never) and not all 0
proc_covers_log() {
    local pair name text logged counted total=0
    for pair in "rx_overrun:receive overrun in the controller" "rx_queue_full:receive queue full, frame dropped"; do
        name=${pair%%:*}
        text=${pair#*:}
        logged=$(dmesg | grep -o "can: $text ([0-9]* since load)" | tail -n 1 | tr -dc '0-9')
        counted=$(awk -v k="$name" '$1 == k { print $2 }' /proc/sjacan)
        if [ -z "$counted" ] || [ "$counted" -lt "${logged:-0}" ]; then
            echo no
            return
        fi
        total=$((total + counted))
    done
    [ "$total" -gt 0 ] && echo yes || echo no
}
# the device node for the major the device got (it may change whenever the card is taken)
mkdev() {
    local major
    major=$(awk '$2 == "can" { print $1 }' /proc/devices)
    [ -n "$major" ] || return 1
    rm -f "$dev"
    mknod "$dev" c "$major" 0
}
load() { insmod "$module" major=0 && mkdev; }
loaded() { grep -q '^sjacan_pci ' /proc/modules && echo yes || echo no; }
registered() { grep -q ' can$' /proc/devices && echo yes || echo no; }
tool() { candev-tool "$dev" "$@"; }
# follow N [WRITE_MS] -- CANGEN-ARGS...: the reader follows N frames of a stream from can0 (and writes
# every WRITE_MS); the stream starts once the device is open, that is once the module holds its
# interrupt line ("can" in /proc/interrupts): a frame sent earlier meets a controller whose
# interrupts are off, and a stream would overrun its FIFO before the reader came.
follow() {
    local n=$1 write_ms="" reader i
    shift
    [ "$1" = -- ] || { write_ms=$1; shift; }
    shift
    # shellcheck disable=SC2086 # no write interval: no argument
    tool follow "$n" 3000 $write_ms >/tmp/follow.out &
    reader=$!
    for ((i = 0; i < 200; i++)); do
        grep -qE '[ ,]can$' /proc/interrupts && break
        sleep 0.05
    done
    cangen can0 "$@"
    wait "$reader"
    cat /tmp/follow.out
}

vm_note "CPUs online: $(cat /sys/devices/system/cpu/online)"

# --- load, the card binding, unload with the device never opened ---------------------------------------
load || { vm_note "FAIL the module does not load"; dmesg | tail -20; exit 1; }
check "load: the module logs the major it got" yes \
    "$(dmesg | grep -q "I was assigned major number $(awk '$2 == "can" { print $1 }' /proc/devices)\. Create a device file with: 'mknod /dev/can c [0-9]* 0'\." && echo yes)"
rmmod sjacan_pci
check "unload, never opened" no "$(loaded)"
load || exit 1
vm_insmod kvaser_pci && vm_can_up can0 || exit 1
check "the mainline driver got the other card only" "can0 lo" "$(cd /sys/class/net && echo *)"

# --- open, second open, release, request 0 -------------------------------------------------------------
check "a second open is refused" "error EBUSY" "$(tool open2)"
check "request 0 gives 0" "status 0" "$(tool status)"
check "open again after release" "status 0" "$(tool status)"

# --- frames from the bus, byte for byte, the extremes of id and length ----------------------------------
for case in "000#|frame 000 0 00 00 00 00 00 00 00 00" \
    "7FF#0011223344556677|frame 7ff 8 00 11 22 33 44 55 66 77" \
    "123#DEADBEEF|frame 123 4 de ad be ef 00 00 00 00" \
    "7FF#|frame 7ff 0 00 00 00 00 00 00 00 00" \
    "000#FFFFFFFFFFFFFFFF|frame 000 8 ff ff ff ff ff ff ff ff"; do
    send=${case%%|*}
    want="${case#*|} spare a5 a5 a5"
    (sleep 0.3; cansend can0 "$send") &
    got=$(tool read 3000)
    wait
    # unread data bytes of a short frame are whatever the buffer held: compare the length's worth
    len=$(echo "$want" | awk '{ print $3 }')
    check "read $send" "$(echo "$want" | cut -d' ' -f1-$((3 + len))) spare a5 a5 a5" \
        "$(echo "$got" | cut -d' ' -f1-$((3 + len))) $(echo "$got" | awk '{ print $(NF-3), $(NF-2), $(NF-1), $NF }')"
done

# Extended frames and remote requests do not fit the record: dropped and counted, never passed on as
# standard frames made up from their bytes; the standard frames around them come through, in order.
(sleep 0.3; for f in 101#01 12345678#11 123#R 102#02; do cansend can0 "$f"; done) &
first=$(tool read 3000)
wait
second=$(tool read 1000)
check "extended and remote frames dropped, the standard ones kept in order" "frame 101 1 01|frame 102 1 02|timeout" \
    "$(echo "$first" | cut -d' ' -f1-4)|$(echo "$second" | cut -d' ' -f1-4)|$(tool read 500)"
check "and counted by kind" "can: extended frame dropped (1 since load)|can: remote frame dropped (1 since load)" \
    "$(dmesg | grep -o 'can: extended frame dropped ([0-9]* since load)')|$(dmesg | grep -o 'can: remote frame dropped ([0-9]* since load)')"
check "and in /proc/sjacan" "extended_dropped 1|remote_dropped 1" \
    "$(grep '^extended_dropped ' /proc/sjacan)|$(grep '^remote_dropped ' /proc/sjacan)"

# --- frames to the bus --------------------------------------------------------------------------------
for case in "000 0|can0 000 [0]" \
    "7ff 8 00 11 22 33 44 55 66 77|can0 7FF [8] 00 11 22 33 44 55 66 77" \
    "287 3 12 46 08|can0 287 [3] 12 46 08" \
    "7ff 0|can0 7FF [0]" \
    "000 8 ff ff ff ff ff ff ff ff|can0 000 [8] FF FF FF FF FF FF FF FF"; do
    vm_candump /tmp/frame.dump can0
    # shellcheck disable=SC2086 # the case's fields are the tool's arguments
    wrote=$(tool write ${case%%|*})
    wait "$VM_CANDUMP_PID"
    check "write ${case%%|*}" "wrote 16 ${case#*|}" "$wrote $(tr -s ' ' </tmp/frame.dump | sed 's/^ //; s/ $//')"
done

# --- poll -----------------------------------------------------------------------------------------------
check "poll times out without a frame" "timeout" "$(tool read 300)"
(sleep 1; cansend can0 555#01) &
start=$(date +%s)
got=$(tool read 10000)
wait
check "poll wakes on a frame, well before its time-out" "frame 555 1 01 yes" \
    "$(echo "$got" | cut -d' ' -f1-4) $([ $(($(date +%s) - start)) -lt 5 ] && echo yes)"

# A frame every 20 ms, as a node sends them: each one wakes the poller (a lost wake-up shows as a
# poll time-out with frames left).
got=$(follow 50 -- -g 20 -I 42 -L 4 -n 50)
check "poll wakes for every frame of a steady stream" "frames 50 timeouts 0" "$got"
# The same while a second thread writes on the same descriptor, as the hub's transmit thread does.
got=$(follow 50 30 -- -g 20 -I 42 -L 4 -n 50)
check "poll wakes for every frame while frames are written" "frames 50 timeouts 0 failed 0" \
    "$(echo "$got" | head -1) $(echo "$got" | sed -n 's/^writes [0-9]* //p')"

# --- refused records and calls -------------------------------------------------------------------------
check "bad records and calls" "length 9: error EINVAL
length 15: error EINVAL
id 800: error EINVAL
id ffffffff: error EINVAL
write 15 bytes: error EINVAL
write 17 bytes: error EINVAL
write bad buffer: error EFAULT
read 15 bytes: error EINVAL
ioctl 1: error ENOTTY" "$(tool bad)"
(sleep 0.3; cansend can0 321#AB) &
got=$(tool readbad)
wait
check "a read into a bad buffer fails" "read bad buffer: error EFAULT" "$got"
check "and the frame stays for the next read" "frame 321 1 ab" "$(tool read 1000 | cut -d' ' -f1-4)"

# --- a burst far faster than the reader ----------------------------------------------------------------
log_before_burst=$(vm_log_lines)
cangen can0 -g 0 -I 100 -L 8 -D i -n 3000 -i 2>/dev/null &
gen=$!
got=$(tool drain 4000 20)
wait "$gen"
seen=${got#frames }
vm_note "     burst: the reader saw $seen of 3000 frames"
check "a burst: the slow reader comes through" yes "$([ "$seen" -gt 0 ] 2>/dev/null && echo yes)"
# frames the reader never saw were lost: the kernel's log must say so, with the running count
if [ "$seen" -lt 3000 ] 2>/dev/null; then
    check "a burst: the loss is counted" yes "$(vm_rx_loss_logged "$log_before_burst")"
    check "a burst: /proc/sjacan has at least the counts of the last lines" yes "$(proc_covers_log)"
fi
# Alive means the interrupt still wakes the poller: what the burst left is read first, then a steady
# stream must come through without a poll time-out.
tool follow 100000 500 >/dev/null
got=$(follow 20 -- -g 20 -I 456 -L 2 -n 20)
check "the line is alive after the burst" "frames 20 timeouts 0" "$got"

# --- unload: opened and closed, and during a burst -----------------------------------------------------
rmmod sjacan_pci
check "unload after open and close" no "$(loaded)"
load || exit 1
cangen can0 -g 0 -I 200 -L 8 -n 3000 -i 2>/dev/null &
gen=$!
tool drain 300 0 >/dev/null
rmmod sjacan_pci
check "unload during a burst" no "$(loaded)"
wait "$gen"
# a write with nobody to acknowledge: QEMU's bus completes every transmit, so it cannot be played here
# (see docs/testing.md, "The board in a virtual machine"); the model tests cover the time-out and the abort.

# --- the card taken away while the device is open ------------------------------------------------------
# sysfs unbind, as a hot removal would: the line and the registers are given back at once, a waiting poll
# wakes, the open device answers ENODEV, and the module unloads once it is closed.
drv=/sys/bus/pci/drivers/sjacan_pci
load || exit 1
card=$(cd "$drv" && echo 0000:*)
check "card gone while open: the poll wakes, every call answers ENODEV" "poll: POLLERR POLLHUP
read: error ENODEV
write: error ENODEV
ioctl 0: error ENODEV" "$(tool gone "$drv/unbind" "$card")"
check "the device went with the card" no "$(registered)"
rmmod sjacan_pci
check "unload after the card went while open" no "$(loaded)"
# No card is taken while a file of the one before is open; after the close the card comes back.
load || exit 1
exec 5<"$dev"
echo "$card" >"$drv/unbind"
check "no card taken while the device of the one before is open" refused \
    "$( (echo "$card" >"$drv/bind") 2>/dev/null && echo taken || echo refused)"
exec 5<&-
if ! echo "$card" >"$drv/bind" || ! mkdev; then
    vm_note "FAIL the card cannot be bound again"
    exit 1
fi
(sleep 0.3; cansend can0 5A5#01) &
got=$(tool read 3000)
wait
check "the card bound again after the close works" "frame 5a5 1 01" "$(echo "$got" | cut -d' ' -f1-4)"
rmmod sjacan_pci
check "unload after the card came back" no "$(loaded)"

# --- the kernel's log ---------------------------------------------------------------------------------
check "kernel log free of warnings" "" "$(vm_kernel_reports)"
exit "$fails"
