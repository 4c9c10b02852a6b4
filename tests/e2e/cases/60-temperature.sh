# shellcheck shell=bash
# A temperature reading: logged with its half degree, reported to the PC and the bus, the fan switched
# on and the warning raised, which the next status report carries.
e2e_conf 't_fan_in = 32' 't_warning_in = 35'
board_start_sim
board_ctl temp 73 >/dev/null
board_start_hub "$E2E_HUB"
board_wait_listening 60000 10 || e2e_fail "hub is not listening"
e2e_pc_start --keepalive 1
board_ctl boot >/dev/null
e2e_expect events.log 'gpio: set 00000040' 5 "sensor-ready line not raised"
e2e_expect pc.out '^HUB_TEMPERATURE 36$' 15 "no temperature report"
e2e_expect events.log 'bus hub>cpu 287 \[2\] 18 24$' 3
e2e_expect events.log 'gpio: set 00200000' 3 "fan not switched on"
e2e_expect hub.out '^Temperature: T_FAN_ON$' 3
e2e_expect hub.out '^Temperature: T_WARNING_ON$' 3
grep -q -E '^[0-9]+; TEMPERATURE: 36,5$' /dev/shm/temperature.log || e2e_fail "temperature log: $(cat /dev/shm/temperature.log)"
head -n1 /dev/shm/temperature.log | grep -qx 'Temperature Log File' || e2e_fail "temperature log header"
board_ctl testmode 0 >/dev/null
e2e_expect events.log 'bus hub>cpu 287 \[6\] 00 02 00 00 00 01$' 5 "status report without the warning"
e2e_no_faults
