# shellcheck shell=bash
# The board's helpers (sandbox-lib.sh) for the board's virtual machine (sourced, by $BOARD_LIB): the
# same steps, with the kernel's /dev/can on card A and the simulated nodes on card B (can0). Only the
# GPIO device is served by the device library.
# shellcheck source=../sandbox-lib.sh # installed at this path in the VM
source /opt/board/bin/sandbox-lib.sh

# The VM has no network device towards the machine it runs on: only lo, the veth pair and the CAN
# interface may exist, with no default route and every route on lo or inside 192.168.2.0/24.
board_verify_network() {
    local ifaces routes line
    ifaces=$(ip -o link show | awk -F': ' '{print $2}' | sed 's/@.*//' | sort | tr '\n' ' ')
    if [ "$ifaces" != "can0 eth0 lo pc0 " ]; then
        echo "board: refusing: unexpected interfaces: $ifaces" >&2
        return 1
    fi
    if ip route show default | grep -q .; then
        echo "board: refusing: a default route exists" >&2
        return 1
    fi
    routes=$(ip -4 route show table all | grep -v -E '^(broadcast|local) .* dev lo ' || true)
    while read -r line; do
        [ -z "$line" ] && continue
        case "$line" in
        *" dev lo "* | *" dev lo") ;;
        192.168.2.*" dev eth0 "* | "local 192.168.2."* | "broadcast 192.168.2."*) ;;
        *) echo "board: refusing: route outside the board's network: $line" >&2; return 1 ;;
        esac
    done <<<"$routes"
}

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
