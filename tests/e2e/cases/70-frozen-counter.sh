# shellcheck shell=bash
# A transmitter whose counter stops: the self-test finds it, the hub takes eth0 down, reloads the
# driver (recorded, never real), runs the real mac from /dev/shm/mac, which applies the board's MAC
# address, re-applies the address, and the next test passes once packets flow again.
e2e_need_mac
board_start_sim
board_ctl mac 02:12:34:56:78:9a >/dev/null
board_start_hub "$E2E_HUB" "$E2E_MAC"
board_wait_listening 60000 10 || e2e_fail "hub is not listening"
e2e_expect syslog.log 'hub\[[0-9]+\]: eth_tx_test: 100' 10 "the working link did not pass its self-test"
# Packets to the test address now leave through lo: eth0's counter stops.
ip route add 192.168.2.0/32 dev lo
e2e_expect hub.out '^\*\*\*   eth Error\. Device is blocked!!!   \*\*\*$' 10 "blocked interface not found"
ip route del 192.168.2.0/32 dev lo
e2e_expect hub.out '^The Mac Address of this board is: 02:12:34:56:78:9a$' 10 "mac did not run"
e2e_expect commands.log '^ifconfig eth0 up$' 10
e2e_in_order commands.log '^ifconfig eth0 down$' '^rmmod gianfar_driver$' \
    '^insmod /mnt/nand/lib/gianfar_driver\.ko$' '^ifconfig eth0 down$' '^ifconfig eth0 hw ether 02:12:34:56:78:9a$' \
    '^ifconfig eth0 up$'
e2e_in_order hub.out '^Run the Mac Address Procedure$' '^The Mac Address of this board is: '
e2e_expect syslog.log 'mac\[[0-9]+\]: The Mac Address of this board is: 02:12:34:56:78:9a' 3
[ "$(cat /sys/class/net/eth0/address)" = 02:12:34:56:78:9a ] || e2e_fail "eth0 has $(cat /sys/class/net/eth0/address)"
# After the recovery's settling time the link tests good again.
n=$(e2e_count syslog.log 'eth_tx_test: 100')
board_wait_for "$BOARD_SIM_DIR/syslog.log" 'eth_tx_test: -5' 15 || e2e_fail "the blocked test did not end"
e2e_expect syslog.log 'eth_tx_test: 100' 1
until [ "$(e2e_count syslog.log 'eth_tx_test: 100')" -gt "$n" ]; do
    sleep 0.2
    [ $SECONDS -lt 100 ] || e2e_fail "no passing self-test after the recovery"
done
