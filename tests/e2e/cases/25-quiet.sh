# shellcheck shell=bash
# verbose = false: the log lines go to syslog alone, while the connect message, the address, date and
# time and Pano Order prints and the invalid-event line still reach standard output.
e2e_conf 'verbose = false'
e2e_start
e2e_pc_start --keepalive 1
e2e_expect hub.out '^Server: connect from host 192\.168\.2\.1, port [0-9]+, cS [0-9]+\.$' 3 "no connect message"
e2e_expect syslog.log 'hub\[[0-9]+\]: Server: connect from host 192\.168\.2\.1, port [0-9]+, cS [0-9]+\.\\n$' 3
e2e_feed '23f 3c 06 00 64 00 03 00 02'
e2e_want pc 'HUB_TEST_SEL family=2 exam=3 kV=60 mA=6 param=100'
e2e_want bus '287 \[2\] 16 04'
e2e_done "test selection"

e2e_feed '267 00 07 e8 05 11 0a 14 1e'
e2e_want hub 'Year: 2024' 'Month: 5' 'Day: 17' 'Hour: 10' 'Minute: 20' 'Second: 30'
e2e_done "date and time"
e2e_feed '277 04 03'
e2e_want hub 'Pano Order: 3'
e2e_done "machine configuration"
e2e_feed '247 c0 a8 02 01 ff ff ff 00'
e2e_want hub 'Ip: c0a80201; 192\.168\.2\.1' 'Netmask: ffffff00; 255\.255\.255\.0' 'ifconfig eth0 192\.168\.2\.1'
e2e_want cmd 'ifconfig eth0 192\.168\.2\.1'
e2e_done "Ethernet configuration"

e2e_feed '00f'
e2e_want syslog 'CPU: PRE_OP -> OP\\n'
e2e_done "state request"
e2e_feed '21f 05'
e2e_want syslog 'QSD STATUS CODE: 5\\n'
e2e_want pc 'HUB_EXAM_STATUS 5'
e2e_want bus '287 \[2\] 16 03'
e2e_done "exam status"
e2e_feed '237 00 01 02 03 04 0a 00'
e2e_want syslog 'HW Major: 1\\n' 'HW Minor: 2\\n' 'FW Major: 3\\n' 'FW Minor: 4\\n' 'data 5: 10\\n' 'data 6: 0\\n' \
    'Revision: 10 a\\n'
e2e_want bus '287 \[5\] 02 00 01 00 33'
e2e_done "CPU version"
e2e_feed '227 01'
e2e_want syslog 'Clear Display\\n'
e2e_want pc 'HUB_DISPLAY_LINE_0 " {16}"' 'HUB_DISPLAY_LINE_1 " {16}"'
e2e_done "clear display"
e2e_feed '257 31 32 33 34' '25f 00 00 10 01' '26f 00 01 02 03 04' '277 c8 71 75 69 65 74'
e2e_want syslog 'DAP: 123\.4\\n' 'Counter: 00101\\n' 'Send on/off time to PC\\n' 'Debug: quiet\\n'
e2e_want pc 'HUB_EXAM_DAP "1234"' 'HUB_EXAM_COUNTER 00 00 10 01' 'HUB_ON_OFF_TIME 01 02 03 04'
e2e_want bus '287 \[2\] 16 05' '287 \[2\] 16 06'
e2e_done "DAP, counter, on/off time, debug text"

# The PC's side: request lines to syslog alone, the invalid event on both.
e2e_mark
e2e_pc rev
e2e_pc raw 16
e2e_want syslog 'Recived Message from PC\.\.\. Event: PC_REQ_REVISION! d\\n' 'Send Revision to PC\\n' \
    'Send CPU Revision to PC\\n' '@@@@@ Recived Message from PC\.\.\. Event: Error!!! @@@@@ 10\\n'
e2e_want hub '@@@@@ Recived Message from PC\.\.\. Event: Error!!! @@@@@ 10'
e2e_want pc 'HUB_REVISION 51 1' 'HUB_CPU_REVISION sw=10 hw=1.2 fw=3.4'
e2e_done "PC requests"
e2e_absent hub.out '^(Configuration:|CPU: |Thread |sensorReadyPanIo|Init SJA1000)'
