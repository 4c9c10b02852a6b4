# shellcheck shell=bash
# The PC's commands reach the bus as the CPU node's commands, and the CPU node's answers come back to
# the PC: kV/mA, exam, the patient selections, keyboard lock, the on/off time and the requests.
e2e_start
e2e_pc_start --keepalive 1
board_ctl boot >/dev/null
e2e_expect pc.out '^HUB_TEST_SEL family=2 exam=3' 5
e2e_pc kvma 70 8
e2e_expect events.log 'bus hub>cpu 287 \[3\] 12 46 08$' 5 "kV/mA command not on the bus"
e2e_expect pc.out '^HUB_EXAM_PARAM kV=70 mA=8 param=100' 5 "the exam parameters did not come back"
e2e_expect events.log 'bus hub>cpu 287 \[2\] 16 02$' 5 "exam parameters not acknowledged"
e2e_expect hub.out '^Voltage: 70 kV; Current: 8 mA$' 5
e2e_pc PC_CHANGE_EXAM 0x0102 0x0304
e2e_expect events.log 'bus hub>cpu 287 \[5\] 11 02 00 04 00$' 5 "change exam not on the bus"
e2e_expect hub.out '^SelFamily: 258; SelExam: 772$' 5
e2e_pc pattype 1
e2e_expect events.log 'bus hub>cpu 287 \[1\] 13$' 5
e2e_pc lock
e2e_expect events.log 'bus hub>cpu 287 \[2\] 17 01$' 5
board_ctl testmode 1 >/dev/null
e2e_expect events.log 'bus hub>cpu 287 \[6\] 00 02 00 01 00 00$' 5 "status report does not carry the lock"
e2e_pc setonoff 1 2 3 4
e2e_expect events.log 'bus hub>cpu 287 \[5\] 19 01 02 03 04$' 5
e2e_pc onoff
e2e_expect events.log 'bus hub>cpu 287 \[1\] 1a$' 5
e2e_expect pc.out '^HUB_ON_OFF_TIME 01 02 03 04$' 5
e2e_pc rev
e2e_expect pc.out '^HUB_REVISION 51 1$' 5
e2e_expect pc.out '^HUB_CPU_REVISION sw=10 hw=1.2 fw=3.4$' 5
e2e_pc cfg
e2e_expect pc.out '^HUB_MACHINE_CFG 3$' 5
e2e_pc time
e2e_expect pc.out '^HUB_TIME 2024-05-17 10:20:30$' 5
sleep 0.5
e2e_no_faults
e2e_absent events.log 'bus hub>cpu 283'
