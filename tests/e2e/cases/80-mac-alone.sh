# shellcheck shell=bash
# mac alone: it retries the GPIO device once a second until it answers, prints and logs the address
# between two banners, and applies it to eth0 with three commands.
e2e_need_mac
board_start_sim
board_ctl mac 0a:22:33:44:55:66 >/dev/null
board_ctl macfail 2 >/dev/null
status=0
board_run_with_devices "$E2E_MAC" >"$BOARD_SIM_DIR/mac.out" &
mac_pid=$!
BOARD_PIDS+=("$mac_pid")
# Each failure reaches the output as it happens: the first line is there by the second attempt.
for _ in $(seq 50); do
    [ "$(e2e_count events.log 'gpio: MAC read fails')" -ge 2 ] && break
    sleep 0.1
done
[ "$(e2e_count mac.out '^MAC: ioctl Error$')" -ge 1 ] || e2e_fail "the first failed attempt was not written out at once"
wait "$mac_pid" || status=$?
[ "$status" = 0 ] || e2e_fail "mac ended with $status"
[ "$(e2e_count mac.out '^MAC: ioctl Error$')" = 2 ] || e2e_fail "expected two failed attempts"
banner=$(printf '@%.0s' $(seq 69))
e2e_in_order mac.out '^MAC: ioctl Error$' "^$banner\$" '^The Mac Address of this board is: 0a:22:33:44:55:66$' "^$banner\$"
e2e_in_order commands.log '^ifconfig eth0 down$' '^ifconfig eth0 hw ether 0a:22:33:44:55:66$' '^ifconfig eth0 up$'
e2e_in_order syslog.log 'mac\[[0-9]+\]: MAC: ioctl Error\\n$' 'mac\[[0-9]+\]: The Mac Address of this board is: 0a:22:33:44:55:66\\n$'
[ "$(cat /sys/class/net/eth0/address)" = 0a:22:33:44:55:66 ] || e2e_fail "eth0 has $(cat /sys/class/net/eth0/address)"
