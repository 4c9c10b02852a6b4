# shellcheck shell=bash
# mac with a system log that stopped reading (its queue full, as a hung log daemon leaves it): the tool
# still applies the address and ends within seconds with its exit status, for the daemon waits for it.
e2e_need_mac
board_start_sim
board_ctl mac 0a:22:33:44:55:77 >/dev/null
board_ctl syslog stall >/dev/null
status=0
start=$SECONDS
board_run_with_devices timeout 30 "$E2E_MAC" >"$BOARD_SIM_DIR/mac.out" || status=$?
[ "$status" != 124 ] || e2e_fail "mac still ran after 30 s with a stalled system log"
[ "$status" = 0 ] || e2e_fail "mac ended with $status"
# Three commands a second apart, each after at most a second for the log channels, and a second at the
# end: well under 15 s.
[ $((SECONDS - start)) -lt 15 ] || e2e_fail "mac took $((SECONDS - start)) s"
e2e_expect mac.out '^The Mac Address of this board is: 0a:22:33:44:55:77$' 1
e2e_in_order commands.log '^ifconfig eth0 down$' '^ifconfig eth0 hw ether 0a:22:33:44:55:77$' '^ifconfig eth0 up$'
[ "$(cat /sys/class/net/eth0/address)" = 0a:22:33:44:55:77 ] || e2e_fail "eth0 has $(cat /sys/class/net/eth0/address)"
