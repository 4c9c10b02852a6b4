# shellcheck shell=bash
# The board's e500 VM seen from this machine (sourced): QEMU with the board's Ethernet controller on
# QEMU's user network, a command line into the guest on its second serial port, and, for
# sim/exam-cycle.sh (as its BOARD_LIB), the board's helpers over that line with the PC console here.
#
#   bvm_start WORK KERNEL INITRD SECONDS  boots the VM (at most SECONDS); BVM_PORT is then the port on
#                                         127.0.0.1 that reaches hub's port 60000 in the guest
#   bvm_run [-t SECONDS] COMMAND-LINE     runs a bash command line in the guest (30 s at most): its
#                                         output, and its status as this function's
#   bvm_until SECONDS CONDITION           runs CONDITION in the guest every 0.1 s until it holds
#   bvm_stop                              powers the guest off; no QEMU outlives it
#
# The network: the eTSEC's only link is QEMU's user network with restrict=on, so the guest reaches
# nothing outside it; the one way in is a forward of a port on 127.0.0.1 to 192.168.2.1:60000, the
# address the CPU node gives the board. No bridge, no tap, no interface of this machine.

BVM_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=ppc-vm.sh
declare -p PPCVM_MACHINE >/dev/null 2>&1 || source "$BVM_LIB_DIR/ppc-vm.sh"
# shellcheck source=../sandbox-lib.sh
source "$BVM_LIB_DIR/../sandbox-lib.sh"

bvm_log() { echo "board-ppc: $*" >&2; }

# A port on 127.0.0.1 that nothing listens on now (QEMU fails at start if it is taken meanwhile, and
# bvm_start tries another).
bvm_free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 30000))
        grep -qi ":$(printf '%04X' "$port") " /proc/net/tcp /proc/net/tcp6 2>/dev/null || break
    done
    echo "$port"
}

# The command line's two pipes, opened once per shell (the exam cycle runs in a shell of its own).
bvm_open() {
    [ "${BVM_OPEN_IN:-}" = "$BASHPID" ] && return 0
    exec {BVM_IN}<>"$BVM_WORK/ctl.in" {BVM_OUT}<>"$BVM_WORK/ctl.out"
    BVM_OPEN_IN=$BASHPID
}

# Reads the guest's lines until "@@ready", while QEMU lives and at most SECONDS.
bvm_wait_ready() {
    local limit=$1 line start=$SECONDS
    while [ $((SECONDS - start)) -lt "$limit" ]; do
        kill -0 "$BVM_QEMU_PID" 2>/dev/null || return 1
        if IFS= read -r -t 1 line <&"$BVM_OUT" && [ "$line" = "@@ready" ]; then
            return 0
        fi
    done
    return 1
}

bvm_start() {
    local work=$1 kernel=$2 initrd=$3 limit=$4 try
    BVM_WORK=$(realpath "$work")
    export BVM_WORK
    rm -f "$BVM_WORK/ctl.in" "$BVM_WORK/ctl.out"
    mkfifo "$BVM_WORK/ctl.in" "$BVM_WORK/ctl.out"
    bvm_open
    for try in 1 2 3; do
        BVM_PORT=$(bvm_free_port)
        export BVM_PORT
        : >"$BVM_WORK/console.log"
        bvm_log "booting $kernel (2 CPUs, eTSEC on QEMU's user network, 127.0.0.1:$BVM_PORT -> hub, at most $limit s)"
        # shellcheck disable=SC2054 # QEMU's option values hold commas
        timeout --kill-after=5 "$limit" qemu-system-ppc "${PPCVM_MACHINE[@]}" -nodefaults -no-user-config \
            -display none -monitor none -no-reboot \
            -serial "file:$BVM_WORK/console.log" -chardev "pipe,id=ctl,path=$BVM_WORK/ctl" -serial chardev:ctl \
            -netdev "user,id=n0,restrict=on,net=192.168.2.0/24,host=192.168.2.2,hostfwd=tcp:127.0.0.1:$BVM_PORT-192.168.2.1:60000" \
            -device eTSEC,netdev=n0 \
            -object can-bus,id=canbus0 -device kvaser_pci,canbus=canbus0 -device kvaser_pci,canbus=canbus0 \
            -kernel "$kernel" -initrd "$initrd" -append "console=ttyS0 panic=-1 oops=panic loglevel=4" \
            2>"$BVM_WORK/qemu.err" &
        BVM_QEMU_PID=$!
        if bvm_wait_ready 120; then
            return 0
        fi
        if kill -0 "$BVM_QEMU_PID" 2>/dev/null || ! grep -q 'host forwarding' "$BVM_WORK/qemu.err"; then
            bvm_log "the VM did not come up; its console:"
            sed 's/^/  | /' "$BVM_WORK/console.log" "$BVM_WORK/qemu.err" >&2
            bvm_stop
            return 1
        fi
        wait "$BVM_QEMU_PID" 2>/dev/null || true
        bvm_log "port $BVM_PORT was taken meanwhile (try $try)"
    done
    return 1
}

