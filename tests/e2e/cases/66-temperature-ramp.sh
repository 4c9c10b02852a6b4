# shellcheck shell=bash
# A falling temperature, read every 11th second: 32.5, 31 and 29.5 degrees. Each reading is logged with
# its half degree, reported to the PC and on the bus; the fan goes on at 32 and off at 29 (at or below
# 30), the warning on at 32 and off at 31, and the status report carries the warning.
e2e_conf 't_warning_in = 32' 't_warning_out = 31'
board_start_sim
board_ctl ramp 65 59 -3 >/dev/null
board_start_hub "$E2E_HUB"
board_wait_listening 60000 10 || e2e_fail "hub is not listening"
e2e_pc_start --keepalive 1
e2e_feed '23f 3c 06 00 64 00 03 00 02' # lifts the guard, so the keep-alives leave no log line
e2e_want pc 'HUB_TEST_SEL family=2 exam=3 kV=60 mA=6 param=100'
e2e_want bus '287 \[2\] 16 04'
e2e_done "test selection"
# shellcheck disable=SC2034 # read by e2e-lib.sh's helpers, which this case is sourced after
E2E_TEMPERATURE=1
# shellcheck disable=SC2034 # read by e2e-lib.sh's helpers, which this case is sourced after
E2E_DONE_WAIT=14
log=/dev/shm/temperature.log
# log_line N FORM: line N of the temperature log is FORM, stamped with about the current time.
log_line() {
    local line stamp
    line=$(sed -n "$1p" "$log")
    grep -q -x -E "[0-9]+; TEMPERATURE: $2" <<<"$line" || e2e_fail "temperature log line $1: '$line', wanted '$2'"
    stamp=${line%%;*}
    ((stamp - $(date +%s) <= 1 && $(date +%s) - stamp <= 3)) || e2e_fail "stamp $stamp, now $(date +%s)"
}
status_report() {
    e2e_mark
    board_ctl testmode 0 >/dev/null
    e2e_want bus "287 \\[6\\] 00 01 00 00 00 $1"
    e2e_done "status report with warning $1"
}

e2e_mark
e2e_want hub 'Send Temperature to PC' 'Temperature: T_FAN_ON' 'fanEnableIo SET' 'Temperature: T_WARNING_ON'
e2e_want syslog 'Send Temperature to PC\\n' 'Temperature: T_FAN_ON\\n' 'fanEnableIo SET\\n' 'Temperature: T_WARNING_ON\\n'
e2e_want pc 'HUB_TEMPERATURE 32'
e2e_want bus '287 \[2\] 18 20'
e2e_want gpio 'set 00200000 .*'
e2e_done "32.5 degrees"
[ "$(wc -l <"$log")" = 2 ] || e2e_fail "temperature log: $(cat "$log")"
head -n1 "$log" | grep -qx 'Temperature Log File' || e2e_fail "temperature log header: $(head -n1 "$log")"
log_line 2 '32,5'
status_report 01

e2e_mark
e2e_want hub 'Send Temperature to PC' 'Temperature: T_WARNING_OFF'
e2e_want syslog 'Send Temperature to PC\\n' 'Temperature: T_WARNING_OFF\\n'
e2e_want pc 'HUB_TEMPERATURE 31'
e2e_want bus '287 \[2\] 18 1f'
e2e_done "31 degrees"
log_line 3 '31'
status_report 00

e2e_mark
e2e_want hub 'Send Temperature to PC' 'Temperature: T_FAN_OFF' 'fanEnableIo RESET'
e2e_want syslog 'Send Temperature to PC\\n' 'Temperature: T_FAN_OFF\\n' 'fanEnableIo RESET\\n'
e2e_want pc 'HUB_TEMPERATURE 29'
e2e_want bus '287 \[2\] 18 1d'
e2e_want gpio 'reset 00200000 .*'
e2e_done "29.5 degrees"
log_line 4 '29,5'
[ "$(wc -l <"$log")" = 4 ] || e2e_fail "temperature log: $(cat "$log")"
# Eleven seconds between readings.
for n in 3 4; do
    gap=$(($(sed -n "${n}p" "$log" | cut -d';' -f1) - $(sed -n "$((n - 1))p" "$log" | cut -d';' -f1)))
    ((gap >= 10 && gap <= 12)) || e2e_fail "$gap s between readings"
done
[ "$(board_ctl lines | cut -d' ' -f1)" = 00000040 ] || e2e_fail "lines at the end: $(board_ctl lines)"
e2e_in_order events.log 'gpio: temperature 65 half degrees' 'gpio: temperature 62 half degrees' \
    'gpio: temperature 59 half degrees'
