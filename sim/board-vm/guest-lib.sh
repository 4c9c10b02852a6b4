# shellcheck shell=bash
# Helpers of the jobs that run inside the VM (sourced).

vm_note() { echo "vm: $*"; }

# vm_log_lines: how many lines the kernel log holds now; vm_log_since N: the lines logged after
# those N (a check of what a step logged must not take an earlier step's line for its own).
vm_log_lines() { dmesg | wc -l; }
vm_log_since() { dmesg | tail -n +$(($1 + 1)); }

# vm_rx_loss_logged N: "yes" when the kernel logged, after its first N lines, frames lost on receive
# (the controller's FIFO or the driver's queue overran) with the running count; "no" otherwise. A
# refused extended or remote frame is no such loss.
vm_rx_loss_logged() {
    vm_log_since "$1" | grep -q -E 'can: (receive overrun in the controller|receive queue full, frame dropped) \([0-9]+ since load\)' &&
        echo yes || echo no
}

# vm_can_up IFACE...: bit rate set and up (the emulated bus ignores the rate, the driver needs one).
vm_can_up() {
    local i
    for i in "$@"; do
        ip link set "$i" type can bitrate 125000 || return 1
        ip link set "$i" up || return 1
    done
}

# vm_candump_line IFACE ID#DATA: the line candump prints for that frame, blanks squeezed
# ("can0 123 [4] DE AD BE EF").
vm_candump_line() {
    local id=${2%%#*} data=${2#*#} out i
    data=${data^^}
    out=$(printf '%s %03X [%d]' "$1" "0x$id" $((${#data} / 2)))
    for ((i = 0; i < ${#data}; i += 2)); do
        out+=" ${data:i:2}"
    done
    echo "$out"
}

# vm_can_receivers IFACE: how many CAN sockets receive on IFACE now (the kernel's receive lists).
vm_can_receivers() {
    cat /proc/net/can/rcvlist_* 2>/dev/null | awk -v d="$1" '$1 == d && NF >= 7 { n++ } END { print n + 0 }'
}

# vm_candump OUT IFACE[,FILTER]: candump for one frame (3 s at most) in the background, its line in OUT,
# its PID in VM_CANDUMP_PID. Returns once its socket is in the kernel's receive lists: a frame sent
# after that cannot pass before candump listens, however slow the start (a loaded machine, a kernel
# with KASAN).
vm_candump() {
    local out=$1 spec=$2 iface=${2%%,*} before i
    before=$(vm_can_receivers "$iface")
    candump -n 1 -T 3000 "$spec" >"$out" &
    VM_CANDUMP_PID=$!
    for ((i = 0; i < 200; i++)); do
        [ "$(vm_can_receivers "$iface")" -gt "$before" ] && return 0
        sleep 0.05
    done
    vm_note "candump on $iface did not start listening"
    return 1
}

# vm_expect_frame FROM TO ID#DATA: cansend on FROM is seen by candump on TO exactly.
vm_expect_frame() {
    local from=$1 to=$2 frame=$3 want got
    vm_candump /tmp/frame.dump "$to"
    cansend "$from" "$frame"
    wait "$VM_CANDUMP_PID"
    want=$(vm_candump_line "$to" "$frame")
    got=$(tr -s ' ' </tmp/frame.dump | sed 's/^ //; s/ $//')
    if [ "$got" = "$want" ]; then
        vm_note "ok   $from -> $to $frame"
        return 0
    fi
    vm_note "FAIL $from -> $to $frame: got '$got', want '$want'"
    return 1
}

# vm_insmod NAME [PARAMS...]: loads a module the image carries but init did not load.
vm_insmod() {
    local name=$1 path
    shift
    path=$(awk -v n="$name" '$1 == n { print $2 }' /etc/vm-module-paths)
    [ -n "$path" ] || { vm_note "no module $name in the image"; return 1; }
    insmod "$path" "$@"
}

# vm_kernel_reports: every report of trouble in the kernel's log, one a line (nothing when clean):
# warnings and oopses, lockdep's and KASAN's reports, sleeping in atomic context, an interrupt nobody
# handled; and, on a kernel with lockdep, the validator having switched itself off (it does so after
# its first report, and would then see nothing more). The command line, which asks for a panic on any
# oops, is the one line left aside.
vm_kernel_reports() {
    dmesg | grep -v 'ommand line:' |
        grep -E 'WARNING|Oops|BUG:|INFO: |KASAN:|lockdep is turned off|possible (circular|recursive) locking|inconsistent lock state|suspicious RCU usage|sleeping function called from invalid context|scheduling while atomic|nobody cared|Call Trace'
    if [ -r /proc/lockdep_stats ] && grep -q 'debug_locks: *0' /proc/lockdep_stats; then
        echo "lockdep: the validator is off (debug_locks 0)"
    fi
    return 0
}
