# shellcheck shell=bash
# A hub started again right after it dropped a PC itself listens again at once: it closed the link
# first, so its side of it waits out TIME_WAIT on the server's port, which must not keep the new run
# from binding that port.
e2e_conf 'pollTime_calibration = 1' 'timeOut = 1'
e2e_start
e2e_pc_start --keepalive 0
e2e_expect pc.out '^link: closed \(hub closed the connection\)$' 8 "the silent PC was not dropped"
e2e_pc_stop
port_hex=$(printf '%04X' "${E2E_PORT:-60000}")
awk -v p=":$port_hex" 'NR > 1 && $4 == "06" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }' \
    /proc/net/tcp || e2e_fail "the hub's side of the dropped link is not in TIME_WAIT"
kill "$BOARD_HUB_PID"
wait "$BOARD_HUB_PID" 2>/dev/null || true
board_start_hub "$E2E_HUB"
board_wait_listening "${E2E_PORT:-60000}" 10 || e2e_fail "the hub started again does not listen: $(cat "$BOARD_SIM_DIR/hub.err")"
e2e_pc_start --keepalive 0.3
e2e_expect pc.out '^HUB_WATCHDOG' 5
