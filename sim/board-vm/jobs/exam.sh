#!/usr/bin/env bash
# The main job's scripted exam cycle on the real driver: hub on /dev/can (the project's PCI module on
# card A), the simulated CPU and display nodes on can0 (card B, mainline driver), the GPIO device
# from the device library, the PC console on the other end of a veth pair. The same steps and checks
# as the sandboxed board; the VM itself stands in for the sandbox's namespaces.
set -u
# shellcheck source=../guest-lib.sh # installed at this path in the VM
source /opt/board/vm/guest-lib.sh
bin=/opt/board/bin

insmod /opt/board/modules/sjacan_pci.ko major=0 || exit 1
mknod /dev/can c "$(awk '$2 == "can" { print $1 }' /proc/devices)" 0
vm_insmod kvaser_pci && vm_can_up can0 || exit 1

# The board's fixed paths and settings, as the sandbox makes them.
mkdir -p /mnt/nand/conf /mnt/nand/lib /run/board
cat >/mnt/nand/conf/hub.conf <<'CONF'
verbose = true
syslog = true
display = true
canDevice = "/dev/can"
gpioDevice = "/dev/gpio"
CONF
: >/mnt/nand/lib/gianfar_driver.ko
: >/run/board/commands.log
export BOARD_SIM_DIR=/run/board

# The network: lo, and a veth pair whose one end is the board's eth0.
ip link set lo up
ip link add eth0 type veth peer name pc0
for d in all default eth0 pc0; do echo 1 >"/proc/sys/net/ipv6/conf/$d/disable_ipv6"; done
ip addr add 192.168.2.1/24 dev eth0
ip link set eth0 up
ip link set pc0 up
peer_mac=$(cat /sys/class/net/pc0/address)
ip neigh replace 192.168.2.0 lladdr "$peer_mac" dev eth0 nud permanent
mkdir -p /mnt/.board
echo "$peer_mac" >/mnt/.board/peer_mac

# Recording stubs in place of the interface and module commands (busybox's applets are links in
# /bin, replaced here), and bash as /bin/sh, since busybox's shell would run its own applets first.
cat >/usr/sbin/ifconfig <<'STUB'
#!/bin/bash
echo "ifconfig $*" >>/run/board/commands.log
[ "${1:-}" = eth0 ] || exit 0
case "${2:-}" in
down) ip link set eth0 down ;;
up)
    ip link set eth0 up
    ip neigh replace 192.168.2.0 lladdr "$(cat /mnt/.board/peer_mac)" dev eth0 nud permanent 2>/dev/null ;;
hw) [ "${3:-}" = ether ] && ip link set eth0 address "$4" ;;
192.168.2.*)
    ip addr flush dev eth0
    ip addr add "$2/24" dev eth0
    ip neigh replace 192.168.2.0 lladdr "$(cat /mnt/.board/peer_mac)" dev eth0 nud permanent 2>/dev/null ;;
esac
exit 0
STUB
for cmd in rmmod insmod modprobe; do
    printf '#!/bin/bash\necho "%s $*" >>/run/board/commands.log\nexit 0\n' "$cmd" >"/usr/sbin/$cmd"
done
chmod 755 /usr/sbin/ifconfig /usr/sbin/rmmod /usr/sbin/insmod /usr/sbin/modprobe
for cmd in ifconfig rmmod insmod modprobe; do
    rm -f "/bin/$cmd" "/sbin/$cmd"
    ln -s "/usr/sbin/$cmd" "/bin/$cmd"
done
ln -sf /usr/bin/bash /bin/sh

export BOARD_LIB=/opt/board/vm/vm-board-lib.sh
export BOARD_DEVICES=$bin/libboard_devices.so
export BOARD_SIM=$bin/board-sim
bash "$bin/exam-cycle.sh" "$bin/hub" "$bin/board-console"
status=$?
echo "commands run by hub:"
sed 's/^/  /' /run/board/commands.log
if [ "$status" -ne 0 ]; then
    echo "hub's standard error:"
    sed 's/^/  /' /run/board/hub.err
    echo "syslog:"
    sed 's/^/  /' /run/board/syslog.log
    echo "kernel log and interrupts:"
    dmesg | tail -30
    cat /proc/interrupts
fi
exit "$status"
