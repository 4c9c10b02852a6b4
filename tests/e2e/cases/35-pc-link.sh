# shellcheck shell=bash
# The PC link byte for byte: the first message is the fresh image (family 6, the machine name, its
# checksum); every command is refused while the guard is on, handled as a keep-alive with the link kept;
# after the test selection each command becomes its frame and each request its reports, with the fields
# at their wire positions, and the simulated CPU node sees no protocol fault.
e2e_start
board_ctl temp 34 >/dev/null # 17 degrees: a temperature report rewrites byte 58 with the day it holds
e2e_pc_start --keepalive 0 --hex
e2e_expect pc.out '^raw ' 3 "no first message"
zeros() { printf '00%.0s ' $(seq "$1") | sed 's/ $//'; }
first=$(grep -m1 '^raw ' "$BOARD_SIM_DIR/pc.out")
want="raw $(zeros 8) 06 00 $(zeros 52) 20 20 4d 4f 52 56 45 38 53 4f"
[ "$first" = "$want" ] || e2e_fail "first message:"$'\n'"$first"$'\n'"wanted:"$'\n'"$want"
grep -m1 '^HUB_' "$BOARD_SIM_DIR/pc.out" | grep -qx 'HUB_WATCHDOG family=6 status=0 kbd=0 mode=0' ||
    e2e_fail "the first message is not the keep-alive"

# The guard: every event is logged with its code and handled as a keep-alive.
e2e_mark
for c in 'exam 3 12' 'kvma 70 8' 'family 3 12' 'pattype 1' 'patsize 1' 'patdent 1' time setcal cal lock unlock rev \
    'status 1' cfg rxon rxoff 'setonoff 1 2 3 4' onoff 'raw 16' 'raw 104' wd close; do
    e2e_pc "$c"
done
for code in 2 3 4 5 6 7 8 9 a b c d e f 64 65 66 67 10 68 0 1; do
    e2e_want hub "Recived Message from PC\\.\\.\\. Event: $code\\. CPU NOT INITIALIZED, event forced to PC_WATCHDOG"
    e2e_want syslog "Recived Message from PC\\.\\.\\. Event: $code\\. CPU NOT INITIALIZED, event forced to PC_WATCHDOG\\\\n"
done
e2e_done "commands under the guard"

# The CPU node selects a test, tells its version, date and configuration.
e2e_feed '23f 3c 06 00 64 00 03 00 02' '237 00 01 02 03 04 0a 00' '267 00 07 e8 05 11 0a 14 1e' '277 04 03'
e2e_want pc 'HUB_TEST_SEL family=2 exam=3 kV=60 mA=6 param=100'
e2e_want bus '287 \[2\] 16 04' '287 \[5\] 02 00 01 00 33'
e2e_want hub 'HW Major: 1' 'HW Minor: 2' 'FW Major: 3' 'FW Minor: 4' 'data 5: 10' 'data 6: 0' 'Revision: 10 a' \
    'Year: 2024' 'Month: 5' 'Day: 17' 'Hour: 10' 'Minute: 20' 'Second: 30' 'Pano Order: 3'
e2e_want syslog 'HW Major: 1\\n' 'HW Minor: 2\\n' 'FW Major: 3\\n' 'FW Minor: 4\\n' 'data 5: 10\\n' 'data 6: 0\\n' \
    'Revision: 10 a\\n'
e2e_done "the CPU node's facts"
# Fed as raw frames, the facts' answers were not asked for by the simulated node (two faults it counts);
# from here on it owes every answer the hub gives.
faults=$(board_ctl faults)
[ "$(e2e_raw '^HUB_TEST_SEL' 6 13)" = "64 00 02 00 03 00 00 3c" ] || e2e_fail "test selection bytes 6-13: $(e2e_raw '^HUB_TEST_SEL' 6 13)"

# pc_event CODE NAME: the PC's command is logged with its name and code.
recived() {
    e2e_want hub "Recived Message from PC\\.\\.\\. Event: $2! $1" "${@:3}"
    local line syslog_lines=("Recived Message from PC\\.\\.\\. Event: $2! $1\\\\n")
    for line in "${@:3}"; do
        syslog_lines+=("$line\\\\n")
    done
    e2e_want syslog "${syslog_lines[@]}"
}

