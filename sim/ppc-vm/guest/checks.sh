# shellcheck shell=bash
# What the host's checks ask the board VM (sourced in the guest by a command line).

# eth0 as ifconfig shows it: "ifindex N up|down mac M inet A|none", or "absent". A reloaded driver
# makes a new device, with a new ifindex.
eth_state() {
    [ -e /sys/class/net/eth0 ] || { echo absent; return; }
    local out up=down mac inet
    out=$(ifconfig eth0)
    grep -qw UP <<<"$out" && up=up
    mac=$(sed -n 's/.*HWaddr \([0-9A-Fa-f:]*\).*/\1/p' <<<"$out")
    inet=$(sed -n 's/.*inet addr:\([0-9.]*\).*/\1/p' <<<"$out")
    echo "ifindex $(cat /sys/class/net/eth0/ifindex) $up mac ${mac,,} inet ${inet:-none}"
}

tx_packets() { cat /sys/class/net/eth0/statistics/tx_packets; }

# "yes" when /dev/can is a character device with the major the kernel gave "can".
can_node_matches() {
    local major node
    major=$(sed -n '/^Character devices:/,/^$/p' /proc/devices | awk '$2 == "can" { print $1 }')
    node=$(stat -c '%F %t' /dev/can)
    [ -n "$major" ] && [ "$node" = "character special file $(printf '%x' "$major")" ] && echo yes ||
        echo "no (kernel: '$major', node: '$node')"
}
