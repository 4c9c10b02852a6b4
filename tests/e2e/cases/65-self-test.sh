# shellcheck shell=bash
# With no PC, the hub tests its transmitter about every 4 seconds: one 512-byte datagram each time,
# seen leaving eth0 and arriving at the peer end, each test passing, and no recovery.
e2e_start
e2e_expect syslog.log 'hub\[[0-9]+\]: eth_tx_test: 100$' 6 "no passing self-test"
counter() { cat "/sys/class/net/$1/statistics/$2"; }
tests0=$(e2e_count syslog.log 'eth_tx_test: 100$')
tx0=$(counter eth0 tx_packets)
rx0=$(counter pc0 rx_packets)
bytes0=$(counter pc0 rx_bytes)
# The times at which eth0's counter moves, over 12 seconds.
moves=()
last=$tx0
end=$((${EPOCHREALTIME/./} + 12000000))
while [ "${EPOCHREALTIME/./}" -lt "$end" ]; do
    now=$(counter eth0 tx_packets)
    if [ "$now" != "$last" ]; then
        [ $((now - last)) = 1 ] || e2e_fail "eth0 sent $((now - last)) packets at once"
        moves+=("${EPOCHREALTIME/./}")
        last=$now
    fi
    sleep 0.05
done
sleep 1.2 # the last test's own second
tx=$(($(counter eth0 tx_packets) - tx0))
rx=$(($(counter pc0 rx_packets) - rx0))
bytes=$(($(counter pc0 rx_bytes) - bytes0))
tests=$(($(e2e_count syslog.log 'eth_tx_test: 100$') - tests0))
((${#moves[@]} >= 2 && ${#moves[@]} <= 4)) || e2e_fail "${#moves[@]} datagrams in 12 s"
for ((i = 1; i < ${#moves[@]}; i++)); do
    gap=$(((moves[i] - moves[i - 1]) / 1000))
    ((gap >= 3500 && gap <= 5000)) || e2e_fail "$gap ms between two datagrams"
done
[ "$rx" = "$tx" ] || e2e_fail "eth0 sent $tx packets, its peer received $rx"
# Ethernet 14 + IPv4 20 + UDP 8 + 512 bytes of data.
[ "$bytes" = $((tx * 554)) ] || e2e_fail "$tx packets of $bytes bytes in all, not of 554 bytes each"
[ "$tests" -ge "${#moves[@]}" ] || e2e_fail "$tests passing tests for ${#moves[@]} datagrams"
e2e_in_order syslog.log 'hub\[[0-9]+\]: Listen for Accept\.\.\.\\n$' 'hub\[[0-9]+\]: Select return: 0!!!$' \
    'hub\[[0-9]+\]: Select Timeout!!!$' 'hub\[[0-9]+\]: eth_tx_test: 100$' 'hub\[[0-9]+\]: Listen for Accept\.\.\.\\n$'
e2e_absent syslog.log 'eth_tx_test: -'
e2e_absent hub.out 'Device is blocked|Run the Mac Address Procedure'
[ ! -s "$BOARD_SIM_DIR/commands.log" ] || e2e_fail "commands ran: $(head -3 "$BOARD_SIM_DIR/commands.log")"