# Selections: each becomes its frame; the CPU node (simulated) answers with its new selection.
e2e_mark
e2e_pc exam 3 12
recived 2 PC_CHANGE_EXAM 'SelFamily: 3; SelExam: 12'
e2e_want bus '287 \[5\] 11 03 00 0c 00' '287 \[2\] 16 04' '287 \[2\] 16 02'
e2e_want pc 'HUB_TEST_SEL family=3 exam=12 kV=60 mA=6 param=100' 'HUB_EXAM_PARAM kV=60 mA=6 param=100 extra=0,1,0'
e2e_done "change exam"
e2e_mark
e2e_pc family 0x0105 0x0203
recived 4 PC_CHANGE_FAMILY 'SelFamily: 261; SelExam: 515'
e2e_want bus '287 \[5\] 11 05 00 03 00' '287 \[2\] 16 04' '287 \[2\] 16 02'
e2e_want pc 'HUB_TEST_SEL family=5 exam=3 kV=60 mA=6 param=100' 'HUB_EXAM_PARAM kV=60 mA=6 param=100 extra=0,1,0'
e2e_done "change family"
e2e_mark
e2e_pc kvma 70 8
recived 3 PC_CHANGE_KV_MA 'Voltage: 70 kV; Current: 8 mA'
e2e_want bus '287 \[3\] 12 46 08' '287 \[2\] 16 02'
e2e_want pc 'HUB_EXAM_PARAM kV=70 mA=8 param=100 extra=0,1,0'
e2e_done "change kV/mA"
e2e_mark
e2e_pc pattype 9
recived 5 PC_CHANGE_PAT_TYPE 'SelPatType: 9'
e2e_want bus '287 \[1\] 13' '287 \[2\] 16 02'
e2e_want pc 'HUB_EXAM_PARAM kV=70 mA=8 param=100 extra=1,1,0'
e2e_done "change PatType"
e2e_mark
e2e_pc patsize 4
recived 6 PC_CHANGE_PAT_SIZE 'SelPatSize: 4'
e2e_want bus '287 \[1\] 14' '287 \[2\] 16 02'
e2e_want pc 'HUB_EXAM_PARAM kV=70 mA=8 param=100 extra=1,2,0'
e2e_done "change PatSize"
e2e_mark
e2e_pc patdent 1
recived 7 PC_CHANGE_PAT_DENT 'SelPatDent: 1'
e2e_want bus '287 \[1\] 15' '287 \[2\] 16 02'
e2e_want pc 'HUB_EXAM_PARAM kV=70 mA=8 param=100 extra=1,2,1'
e2e_done "change PatDent"
[ "$(e2e_raw '^HUB_EXAM_PARAM' 6 17)" = "64 00 05 00 03 00 00 46 08 01 02 01" ] ||
    e2e_fail "exam parameters bytes 6-17: $(e2e_raw '^HUB_EXAM_PARAM' 6 17)"

# Keyboard lock: the frame, the status report and the image's bytes 4-5.
e2e_mark
e2e_pc lock
recived b PC_LOCK_KEYBORD
e2e_want bus '287 \[2\] 17 01'
e2e_done "lock"
e2e_mark
board_ctl testmode 0 >/dev/null
e2e_pc cfg
recived f PC_REQ_MACHINE_CFG 'Send Machine Configuration to PC'
e2e_want bus '287 \[6\] 00 01 00 01 00 00'
e2e_want pc 'HUB_MACHINE_CFG 3'
e2e_done "status report and machine configuration while locked"
[ "$(e2e_raw '^HUB_MACHINE_CFG' 4 5)" = "01 00" ] || e2e_fail "keyboard lock bytes: $(e2e_raw '^HUB_MACHINE_CFG' 4 5)"
[ "$(e2e_raw '^HUB_MACHINE_CFG' 54 55)" = "03 00" ] || e2e_fail "machine configuration bytes: $(e2e_raw '^HUB_MACHINE_CFG' 54 55)"
e2e_mark
e2e_pc unlock
recived c PC_UNLOCK_KEYBORD
e2e_want bus '287 \[2\] 17 00'
e2e_done "unlock"

# On/off time: set, then asked for; the CPU node's answer reaches the PC.
e2e_mark
e2e_pc setonoff 0x11 0x22 0x33 0x44
recived 66 PC_DEBUG_SET_ON_OFF_TIME
e2e_want bus '287 \[5\] 19 11 22 33 44'
e2e_done "set on/off time"
e2e_mark
e2e_pc onoff
recived 67 PC_DEBUG_GET_ON_OFF_TIME 'Send on/off time to PC'
e2e_want bus '287 \[1\] 1a'
e2e_want pc 'HUB_ON_OFF_TIME 11 22 33 44'
e2e_done "get on/off time"

# Requests: the revisions, the calibration time before and after it is set from the start time.
e2e_mark
e2e_pc rev
recived d PC_REQ_REVISION 'Send Revision to PC' 'Send CPU Revision to PC'
e2e_want pc 'HUB_REVISION 51 1' 'HUB_CPU_REVISION sw=10 hw=1.2 fw=3.4'
e2e_done "revisions"
[ "$(e2e_raw '^HUB_REVISION' 0 1) $(e2e_raw '^HUB_REVISION' 54 57)" = "07 00 33 00 01 00" ] ||
    e2e_fail "hub revision bytes: $(e2e_raw '^HUB_REVISION' 0 1) $(e2e_raw '^HUB_REVISION' 54 57)"
[ "$(e2e_raw '^HUB_CPU_REVISION' 0 1) $(e2e_raw '^HUB_CPU_REVISION' 54 61)" = "0a 00 0a 00 01 00 01 02 03 04" ] ||
    e2e_fail "CPU revision bytes: $(e2e_raw '^HUB_CPU_REVISION' 0 1) $(e2e_raw '^HUB_CPU_REVISION' 54 61)"
