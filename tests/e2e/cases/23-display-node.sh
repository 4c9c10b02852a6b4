# shellcheck shell=bash
# The display node's messages through the running hub (display = true): its line and its clear reach
# the PC and are acknowledged, its line shares the acknowledgement with the CPU node's, and none of its
# other identifiers is ever taken for a CPU node message.
e2e_start
e2e_pc_start --keepalive 1
# The guard is lifted first, so the PC's keep-alives leave no log line.
e2e_feed '23f 3c 06 00 64 00 03 00 02'
e2e_want pc 'HUB_TEST_SEL family=2 exam=3 kV=60 mA=6 param=100'
e2e_want bus '287 \[2\] 16 04'
e2e_done "test selection"

e2e_feed '20b 10 44 49 53 50 4c 41 59' '20b 20 20 4e 4f 44 45 20 20'
e2e_done "first two segments of the first line"
e2e_feed '20b 30 21 21'
e2e_want pc 'HUB_DISPLAY_LINE_0 "DISPLAY NODE  !!"'
e2e_want bus '287 \[2\] 16 00'
e2e_done "the first line"
e2e_feed '20b 90 6c 69 6e 65 20 74 77' '20b 80 78 78 78 78 78 78 78' '20b a0 6f 00 78 78 78 78 78' '20b b0 3a 29'
e2e_want pc 'HUB_DISPLAY_LINE_1 "line two {6}:\)"'
e2e_want bus '287 \[2\] 16 01'
e2e_done "the second line"

# Clear with 1 blanks both lines and acknowledges both; other values do nothing.
e2e_feed '223 00' '223 02'
e2e_done "clear with 0 and 2"
e2e_feed '223 01'
e2e_want hub 'Clear Display'
e2e_want syslog 'Clear Display\\n'
e2e_want pc 'HUB_DISPLAY_LINE_0 " {16}"' 'HUB_DISPLAY_LINE_1 " {16}"'
e2e_want bus '287 \[2\] 16 00' '287 \[2\] 16 01'
e2e_done "clear display"

# Segments 1 and 2 from the display node and 3 from the CPU node complete one line together.
e2e_feed '20b 10 53 48 41 52 45 44 20' '20b 20 4c 49 4e 45 20 20 20' '20f 30 4f 4b'
e2e_want pc 'HUB_DISPLAY_LINE_0 "SHARED LINE   OK"'
e2e_want bus '287 \[2\] 16 00'
e2e_done "a line from both nodes"

# The display node's other identifiers: as CPU node messages they would change state (0x00b), answer a
# test mode (0x10b), an exam status (0x21b), a version (0x233) or apply an address (0x243). A CPU
# node's clear closes the batch.
e2e_feed '00b' '013' '10b 05' '17b 05' '203 01' '213 46 08 00 64 00 00 00' '21b 05' '22b 01' '233 00 01 02 03 04 0a 00' \
    '23b 3c 06 00 64 00 03 00 02' '243 0a 01 02 03 ff 00 00 00' '253 31 32 33 34' '25b 00 00 00 01' \
    '263 00 07 e8 05 11 0a 14 1e' '26b 00 01 02 03 04' '273 04 07' '27b 01' '283 01' '303 01' '227 01'
e2e_want hub 'Clear Display'
e2e_want syslog 'Clear Display\\n'
e2e_want pc 'HUB_DISPLAY_LINE_0 " {16}"' 'HUB_DISPLAY_LINE_1 " {16}"'
e2e_done "the display node's identifiers without a message"
[ "$(e2e_count pc.out '^BAD CHECKSUM')" = 0 ] || e2e_fail "a message with a wrong checksum"
