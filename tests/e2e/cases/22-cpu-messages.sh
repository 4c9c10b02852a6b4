# shellcheck shell=bash
# Every message the CPU node can send, one at a time through the running hub: each gives exactly its
# frames on the bus, its messages to the PC, its lines on standard output and in syslog and its
# commands, and nothing more; the identifiers that carry no message give nothing at all.
e2e_conf 'pollTime_calibration = 1'
e2e_start
e2e_pc_start --keepalive 1

# The test selection first: it lifts the PC guard, so the PC's keep-alives leave no log line.
e2e_feed '23f 3c 06 00 64 00 03 00 02'
e2e_want pc 'HUB_TEST_SEL family=2 exam=3 kV=60 mA=6 param=100'
e2e_want bus '287 \[2\] 16 04'
e2e_done "test selection"

# State requests: the identifier's bits 3 to 5 ask, bit 6 and the payload are not looked at, 0 and 48
# ask for nothing.
e2e_feed '00f'
e2e_want hub 'CPU: PRE_OP -> OP'
e2e_want syslog 'CPU: PRE_OP -> OP\\n'
e2e_done "state request OP"
e2e_feed '01f'
e2e_want hub 'CPU: OP -> DISABLE'
e2e_want syslog 'CPU: OP -> DISABLE\\n'
e2e_done "state request DISABLE"
e2e_feed '017 08 08'
e2e_want hub 'CPU: DISABLE -> PRE_OP'
e2e_want syslog 'CPU: DISABLE -> PRE_OP\\n'
e2e_done "state request PRE_OP"
e2e_feed '04f'
e2e_want hub 'CPU: PRE_OP -> OP'
e2e_want syslog 'CPU: PRE_OP -> OP\\n'
e2e_done "state request OP through identifier 0x04f"
e2e_feed '027'
e2e_want hub 'CPU: OP -> INIT' 'CPU: INIT -> PRE_OP'
e2e_want syslog 'CPU: OP -> INIT\\n' 'CPU: INIT -> PRE_OP\\n'
e2e_done "state request INIT"
e2e_feed '007' '037'
e2e_done "state requests 0 and 48"
e2e_feed '00f'
e2e_want hub 'CPU: PRE_OP -> OP'
e2e_want syslog 'CPU: PRE_OP -> OP\\n'
e2e_done "back to OP"

# The test mode, whatever the index, is answered at once with the status report and goes to the PC only
# inside later messages.
e2e_feed '107 05'
e2e_want bus '287 \[6\] 00 02 00 00 00 00'
e2e_done "test mode 5"
e2e_expect pc.out '^HUB_WATCHDOG family=2 status=0 kbd=0 mode=5$' 3 "the keep-alive does not carry test mode 5"
e2e_feed '17f 00'
e2e_want bus '287 \[6\] 00 02 00 00 00 00'
e2e_done "test mode through identifier 0x17f"
e2e_expect pc.out '^HUB_WATCHDOG family=2 status=0 kbd=0 mode=0$' 3

# Display lines: the line goes out at its third segment; it is acknowledged when the first two came
# too. Bits 0-3 and 6 of the head byte mean nothing; a head without segment bits is ignored; a zero
# ends a segment's text.
e2e_feed '20f 5f 41 42 43 44 45 46 47' '20f 20 48 49 4a 4b 4c 4d 4e' '20f 80 78 78 78 78 78 78 78'
e2e_done "first two segments of the first line"
e2e_feed '20f 30 4f 50'
e2e_want pc 'HUB_DISPLAY_LINE_0 "ABCDEFGHIJKLMNOP"'
e2e_want bus '287 \[2\] 16 00'
e2e_done "third segment of the first line"
e2e_feed '20f b0 51 52'
e2e_want pc 'HUB_DISPLAY_LINE_1 "              QR"'
e2e_done "third segment of the second line alone"
e2e_feed '20f df 61 00 62 63 64 65 66' '20f a0 31 32 33 34 35 36 37' '20f bf 38 39'
e2e_want pc 'HUB_DISPLAY_LINE_1 "a      123456789"'
e2e_want bus '287 \[2\] 16 01'
e2e_done "the second line"

# Exam parameters and exam status reach the PC and are acknowledged.
e2e_feed '217 46 08 01 2c 01 02 00'
e2e_want pc 'HUB_EXAM_PARAM kV=70 mA=8 param=300 extra=1,2,0'
e2e_want bus '287 \[2\] 16 02'
e2e_done "exam parameters"
e2e_feed '21f c8'
e2e_want hub 'QSD STATUS CODE: 200'
e2e_want syslog 'QSD STATUS CODE: 200\\n'
e2e_want pc 'HUB_EXAM_STATUS 200'
e2e_want bus '287 \[2\] 16 03'
e2e_done "exam status"

# Clear display from the CPU node: both lines blank, nothing acknowledged; only 1 clears.
e2e_feed '227 01'
e2e_want hub 'Clear Display'
e2e_want syslog 'Clear Display\\n'
e2e_want pc 'HUB_DISPLAY_LINE_0 " {16}"' 'HUB_DISPLAY_LINE_1 " {16}"'
e2e_done "clear display"
e2e_feed '227 00' '227 02'
e2e_done "clear display with 0 and 2"

# The CPU version (revision little-endian) is answered with the hub's.
e2e_feed '237 00 01 02 03 04 34 12'
e2e_want hub 'HW Major: 1' 'HW Minor: 2' 'FW Major: 3' 'FW Minor: 4' 'data 5: 52' 'data 6: 18' 'Revision: 4660 1234'
e2e_want syslog 'HW Major: 1\\n' 'HW Minor: 2\\n' 'FW Major: 3\\n' 'FW Minor: 4\\n' 'data 5: 52\\n' 'data 6: 18\\n' \
    'Revision: 4660 1234\\n'
