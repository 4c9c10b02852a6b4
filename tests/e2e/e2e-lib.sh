# Helpers of the end-to-end cases (sourced inside the sandbox after sim/sandbox-lib.sh).

E2E_PC_PID=""

# The case fails with a message.
e2e_fail() {
    echo "FAILED: $*" >&2
    exit 1
}

e2e_need_mac() {
    [ -n "${E2E_MAC:-}" ] && [ -x "$E2E_MAC" ] || { echo "skipped: mac is not built"; exit 77; }
}

# Writes the settings the case wants: the sandbox defaults plus the given lines.
e2e_conf() {
    {
        printf 'verbose = true\nsyslog = true\ndisplay = true\n'
        printf 'canDevice = "/dev/can"\ngpioDevice = "/dev/gpio"\n'
        printf '%s\n' "$@"
    } >/mnt/nand/conf/hub.conf
}

e2e_start() {
    board_start_sim
    board_start_hub "$E2E_HUB" "${1:-}"
    board_wait_listening "${E2E_PORT:-60000}" 10 || e2e_fail "hub is not listening"
}

# e2e_pc_start [console options]: the service PC, reading commands from a pipe, writing decoded lines
# to pc.out.
e2e_pc_start() {
    local fifo=$BOARD_SIM_DIR/pc.in
    rm -f "$fifo"
    mkfifo "$fifo"
    "$E2E_CONSOLE" --plain "$@" 192.168.2.1 "${E2E_PORT:-60000}" <"$fifo" >"$BOARD_SIM_DIR/pc.out" 2>&1 &
    E2E_PC_PID=$!
    exec 7>"$fifo"
    board_wait_for "$BOARD_SIM_DIR/pc.out" '^link: connected' 5 || e2e_fail "console did not connect"
}

e2e_pc() { echo "$*" >&7; }

e2e_pc_stop() {
    if [ -n "$E2E_PC_PID" ]; then
        exec 7>&- 2>/dev/null || true
        kill "$E2E_PC_PID" 2>/dev/null || true
        wait "$E2E_PC_PID" 2>/dev/null || true
        E2E_PC_PID=""
    fi
}

# e2e_expect FILE REGEX [SECONDS] [WHAT]
e2e_expect() {
    board_wait_for "$BOARD_SIM_DIR/$1" "$2" "${3:-10}" || e2e_fail "${4:-$1 never matched /$2/}"
}

e2e_absent() {
    if grep -q -E -- "$2" "$BOARD_SIM_DIR/$1" 2>/dev/null; then
        e2e_fail "$1 has what it must not: $(grep -m1 -E -- "$2" "$BOARD_SIM_DIR/$1")"
    fi
}

e2e_count() { grep -c -E -- "$2" "$BOARD_SIM_DIR/$1" 2>/dev/null || true; }

# No protocol fault seen by the simulated CPU node (an acknowledgement not owed, a wrong status report).
e2e_no_faults() {
    local faults
    faults=$(board_ctl faults)
    [ "$faults" = 0 ] || e2e_fail "the CPU node saw $faults protocol faults: $(grep FAULT "$BOARD_SIM_DIR/events.log" | head -3)"
}

# Lines of FILE matching the regexes must appear in this order.
e2e_in_order() {
    local file=$BOARD_SIM_DIR/$1 last=0 n
    shift
    for pattern in "$@"; do
        n=$(grep -n -E -- "$pattern" "$file" | awk -F: -v l="$last" '$1 > l { print $1; exit }')
        [ -n "$n" ] || e2e_fail "$(basename "$file"): /$pattern/ missing after line $last"
        last=$n
    done
}
