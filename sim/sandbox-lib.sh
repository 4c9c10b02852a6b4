# shellcheck shell=bash
# Helpers for commands that run inside board-sandbox (sourced, not run): start the simulator and the
# daemon, wait for what they say, talk to the simulated board. Every process started here is
# remembered by its PID; the sandbox's end stops whatever is left.

BOARD_SIM_DIR=${BOARD_SIM_DIR:-/run/board}
BOARD_PIDS=()

board_log() { echo "[$(date +%T)] $*" >&2; }

# Refuses to go on unless this is a namespace of our own with only lo, eth0 and its peer, no default
# route, and every route on lo or inside 192.168.2.0/24.
board_verify_network() {
    local host_ns ours
    host_ns=$(readlink /proc/1/ns/net 2>/dev/null || true)
    ours=$(readlink /proc/self/ns/net)
    # The launcher noted the host's namespace before leaving it; /proc/1 is the sandbox's first process.
    if [ -z "${BOARD_HOST_NETNS:-}" ] || [ "$ours" = "$BOARD_HOST_NETNS" ]; then
        echo "board: refusing: this is the host's network namespace" >&2
        return 1
    fi
    [ "$ours" = "$host_ns" ] || { echo "board: refusing: not the sandbox's own namespace" >&2; return 1; }
    board_verify_links "eth0 lo pc0"
}

# board_verify_links "IFACE ...": refuses unless the interfaces are exactly those named (in sorted
# order), there is no default route, and every route is on lo or inside 192.168.2.0/24.
board_verify_links() {
    local allowed=$1 ifaces routes line
    ifaces=$(ip -o link show | awk -F': ' '{print $2}' | sed 's/@.*//' | sort | tr '\n' ' ')
    if [ "$ifaces" != "$allowed " ]; then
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
    return 0
}

board_ctl() { "$BOARD_SIM" --dir "$BOARD_SIM_DIR" --ctl "$@"; }

# board_wait_for FILE EXTENDED-REGEX [SECONDS]: waits until a line of FILE matches.
board_wait_for() {
    local file=$1 pattern=$2 limit=${3:-10} waited=0
    while ! grep -q -E -- "$pattern" "$file" 2>/dev/null; do
        sleep 0.1
        waited=$((waited + 1))
        if [ "$waited" -ge $((limit * 10)) ]; then
            echo "board: timed out after ${limit} s waiting for /$pattern/ in $(basename "$file")" >&2
            return 1
        fi
    done
}

board_start_sim() {
    "$BOARD_SIM" --dir "$BOARD_SIM_DIR" --syslog /dev/log --syslog-out "$BOARD_SIM_DIR/syslog.log" \
        --events "$BOARD_SIM_DIR/events.log" --candump "$BOARD_SIM_DIR/bus.log" &
    BOARD_SIM_PID=$!
    BOARD_PIDS+=("$BOARD_SIM_PID")
    board_wait_for "$BOARD_SIM_DIR/events.log" 'board: ready' 5
}

# Is a socket listening on this TCP port? Read from the kernel's table: a probing connection would count
# as a PC.
board_listening() {
    local port_hex
    port_hex=$(printf '%04X' "$1")
    awk -v p=":$port_hex" 'NR > 1 && $4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }' \
        /proc/net/tcp
}

board_wait_listening() {
    local port=$1 limit=${2:-10} waited=0
    until board_listening "$port"; do
        sleep 0.1
        waited=$((waited + 1))
        [ "$waited" -lt $((limit * 10)) ] || { echo "board: hub not listening on $port after ${limit} s" >&2; return 1; }
    done
}

# board_start_hub HUB [MAC]: MAC (the real tool, or nothing) goes to /dev/shm/mac; the daemon's standard
# output and error go to hub.out and hub.err in the simulator's folder.
board_start_hub() {
    local hub mac=${2:-}
    hub=$(realpath "$1")
    board_verify_network || return 1
    if [ -n "$mac" ]; then
        cp "$mac" /dev/shm/mac && chmod 755 /dev/shm/mac || return 1
    fi
    (cd / && exec env LD_PRELOAD="$BOARD_DEVICES" "$hub" >"$BOARD_SIM_DIR/hub.out" 2>"$BOARD_SIM_DIR/hub.err") &
    BOARD_HUB_PID=$!
    BOARD_PIDS+=("$BOARD_HUB_PID")
}

# board_fetch FILE...: the simulator's files are in BOARD_SIM_DIR already (a board in a VM copies
# them out first).
board_fetch() { :; }

# Runs a program with the simulated devices (for mac alone, for instance).
board_run_with_devices() { env LD_PRELOAD="$BOARD_DEVICES" "$@"; }

board_stop_all() {
    local pid
    for pid in "${BOARD_PIDS[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${BOARD_PIDS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    BOARD_PIDS=()
}
