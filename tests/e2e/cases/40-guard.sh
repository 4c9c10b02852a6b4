# shellcheck shell=bash
# Until the CPU node's first test selection the hub refuses the PC's commands: each is logged and
# handled as a keep-alive, nothing reaches the bus and the link stays up.
e2e_start
e2e_pc_start --keepalive 1
e2e_pc kvma 70 8
e2e_pc rev
e2e_pc close
e2e_expect hub.out '^Recived Message from PC\.\.\. Event: 3\. CPU NOT INITIALIZED, event forced to PC_WATCHDOG$' 5
e2e_expect hub.out '^Recived Message from PC\.\.\. Event: d\. CPU NOT INITIALIZED, event forced to PC_WATCHDOG$' 5
e2e_expect hub.out '^Recived Message from PC\.\.\. Event: 1\. CPU NOT INITIALIZED, event forced to PC_WATCHDOG$' 5
sleep 1
e2e_absent events.log 'bus hub>cpu 287 \[3\] 12'
e2e_absent pc.out '^HUB_REVISION'
e2e_absent pc.out '^link: closed'
e2e_expect pc.out '^HUB_WATCHDOG family=6 ' 5
# The test selection lifts the guard.
board_ctl testsel 2 3 >/dev/null
e2e_expect pc.out '^HUB_TEST_SEL family=2 exam=3' 5
e2e_pc kvma 70 8
e2e_expect events.log 'bus hub>cpu 287 \[3\] 12 46 08$' 5 "the command after the test selection did not reach the bus"