# Each request carries a tag that the guest repeats around its answer ("@@begin TAG" ... "@@end TAG
# STATUS"): what a command that timed out prints late, and its end, are skipped, never taken for the
# answer to the next one. The tag is unique across the subshells that call this (pipes).
bvm_run() {
    local limit=30 line start=$SECONDS tag answering=no
    if [ "$1" = -t ]; then
        limit=$2
        shift 2
    fi
    bvm_open
    tag=$BASHPID.$SECONDS.$RANDOM$RANDOM
    printf '%s %s\n' "$tag" "$*" >&"$BVM_IN"
    while :; do
        if ! IFS= read -r -t $((limit - (SECONDS - start) > 0 ? limit - (SECONDS - start) : 1)) line <&"$BVM_OUT" ||
            [ $((SECONDS - start)) -gt "$limit" ]; then
            bvm_log "no answer from the VM within $limit s to: $*"
            return 124
        fi
        case $answering:$line in
        no:"@@begin $tag") answering=yes ;;
        no:*) ;;
        yes:"@@end $tag "*) return "${line#"@@end $tag "}" ;;
        yes:*) printf '%s\n' "$line" ;;
        esac
    done
}

bvm_until() {
    local limit=$1 condition=$2
    bvm_run -t $((limit + 10)) "for ((i = 0; i < $((limit * 10)); i++)); do { $condition; } >/dev/null 2>&1 && exit 0; sleep 0.1; done; exit 1"
}

bvm_stop() {
    [ -n "${BVM_QEMU_PID:-}" ] || return 0
    local waited=0
    if kill -0 "$BVM_QEMU_PID" 2>/dev/null; then
        bvm_open
        printf 'stop sync; poweroff -f\n' >&"$BVM_IN"
        while kill -0 "$BVM_QEMU_PID" 2>/dev/null && [ $waited -lt 100 ]; do
            sleep 0.2
            waited=$((waited + 1))
        done
        # timeout runs QEMU in a process group of its own: the group goes
        kill -TERM -- "-$BVM_QEMU_PID" 2>/dev/null || kill "$BVM_QEMU_PID" 2>/dev/null || true
    fi
    wait "$BVM_QEMU_PID" 2>/dev/null || true
    BVM_QEMU_PID=""
}

# --- the board's helpers for sim/exam-cycle.sh, over the command line ----------------------------------
# The PC console runs here and reaches hub through the forward; the simulator's control and the checks
# of the board's state run in the guest.
BOARD_PC_HOST=127.0.0.1
BOARD_PC_PORT=${BVM_PORT:-}
export BOARD_PC_HOST BOARD_PC_PORT

board_ctl() { bvm_run "/opt/board/bin/board-sim --dir /run/board --ctl $(printf '%q ' "$@")"; }

# The simulator was started with the VM, before the board's start-up script.
board_start_sim() { bvm_run "grep -q 'board: ready' /run/board/events.log"; }

board_wait_listening() {
    bvm_run -t $((${2:-10} + 10)) "source /opt/board/vm/sandbox-lib.sh; board_wait_listening $1 ${2:-10}"
}

# hub was started by the board's start-up script when the VM booted. The console reaches it only at
# the address the CPU node gives the board (the forward's destination), as on the unit: at power-on the
# CPU node sends it first. Until then eth0 has none.
board_start_hub() {
    board_wait_listening 60000 60 || return 1
    if ! bvm_run 'ip -4 addr show dev eth0 | grep -q "inet 192.168.2.1/"'; then
        board_ctl frame 247 c0 a8 02 01 ff ff ff 00 >/dev/null || return 1
        bvm_until 10 'ip -4 addr show dev eth0 | grep -q "inet 192.168.2.1/"' ||
            { board_log "eth0 did not get the CPU node's address"; return 1; }
    fi
}

# The VM ends with the job that booted it.
board_stop_all() { :; }

# board_fetch FILE...: copies the simulator's files from the guest into BOARD_SIM_DIR.
board_fetch() {
    local f
    for f in "$@"; do
        bvm_run "cat /run/board/$f 2>/dev/null" >"$BOARD_SIM_DIR/$f" || true
    done
}
