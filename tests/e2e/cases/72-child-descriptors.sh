# shellcheck shell=bash
# What the daemon runs through the shell inherits none of its descriptors (the CAN device has a single
# opener, a PC socket must not outlive its link in a child): a stand-in MAC tool, run by a recovery,
# looks at its own descriptors 3 to 9 without opening anything.
# Descriptors this case inherited from whatever runs it are not the daemon's: the daemon starts without.
for fd in 3 4 5 6 7 8 9; do
    eval "exec $fd>&-"
done
stub=$BOARD_SIM_DIR/mac-stub
cat >"$stub" <<STUB
#!/bin/sh
for n in 3 4 5 6 7 8 9; do
    [ -e /proc/\$\$/fd/\$n ] && echo "inherited \$n: \$(readlink /proc/\$\$/fd/\$n)"
done >"$BOARD_SIM_DIR/mac-fds"
echo "looked" >>"$BOARD_SIM_DIR/mac-fds"
STUB
board_start_sim
board_start_hub "$E2E_HUB" "$stub"
board_wait_listening 60000 10 || e2e_fail "hub is not listening"
# A PC connects and leaves, so a closed PC socket is among what a child could have inherited.
e2e_pc_start --keepalive 1
e2e_pc_stop
e2e_expect syslog.log 'hub\[[0-9]+\]: eth_tx_test: 100' 15 "the working link did not pass its self-test"
ip route add 192.168.2.0/32 dev lo
e2e_expect hub.out '^Run the Mac Address Procedure$' 15 "the recovery did not start"
ip route del 192.168.2.0/32 dev lo
board_wait_for "$BOARD_SIM_DIR/mac-fds" '^looked$' 10 || e2e_fail "the MAC tool did not run"
[ "$(cat "$BOARD_SIM_DIR/mac-fds")" = looked ] || e2e_fail "the tool inherited:"$'\n'"$(cat "$BOARD_SIM_DIR/mac-fds")"
