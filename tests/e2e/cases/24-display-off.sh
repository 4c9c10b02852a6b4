# shellcheck shell=bash
# With display = false the display node is not heard at all: its lines and clears change nothing,
# while the CPU node's still reach the PC.
e2e_conf 'display = false'
e2e_start
e2e_pc_start --keepalive 1
e2e_feed '23f 3c 06 00 64 00 03 00 02'
e2e_want pc 'HUB_TEST_SEL family=2 exam=3 kV=60 mA=6 param=100'
e2e_want bus '287 \[2\] 16 04'
e2e_done "test selection"
# The CPU node's line closes the batch; it gets no acknowledgement, since the display node's first
# two segments were not taken.
e2e_feed '20b 10 44 49 53 50 4c 41 59' '20b 20 20 4e 4f 44 45 20 20' '20b 30 21 21' '223 01' \
    '20b 90 44 49 53 50 4c 41 59' '20b a0 44 49 53 50 4c 41 59' '20b b0 44 49' '20f 30 4f 4b'
e2e_want pc 'HUB_DISPLAY_LINE_0 "              OK"'
e2e_done "display node frames while display is false"
grep -q '^display: false$' "$BOARD_SIM_DIR/hub.out" || e2e_fail "the setting was not taken"
