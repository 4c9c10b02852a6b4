# shellcheck shell=bash
# A collector on the daemon's standard output that stops reading stops nothing else: the bus and the
# PC link go on while the lines beyond the backlog are dropped, and once the collector reads again one
# line says how many went.
board_start_sim
pipe=$BOARD_SIM_DIR/hub.pipe
mkfifo "$pipe"
# Holds the pipe open without ever reading it.
sleep 600 <>"$pipe" &
BOARD_PIDS+=("$!")
board_verify_network || e2e_fail "not the board's network"
(cd / && exec env LD_PRELOAD="$BOARD_DEVICES" "$E2E_HUB" >"$pipe" 2>"$BOARD_SIM_DIR/hub.err") &
BOARD_HUB_PID=$!
BOARD_PIDS+=("$BOARD_HUB_PID")
board_wait_listening 60000 10 || e2e_fail "hub is not listening"
e2e_pc_start --keepalive 1
board_ctl boot >/dev/null
e2e_expect pc.out '^HUB_TEST_SEL family=2 exam=3 kV=60 mA=6 param=100$' 5 "the test selection did not reach the PC"
# Each command is two lines of about 90 bytes on standard output: far more than a pipe and the
# backlog hold.
# Paced in small batches, so the transmit ring (31 frames) never overflows.
for i in $(seq 1 2000); do
    e2e_pc "kvma $((40 + i % 50)) $((1 + i % 9))"
    [ $((i % 20)) != 0 ] || sleep 0.05
done
sleep 0.5
e2e_pc "kvma 91 7"
e2e_expect events.log 'bus hub>cpu 287 \[3\] 12 5b 07$' 30 "the last command did not reach the bus"
# The CPU node answers each command with its exam parameters, one every 20 ms: the report below queues
# behind those answers.
e2e_expect events.log 'bus cpu>hub 217 \[7\] 5b 07 ' 75 "the CPU node did not answer the last command"
# Reports still reach the PC and are acknowledged on the bus, and the keep-alives still go.
board_ctl status 5 >/dev/null
e2e_expect pc.out '^HUB_EXAM_STATUS 5$' 5 "a report did not reach the PC"
# (every 10 s while the PC status is 0)
n=$(e2e_count pc.out '^HUB_WATCHDOG')
until [ "$(e2e_count pc.out '^HUB_WATCHDOG')" -gt "$n" ]; do
    sleep 0.2
    [ $SECONDS -lt 100 ] || e2e_fail "no keep-alive while the output stalls"
done
# The collector reads again: what was kept, then the count of what was not.
cat "$pipe" >"$BOARD_SIM_DIR/hub.out" &
BOARD_PIDS+=("$!")
board_ctl status 6 >/dev/null
e2e_expect hub.out '^LOG: [0-9]+ lines dropped$' 10 "no line counts the dropped lines"
e2e_expect pc.out '^HUB_EXAM_STATUS 6$' 5
