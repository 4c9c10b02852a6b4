# shellcheck shell=bash
# Start-up: the settings are printed and logged, both devices open, the wait for the CAN controller
# logs each status word once a second until it reads 0, the CPU node's state machine leaves INIT, and
# the PC link listens.
board_start_sim
board_ctl initstatus 3 1 0 >/dev/null
board_start_hub "$E2E_HUB"
board_wait_listening 60000 10 || e2e_fail "hub is not listening on 60000"
e2e_expect hub.out '^CPU: INIT -> PRE_OP$' 5
e2e_in_order hub.out '^Configuration:$' '^verbose: true$' '^syslog: true$' '^display: true$' \
    '^canDevice: /dev/can$' '^gpioDevice: /dev/gpio$' '^Can fid = [0-9]+$' '^gpio fid = [0-9]+$' \
    '^Init SJA1000 = 3$' '^Init SJA1000 = 1$' '^Init SJA1000 = 0$'
# The same text reaches syslog, one record each, as hub with its PID at LOG_USER|LOG_INFO.
e2e_in_order syslog.log "^<14>.* hub\\[$BOARD_HUB_PID\\]: Configuration:\\\\n$" \
    "hub\\[$BOARD_HUB_PID\\]: Can fid = [0-9]+\\\\n$" "hub\\[$BOARD_HUB_PID\\]: Init SJA1000 = 3\\\\n$" \
    "hub\\[$BOARD_HUB_PID\\]: Init SJA1000 = 0\\\\n$" "hub\\[$BOARD_HUB_PID\\]: CPU: INIT -> PRE_OP\\\\n$"
[ "$(e2e_count hub.out '^Init SJA1000')" = 3 ] || e2e_fail "expected three controller status lines"
[ "$(e2e_count events.log 'can: status request')" = 3 ] || e2e_fail "expected three status requests"
# Nothing but the start-up: no transition the CPU node did not ask for, nothing on the bus.
sleep 1
e2e_absent hub.out 'CPU: PRE_OP ->'
e2e_absent events.log 'bus hub>cpu'
[ ! -s "$BOARD_SIM_DIR/hub.err" ] || e2e_fail "hub wrote to standard error: $(head -3 "$BOARD_SIM_DIR/hub.err")"
kill -0 "$BOARD_HUB_PID" || e2e_fail "hub ended"
