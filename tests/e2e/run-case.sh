# shellcheck shell=bash
# Runs one end-to-end case inside the sandbox: helpers, clean-up by PID on every exit, and the logs of
# the board when the case fails. Usage (from board-sandbox): bash run-case.sh CASE-SCRIPT
set -euo pipefail
# shellcheck source=../../sim/sandbox-lib.sh # or the VM's vm-board-lib.sh, by the same names
source "$BOARD_LIB"
source "$(dirname "$0")/e2e-lib.sh"

on_exit() {
    local status=$?
    e2e_pc_stop
    board_stop_all
    if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
        for f in hub.out hub.err events.log syslog.log commands.log pc.out mac.out; do
            [ -s "$BOARD_SIM_DIR/$f" ] || continue
            echo "----- $f (last 40 lines)"
            tail -n 40 "$BOARD_SIM_DIR/$f"
        done
    fi
    exit "$status"
}
trap on_exit EXIT

echo "case: $(basename "$1" .sh)"
# shellcheck source=/dev/null # every case is checked on its own
source "$1"
echo "case passed"
