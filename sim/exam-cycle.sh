# shellcheck shell=bash
# One scripted exam cycle end to end, run inside board-sandbox: the CPU node powers on, the PC changes
# kV/mA, the unit runs an exam, the display shows it, the board reads its temperature. Prints the PC's
# decoded transcript and exits non-zero if any expected message did not come.
#   board-sandbox -- bash exam-cycle.sh HUB CONSOLE
# BOARD_LIB names the board's helpers (sandbox-lib.sh, or a VM's); the console connects to
# BOARD_PC_HOST:BOARD_PC_PORT (default 192.168.2.1:60000, the board's address inside the sandbox).
# BOARD_EXAM_COUNTER: the exam counter the unit reports (default "00 00 10 01", its first exam).
# BOARD_BUS_LOG=candump shows the bus in the can-utils log format instead of the simulator's own.
set -uo pipefail
# shellcheck source=sandbox-lib.sh # or the VM's vm-board-lib.sh, by the same names
source "$BOARD_LIB"
hub=$1
console=$2
pc_pid=""
cleanup() {
    exec 7>&- 2>/dev/null
    [ -n "$pc_pid" ] && kill "$pc_pid" 2>/dev/null && wait "$pc_pid" 2>/dev/null
    board_stop_all
}
trap cleanup EXIT

board_start_sim || exit 1
board_ctl temp 73 >/dev/null # 36.5 degrees: the fan comes on and the warning stands
board_start_hub "$hub" || exit 1
board_wait_listening 60000 10 || exit 1

out=$BOARD_SIM_DIR/pc.out
mkfifo "$BOARD_SIM_DIR/pc.in"
"$console" --plain --keepalive 1 "${BOARD_PC_HOST:-192.168.2.1}" "${BOARD_PC_PORT:-60000}" <"$BOARD_SIM_DIR/pc.in" >"$out" 2>&1 &
pc_pid=$!
exec 7>"$BOARD_SIM_DIR/pc.in"

missing=0
expect() { # expect REGEX SECONDS WHAT
    if board_wait_for "$out" "$1" "$2" 2>/dev/null; then
        printf '  ok       %s\n' "$3" >&2
    else
        printf '  MISSING  %s\n' "$3" >&2
        missing=$((missing + 1))
    fi
}

echo "exam cycle:" >&2
expect '^link: connected' 5 "PC connected"
# hub's first keep-alive, 100 ms after it accepts: only then does it report to this PC. Until then a
# connection may stand on the PC's side alone (a forward that accepts for the board, a hub still in
# its self-test's second), and the power-on's reports would go nowhere.
expect '^HUB_WATCHDOG' 5 "hub took the PC (its first keep-alive)"
board_ctl boot >/dev/null
expect '^HUB_TEST_SEL family=2 exam=3' 5 "start-up: test selection releases the PC"
expect '^HUB_DISPLAY_LINE_0 "MORVE8  READY   "' 5 "start-up: display line 0"
expect '^HUB_DISPLAY_LINE_1 "FAM 2  EXAM 3   "' 5 "start-up: display line 1"
echo "kvma 70 8" >&7
expect '^HUB_EXAM_PARAM kV=70 mA=8' 5 "kV/mA change answered with exam parameters"
board_ctl exam >/dev/null
expect '^HUB_EXAM_STATUS 3$' 5 "exam status: exposure"
expect '^HUB_DISPLAY_LINE_0 "X-RAY ON        "' 5 "display line during the exam"
expect '^HUB_EXAM_DAP "1234"' 5 "DAP value"
expect "^HUB_EXAM_COUNTER ${BOARD_EXAM_COUNTER:-00 00 10 01}" 5 "exam counter"
expect '^HUB_EXAM_STATUS 1$' 5 "exam status: ready again"
expect '^HUB_TEMPERATURE 36$' 15 "board temperature"
sleep 0.3
faults=$(board_ctl faults)
if [ "$faults" != 0 ]; then
    printf '  FAULT    the CPU node saw %s protocol faults\n' "$faults" >&2
    missing=$((missing + 1))
fi
if grep -q '^BAD CHECKSUM' "$out"; then
    printf '  FAULT    a message with a wrong checksum\n' >&2
    missing=$((missing + 1))
fi

echo "" >&2
echo "PC transcript (one decoded line per message from the hub):"
grep -v '^HUB_WATCHDOG' "$out"
echo "($(grep -c '^HUB_WATCHDOG' "$out") keep-alives not shown)"
echo ""
board_fetch events.log bus.log
if [ "${BOARD_BUS_LOG:-}" = candump ]; then
    # The can-utils log format: what candump -L would have printed on the unit's bus.
    echo "bus (candump -L):"
    sed 's/^/  /' "$BOARD_SIM_DIR/bus.log"
else
    echo "bus (from the simulated CPU node's side):"
    grep ' bus ' "$BOARD_SIM_DIR/events.log" | sed 's/^/  /'
fi
if [ "$missing" -ne 0 ]; then
    echo "exam cycle: $missing expected messages missing" >&2
    exit 1
fi
echo "exam cycle: complete" >&2
