# shellcheck shell=bash
# The board's start-up script (board/hub-start) around a stand-in hub: the module loaded once and
# /dev/can made from the major the kernel lists, the MAC tool put in place over a link planted at its
# path (never through it) and run with the board's address, hub started again each time it ends, and
# the script's end taking hub with it; a module that does not load, or loads without its device,
# starts no hub. /proc/devices is a file of the case's (bound over the sandbox's own), and insmod a stub
# that adds the device to it; the real mac runs on the simulated GPIO device.
e2e_need_mac
start_script=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)/board/hub-start
work=$BOARD_SIM_DIR/hub-start
mkdir -p "$work/bin" "$work/prog"
board_start_sim
board_ctl mac 02:0a:0b:0c:0d:0e >/dev/null

printf 'Character devices:\n  1 mem\n  5 /dev/tty\n\nBlock devices:\n  7 loop\n' >"$work/devices"
mount --bind "$work/devices" /proc/devices
# insmod: recorded; "fail" in the module's name fails, "nodev" loads without registering the device.
cat >"$work/bin/insmod" <<STUB
#!/bin/bash
echo "insmod \$*" >>"$work/insmod.log"
case "\$1" in
*fail*) exit 1 ;;
*nodev*) exit 0 ;;
esac
# in place: the file bound over /proc/devices is this inode
devices=\$(sed 's/^Character devices:\$/&\n241 can/' "$work/devices")
printf '%s\n' "\$devices" >"$work/devices"
STUB
# The stand-in hub: each start is a line; the first ends at once with status 3, the others stay.
cat >"$work/prog/hub" <<STUB
#!/bin/bash
echo "start \$\$" >>"$work/hub.log"
[ "\$(grep -c start "$work/hub.log")" -gt 1 ] || exit 3
exec sleep 1000
STUB
cp "$E2E_MAC" "$work/prog/mac"
chmod 755 "$work/bin/insmod" "$work/prog/hub"
echo original >"$work/victim"
ln -s "$work/victim" /dev/shm/mac

run_start() { # run_start MODULE: hub-start in the background, its output in start.out
    : >"$work/start.out"
    PATH=$work/bin:$PATH HUB_DIR=$work/prog SJACAN_MODULE=$1 SJACAN_PARAMS="major=0 x=1" \
        LD_PRELOAD=$BOARD_DEVICES "$start_script" >"$work/start.out" 2>&1 &
    start_pid=$!
    BOARD_PIDS+=("$start_pid")
}

# --- a module that fails, one without its device: no hub --------------------------------------------
for case in 'fail.ko|cannot load /mnt/nand/lib/fail.ko: no CAN device, hub not started' \
    'nodev.ko|/mnt/nand/lib/nodev.ko is loaded but no device "can" is registered: hub not started'; do
    module=/mnt/nand/lib/${case%%|*}
    run_start "$module"
    status=0
    wait "$start_pid" || status=$?
    [ "$status" = 1 ] || e2e_fail "$module: hub-start ended with $status, not 1"
    [ "$(cat "$work/start.out")" = "hub-start: ${case#*|}" ] || e2e_fail "$module: $(cat "$work/start.out")"
    [ ! -e "$work/hub.log" ] || e2e_fail "$module: hub was started"
    [ ! -e /dev/can ] || e2e_fail "$module: /dev/can was made"
done
e2e_expect syslog.log 'hub-start\[?[0-9]*\]?: cannot load /mnt/nand/lib/fail\.ko: no CAN device, hub not started' 3

# --- the board's start ----------------------------------------------------------------------------------
: >"$work/insmod.log"
run_start /mnt/nand/lib/sjacan.ko
for _ in $(seq 100); do
    [ "$(grep -c start "$work/hub.log" 2>/dev/null)" = 2 ] && break
    sleep 0.1
done
[ "$(grep -c start "$work/hub.log")" = 2 ] || e2e_fail "hub was not started again after it ended"
[ "$(cat "$work/insmod.log")" = "insmod /mnt/nand/lib/sjacan.ko major=0 x=1" ] ||
    e2e_fail "insmod ran as: $(cat "$work/insmod.log")"
[ "$(stat -c '%F %t:%T' /dev/can)" = "character special file f1:0" ] || e2e_fail "/dev/can is $(stat -c '%F %t:%T' /dev/can)"
[ "$(stat -c '%F %u %a' /dev/shm/mac)" = "regular file 0 755" ] || e2e_fail "/dev/shm/mac is $(stat -c '%F %u %a' /dev/shm/mac)"
cmp -s /dev/shm/mac "$E2E_MAC" || e2e_fail "/dev/shm/mac is not the MAC tool"
[ "$(cat "$work/victim")" = original ] || e2e_fail "the copy went through the planted link"
[ "$(cat /sys/class/net/eth0/address)" = 02:0a:0b:0c:0d:0e ] || e2e_fail "eth0 has $(cat /sys/class/net/eth0/address)"
e2e_in_order commands.log '^ifconfig eth0 hw ether 02:0a:0b:0c:0d:0e$' '^ifconfig eth0 up$'
grep -q '^hub-start: hub ended (status 3); starting it again in 1 s$' "$work/start.out" ||
    e2e_fail "the end of hub was not reported: $(cat "$work/start.out")"
e2e_expect syslog.log 'hub-start\[?[0-9]*\]?: hub ended \(status 3\)' 3

# The script's end takes the running hub with it.
hub_pid=$(awk 'END { print $2 }' "$work/hub.log")
kill -TERM "$start_pid"
wait "$start_pid" || true
for _ in $(seq 50); do
    kill -0 "$hub_pid" 2>/dev/null || break
    sleep 0.1
done
! kill -0 "$hub_pid" 2>/dev/null || e2e_fail "hub outlived its start-up script"

# Started again with the module already loaded: no second insmod.
run_start /mnt/nand/lib/sjacan.ko
e2e_expect hub-start/start.out 'hub started' 10
[ "$(wc -l <"$work/insmod.log")" = 1 ] || e2e_fail "the module was loaded again: $(cat "$work/insmod.log")"
