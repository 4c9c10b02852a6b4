# shellcheck shell=bash
# The bus in the can-utils log format: can-utils' own log2asc reads the simulator's log and finds every
# frame of the event log; and the log of an exam cycle, replayed into the bus as the CPU node against a
# fresh hub (with a malformed line, reported by its number and skipped), gives the PC the same transcript
# and the bus the same answers from the hub.
command -v log2asc >/dev/null || { echo "skipped: no can-utils"; exit 77; }
# shellcheck disable=SC2034 # read by e2e-lib.sh's helpers, which this case is sourced after
E2E_DONE_WAIT=10

transcript() { grep -E '^HUB_' "$BOARD_SIM_DIR/pc.out" | grep -v -E '^HUB_(WATCHDOG|TEMPERATURE) '; }
# The hub's answers to the CPU node (status report, hub version, acknowledgements), not the PC's commands.
# The status report's state byte is left out: the power-on's test mode follows the OP request closely,
# and a starved hub may answer it before its main loop has taken the request.
hub_answers() {
    grep -E ' 287#(00|02|16)' "$BOARD_SIM_DIR/bus.log" | sed -E 's/^.* 287#/287#/; s/^(287#00)[0-9A-F]{2}/\1../'
}

e2e_start
e2e_pc_start --keepalive 1
board_ctl boot >/dev/null
e2e_expect pc.out '^HUB_DISPLAY_LINE_1 "FAM 2  EXAM 3   "' 10
e2e_pc kvma 70 8
e2e_expect pc.out '^HUB_EXAM_PARAM kV=70' 5
board_ctl exam >/dev/null
e2e_expect pc.out '^HUB_EXAM_STATUS 1$' 10
sleep 0.5
e2e_no_faults

# log2asc: every frame of the event log, in order, identifier, length and bytes (log2asc writes the
# identifier without leading zeros).
log2asc -I "$BOARD_SIM_DIR/bus.log" can0 |
    awk '$4 == "Rx" && $5 == "d" { s = $3; for (i = 6; i <= NF; i++) s = s " " $i; print s }' >"$BOARD_SIM_DIR/asc.txt"
grep -E ' bus (cpu|display|hub)>' "$BOARD_SIM_DIR/events.log" | sed -E 's/^.* bus [a-z]+>[a-z]+ //' |
    tr 'a-f' 'A-F' | sed -E 's/ \[([0-9])\]/ \1/; s/^0+([0-9A-F])/\1/' >"$BOARD_SIM_DIR/bus.txt"
[ "$(wc -l <"$BOARD_SIM_DIR/bus.txt")" -ge 20 ] || e2e_fail "too few frames on the bus"
diff "$BOARD_SIM_DIR/bus.txt" "$BOARD_SIM_DIR/asc.txt" || e2e_fail "log2asc does not read the bus log as the event log has it"

# Record, then play against a fresh board and hub.
transcript >"$BOARD_SIM_DIR/recorded-pc.txt"
hub_answers >"$BOARD_SIM_DIR/recorded-hub.txt"
[ "$(wc -l <"$BOARD_SIM_DIR/recorded-pc.txt")" -ge 10 ] || e2e_fail "too short a transcript to replay"
sed '3i (1700000000.5) can0 2G7#00' "$BOARD_SIM_DIR/bus.log" >"$BOARD_SIM_DIR/recorded.log"
e2e_pc_stop
board_stop_all
rm -f "$BOARD_SIM_DIR"/{events.log,syslog.log,bus.log,pc.out,hub.out,hub.err}

e2e_start
e2e_pc_start --keepalive 1
reply=$(board_ctl replay "$BOARD_SIM_DIR/recorded.log")
[[ "$reply" =~ ^replay:\ [0-9]+\ frames,\ [0-9]+\ of\ the\ hub\'s\ own\ left\ out,\ 1\ bad\ lines\ skipped$ ]] ||
    e2e_fail "replay answered: $reply"
e2e_expect events.log 'replay: skipped line 3: identifier is not hex' 2
e2e_expect pc.out '^HUB_EXAM_STATUS 1$' 30 "the replayed exam cycle did not reach the PC"
sleep 0.5
e2e_no_faults
diff "$BOARD_SIM_DIR/recorded-pc.txt" <(transcript) || e2e_fail "the replay gave the PC another transcript"
diff "$BOARD_SIM_DIR/recorded-hub.txt" <(hub_answers) || e2e_fail "the hub answered the replay differently"