e2e_mark
e2e_pc cal
recived a PC_REQ_LAST_CAL_TIME 'Send Start Time to PC'
e2e_want pc 'HUB_TIME 0000-00-00 00:00:00'
e2e_done "calibration time before it is set"
[ "$(e2e_raw '^HUB_TIME' 0 1) $(e2e_raw '^HUB_TIME' 54 61)" = "03 00 $(zeros 8)" ] ||
    e2e_fail "unset calibration time bytes: $(e2e_raw '^HUB_TIME' 54 61)"
e2e_mark
e2e_pc time
recived 8 PC_REQ_TIME_START 'Send Start Time to PC'
e2e_want pc 'HUB_TIME 2024-05-17 10:20:30'
e2e_done "start time"
[ "$(e2e_raw '^HUB_TIME' 54 61)" = "e8 07 05 00 11 0a 14 1e" ] || e2e_fail "start time bytes: $(e2e_raw '^HUB_TIME' 54 61)"
e2e_mark
e2e_pc setcal
recived 9 PC_SET_LAST_CAL_TIME
e2e_done "set calibration time"
e2e_mark
e2e_pc cal
recived a PC_REQ_LAST_CAL_TIME 'Send Start Time to PC'
e2e_want pc 'HUB_TIME 2024-05-17 10:20:30'
e2e_done "calibration time"
[ "$(e2e_raw '^HUB_TIME' 54 61)" = "e8 07 05 00 11 0a 14 1e" ] || e2e_fail "calibration time bytes: $(e2e_raw '^HUB_TIME' 54 61)"

# The PC status drives the sensor-ready line; values other than 0 and 1 are only stored.
e2e_mark
e2e_pc status 1
e2e_want hub 'PC change status: from: 0, to 1' 'sensorReadyPanIo RESET'
e2e_want syslog 'PC change status: from: 0, to 1\\n' 'sensorReadyPanIo RESET\\n'
e2e_want gpio 'reset 00000040 .*'
e2e_done "PC status 1"
e2e_mark
e2e_pc status 1
e2e_pc status 5
e2e_want hub 'PC change status: from: 1, to 5'
e2e_want syslog 'PC change status: from: 1, to 5\\n'
e2e_done "PC status 1 again, then 5"
e2e_mark
e2e_pc status 0
e2e_want hub 'PC change status: from: 5, to 0' 'sensorReadyPanIo SET'
e2e_want syslog 'PC change status: from: 5, to 0\\n' 'sensorReadyPanIo SET\\n'
e2e_want gpio 'set 00000040 .*'
e2e_done "PC status 0"

# Simulator commands without simulator mode, invalid codes, a keep-alive: log lines only.
e2e_mark
for c in rxon rxoff 'raw 16' 'raw 99' 'raw 104' wd; do
    e2e_pc "$c"
done
recived 64 PC_DEBUG_RX_ON
e2e_want hub 'Recived Message from PC\.\.\. Event: PC_DEBUG_RX_OFF! 65' \
    '@@@@@ Recived Message from PC\.\.\. Event: Error!!! @@@@@ (10|63|68)' \
    '@@@@@ Recived Message from PC\.\.\. Event: Error!!! @@@@@ (10|63|68)' \
    '@@@@@ Recived Message from PC\.\.\. Event: Error!!! @@@@@ (10|63|68)'
e2e_want syslog 'Recived Message from PC\.\.\. Event: PC_DEBUG_RX_OFF! 65\\n' \
    '@@@@@ Recived Message from PC\.\.\. Event: Error!!! @@@@@ 10\\n' \
    '@@@@@ Recived Message from PC\.\.\. Event: Error!!! @@@@@ 63\\n' \
    '@@@@@ Recived Message from PC\.\.\. Event: Error!!! @@@@@ 68\\n'
e2e_done "debug and invalid events"
e2e_in_order hub.out 'Event: Error!!! @@@@@ 10$' 'Event: Error!!! @@@@@ 63$' 'Event: Error!!! @@@@@ 68$'
# The exam status byte is untouched by the simulator commands.
[ "$(e2e_raw '^HUB_' 12 12)" = 00 ] || e2e_fail "exam status byte changed: $(e2e_raw '^HUB_' 12 12)"

# Close: the hub ends the link.
e2e_mark
e2e_pc close
recived 1 PC_CLOSE_SOCKET 'Close Client Socket!'
e2e_want pc 'link: closed \(hub closed the connection\)'
e2e_done "close"
n=$(e2e_checksums) || e2e_fail "wrong checksums: $n"
[ "$n" -ge 15 ] || e2e_fail "only $n messages"
[ "$(board_ctl faults)" = "$faults" ] ||
    e2e_fail "the CPU node saw protocol faults: $(grep FAULT "$BOARD_SIM_DIR/events.log" | tail -n +$((faults + 1)) | head -3)"
e2e_absent events.log 'bus hub>cpu 283'