e2e_want bus '287 \[5\] 02 00 01 00 33'
e2e_done "CPU version"

# The Ethernet configuration: printed whatever verbose says, never to syslog, and applied.
e2e_feed '247 0a 01 02 03 ff 00 00 00'
e2e_want hub 'Ip: 0a010203; 10\.1\.2\.3' 'Netmask: ff000000; 255\.0\.0\.0' 'ifconfig eth0 10\.1\.2\.3'
e2e_want cmd 'ifconfig eth0 10\.1\.2\.3'
e2e_done "Ethernet configuration"

# DAP and counter: logged, reported, acknowledged.
e2e_feed '257 31 32 33 34'
e2e_want hub 'DAP: 123\.4'
e2e_want syslog 'DAP: 123\.4\\n'
e2e_want pc 'HUB_EXAM_DAP "1234"'
e2e_want bus '287 \[2\] 16 05'
e2e_done "DAP"
e2e_feed '25f 00 0a 10 ff'
e2e_want hub 'Counter: 0a10ff'
e2e_want syslog 'Counter: 0a10ff\\n'
e2e_want pc 'HUB_EXAM_COUNTER 00 0a 10 ff'
e2e_want bus '287 \[2\] 16 06'
e2e_done "exam counter"

# Date and time (year big-endian, data byte 0 not read): printed, never to syslog.
e2e_feed '267 99 07 da 03 0f 0e 05 09'
e2e_want hub 'Year: 2010' 'Month: 3' 'Day: 15' 'Hour: 14' 'Minute: 5' 'Second: 9'
e2e_done "date and time"

# On/off time: forwarded whether asked for or not, never acknowledged.
e2e_feed '26f 00 de ad be ef'
e2e_want hub 'Send on/off time to PC'
e2e_want syslog 'Send on/off time to PC\\n'
e2e_want pc 'HUB_ON_OFF_TIME de ad be ef'
e2e_done "on/off time"

# Index 14: machine configuration (4), debug text (200, at most 7 characters, cut at a zero), nothing
# for other selectors.
e2e_feed '277 04 07'
e2e_want hub 'Pano Order: 7'
e2e_done "machine configuration"
e2e_feed '277 c8 48 65 6c 6c 6f 21 21'
e2e_want hub 'Debug: Hello!!'
e2e_want syslog 'Debug: Hello!!\\n'
e2e_done "debug text of seven characters"
e2e_feed '277 c8 61 62 00 63 64'
e2e_want hub 'Debug: ab'
e2e_want syslog 'Debug: ab\\n'
e2e_done "debug text cut at a zero"
e2e_feed '277 05 07' '277 03 07' '277 00 07'
e2e_done "index 14 with other selectors"

# No message: indexes 0, 5, 9, 15 of class 0x200; classes 0x080, 0x180, 0x280 and above; other nodes.
# A clear display closes the batch, so its lines show that the frames before it were read.
e2e_feed '207 01' '22f 01' '24f 0a 01 02 03' '27f 04 09' '087 01' '187 01' '287 00' '307 01' '387 01' '407 01' \
    '787 01' '208 01' '209 10 41' '20a 01' '20c 01' '20d 01' '20e 01' '21e 05' '227 01 00' '1ff 01' '00e'
e2e_want hub 'Clear Display'
e2e_want syslog 'Clear Display\\n'
e2e_want pc 'HUB_DISPLAY_LINE_0 " {16}"' 'HUB_DISPLAY_LINE_1 " {16}"'
e2e_done "identifiers without a message"

# The facts reach the PC on request: the revisions, the date and time, the machine configuration.
e2e_mark
e2e_pc rev
e2e_pc time
e2e_pc cfg
e2e_want hub 'Recived Message from PC\.\.\. Event: PC_REQ_REVISION! d' 'Send Revision to PC' 'Send CPU Revision to PC' \
    'Recived Message from PC\.\.\. Event: PC_REQ_TIME_START! 8' 'Send Start Time to PC' \
    'Recived Message from PC\.\.\. Event: PC_REQ_MACHINE_CFG! f' 'Send Machine Configuration to PC'
e2e_want syslog 'Recived Message from PC\.\.\. Event: PC_REQ_REVISION! d\\n' 'Send Revision to PC\\n' \
    'Send CPU Revision to PC\\n' 'Recived Message from PC\.\.\. Event: PC_REQ_TIME_START! 8\\n' \
    'Send Start Time to PC\\n' 'Recived Message from PC\.\.\. Event: PC_REQ_MACHINE_CFG! f\\n' \
    'Send Machine Configuration to PC\\n'
e2e_want pc 'HUB_REVISION 51 1' 'HUB_CPU_REVISION sw=4660 hw=1.2 fw=3.4' 'HUB_TIME 2010-03-15 14:05:09' 'HUB_MACHINE_CFG 7'
e2e_done "the facts on request"
[ "$(e2e_count pc.out '^BAD CHECKSUM')" = 0 ] || e2e_fail "a message with a wrong checksum"
kill -0 "$BOARD_HUB_PID" || e2e_fail "hub ended"
# Every record of the hub went out as hub with its PID at LOG_USER|LOG_INFO.
others=$(grep -E ' hub\[' "$BOARD_SIM_DIR/syslog.log" | grep -v -E "^<14>[A-Z][a-z]{2} [ 0-9]{2} [0-9:]{8} hub\\[$BOARD_HUB_PID\\]: " || true)
[ -z "$others" ] || e2e_fail "syslog records of another form: $(head -3 <<<"$others")"
