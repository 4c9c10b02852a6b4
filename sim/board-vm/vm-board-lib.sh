# shellcheck shell=bash
# The board's helpers (sandbox-lib.sh) for the board's virtual machine (sourced, by $BOARD_LIB): the
# same steps, with the kernel's /dev/can on card A and the simulated nodes on card B (can0). Only the
# GPIO device is served by the device library.
# shellcheck source=../sandbox-lib.sh # installed at this path in the VM
source /opt/board/bin/sandbox-lib.sh

# The VM has no network device towards the machine it runs on, and is itself the namespace: only lo,
# the veth pair and the CAN interface may exist, with the same routes as in the sandbox.
board_verify_network() { board_verify_links "can0 eth0 lo pc0"; }

board_start_sim() {
    "$BOARD_SIM" --dir "$BOARD_SIM_DIR" --syslog /dev/log --syslog-out "$BOARD_SIM_DIR/syslog.log" \
        --events "$BOARD_SIM_DIR/events.log" --can-interface can0 &
    BOARD_SIM_PID=$!
    BOARD_PIDS+=("$BOARD_SIM_PID")
    board_wait_for "$BOARD_SIM_DIR/events.log" 'board: ready' 5
}

# hub opens the kernel's /dev/can: the device library is told to serve another path for CAN.
board_start_hub() {
    local hub mac=${2:-}
    hub=$(realpath "$1")
    board_verify_network || return 1
    if [ -n "$mac" ]; then
        cp "$mac" /dev/shm/mac
        chmod 755 /dev/shm/mac
    fi
    (cd / && exec env LD_PRELOAD="$BOARD_DEVICES" BOARD_CAN_DEVICE=/nonexistent/can-of-the-simulator \
        "$hub" >"$BOARD_SIM_DIR/hub.out" 2>"$BOARD_SIM_DIR/hub.err") &
    BOARD_HUB_PID=$!
    BOARD_PIDS+=("$BOARD_HUB_PID")
}
