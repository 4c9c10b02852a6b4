# shellcheck shell=bash
# A recovery whose commands complain while nobody reads the daemon's standard output and error: their
# output goes through the daemon's own channels, not straight into the stalled pipe, so the recovery
# runs to its end and a PC can still connect afterwards.
e2e_need_mac
board_start_sim
# rmmod complains on standard error as a failed removal does, far more than a pipe holds. The stub is
# rewritten in place: the copies bound over the real commands are this file.
cat >/mnt/.board/bin/rmmod <<'STUB'
#!/bin/bash
echo "rmmod $*" >>/run/board/commands.log
for i in $(seq 1 2000); do
    echo "rmmod: ERROR: Module $1 is not currently loaded ($i)" >&2
done
exit 1
STUB
board_ctl mac 02:12:34:56:78:9a >/dev/null
pipe=$BOARD_SIM_DIR/hub.pipe
mkfifo "$pipe"
# Holds the pipe open without ever reading it.
sleep 600 <>"$pipe" &
BOARD_PIDS+=("$!")
board_verify_network || e2e_fail "not the board's network"
cp "$E2E_MAC" /dev/shm/mac
chmod 755 /dev/shm/mac
(cd / && exec env LD_PRELOAD="$BOARD_DEVICES" "$E2E_HUB" >"$pipe" 2>&1) &
BOARD_HUB_PID=$!
BOARD_PIDS+=("$BOARD_HUB_PID")
board_wait_listening 60000 10 || e2e_fail "hub is not listening"
e2e_expect syslog.log 'hub\[[0-9]+\]: eth_tx_test: 100' 10 "the working link did not pass its self-test"
# Packets to the test address now leave through lo: eth0's counter stops.
ip route add 192.168.2.0/32 dev lo
e2e_expect commands.log '^rmmod gianfar_driver$' 15 "no recovery"
ip route del 192.168.2.0/32 dev lo
e2e_expect commands.log '^insmod /mnt/nand/lib/gianfar_driver\.ko$' 10 "the recovery stopped at rmmod's complaint"
e2e_expect commands.log '^ifconfig eth0 hw ether 02:12:34:56:78:9a$' 10 "mac did not run"
e2e_expect syslog.log 'eth_tx_test: -5' 15 "the recovery did not end"
e2e_pc_start --keepalive 1
board_ctl boot >/dev/null
e2e_expect pc.out '^HUB_TEST_SEL family=2 exam=3 kV=60 mA=6 param=100$' 10 "no PC link after the recovery"
