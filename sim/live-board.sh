# shellcheck shell=bash
# The live board for a person at a terminal, run inside board-sandbox: the daemon on the simulated board,
# the unit powered on and running an exam now and then, the temperature drifting, and the PC console in
# the foreground.   board-sandbox -- bash live-board.sh HUB CONSOLE
set -uo pipefail
# shellcheck source=sandbox-lib.sh # or the VM's vm-board-lib.sh, by the same names
source "$BOARD_LIB"
hub=$1
console=$2
trap board_stop_all EXIT

board_start_sim || exit 1
board_ctl ramp 58 76 2 >/dev/null
board_start_hub "$hub" || exit 1
board_wait_listening 60000 10 || exit 1
board_ctl boot >/dev/null
# The unit's own life: an exam every 20 seconds, so the panel moves.
(
    while sleep 20; do
        board_ctl exam >/dev/null || exit 0
    done
) &
BOARD_PIDS+=($!)
"$console" --keepalive 1 192.168.2.1 60000
