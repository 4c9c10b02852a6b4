# shellcheck shell=bash
# The CPU node's power-on reaches the PC: its test selection, display lines and state requests; each
# report is acknowledged on the bus, the hub answers the version and the test mode, and nothing the CPU
# node is not owed is acknowledged.
e2e_start
e2e_pc_start --keepalive 1
board_ctl boot >/dev/null
e2e_expect pc.out '^HUB_TEST_SEL family=2 exam=3 kV=60 mA=6 param=100$' 5 "the test selection did not reach the PC"
e2e_expect events.log 'bus hub>cpu 287 \[2\] 16 04$' 5 "no acknowledge code 4 on the bus"
e2e_expect pc.out '^HUB_DISPLAY_LINE_0 "MORVE8  READY   "$' 5
e2e_expect pc.out '^HUB_DISPLAY_LINE_1 "FAM 2  EXAM 3   "$' 5
e2e_expect events.log 'bus hub>cpu 287 \[2\] 16 00$' 5 "first display line not acknowledged"
e2e_expect events.log 'bus hub>cpu 287 \[2\] 16 01$' 5 "second display line not acknowledged"
# The version is answered with the hub's revision 51; the test mode with a status report in OP. The
# power-on's own test mode follows the OP request by 20 ms: a starved hub can read both at once and
# answer it before its main loop takes the request, as the report carries the state last written. So
# the one checked for OP comes after the transition.
e2e_expect events.log 'bus hub>cpu 287 \[5\] 02 00 01 00 33$' 5 "hub version not sent"
e2e_expect hub.out '^CPU: PRE_OP -> OP$' 5
board_ctl testmode 0 >/dev/null
e2e_expect events.log 'bus hub>cpu 287 \[6\] 00 02 00 00 00 00$' 5 "status report in OP not sent"
e2e_expect hub.out '^Pano Order: 3$' 5
e2e_expect hub.out '^Year: 2024$' 5
e2e_expect commands.log '^ifconfig eth0 192\.168\.2\.1$' 5 "the address from the CPU node was not applied"
# An exam status goes to the PC unchanged and is acknowledged with code 3.
board_ctl status 5 >/dev/null
e2e_expect pc.out '^HUB_EXAM_STATUS 5$' 5
e2e_expect events.log 'bus hub>cpu 287 \[2\] 16 03$' 5
sleep 0.5
e2e_no_faults
[ "$(e2e_count pc.out '^BAD CHECKSUM')" = 0 ] || e2e_fail "a message with a wrong checksum"
