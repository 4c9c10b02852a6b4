# shellcheck shell=bash
# The board's start-up script (board/hub-start) around a stand-in hub: the module loaded once and
# /dev/can made from the major the kernel lists, the MAC tool put in place over a link planted at its
# path (never through it) and run with the board's address, hub started again each time it ends, and
# the script's end taking hub with it (what a board in the field meets is case 86's). /proc/devices is a file of the case's (bound over the sandbox's own), and insmod a stub
# that adds the device to it; the real mac runs on the simulated GPIO device.
e2e_need_mac
start_script=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)/board/hub-start
work=$BOARD_SIM_DIR/hub-start
mkdir -p "$work/bin" "$work/prog"
board_start_sim
board_ctl mac 02:0a:0b:0c:0d:0e >/dev/null

printf 'Character devices:\n  1 mem\n  5 /dev/tty\n\nBlock devices:\n  7 loop\n' >"$work/devices"
mount --bind "$work/devices" /proc/devices
# insmod: recorded, and the device registered.
cat >"$work/bin/insmod" <<STUB
#!/bin/bash
echo "insmod \$*" >>"$work/insmod.log"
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

# --- the board's start ----------------------------------------------------------------------------------
run_start /mnt/nand/lib/sjacan.ko
for _ in $(seq 100); do
    [ "$(grep -c start "$work/hub.log" 2>/dev/null)" = 2 ] && break
    sleep 0.1
done
[ "$(grep -c start "$work/hub.log")" = 2 ] || e2e_fail "hub was not started again after it ended"
[ "$(cat "$work/insmod.log")" = "insmod /mnt/nand/lib/sjacan.ko major=0 x=1" ] ||
    e2e_fail "insmod ran as: $(cat "$work/insmod.log")"
[ "$(stat -c '%F %t:%T' /dev/can)" = "character special file f1:0" ] || e2e_fail "/dev/can is $(stat -c '%F %t:%T' /dev/can)"
grep -q '^hub-start: /dev/can: made (c 241 0)$' "$work/start.out" || e2e_fail "the node was not reported: $(cat "$work/start.out")"
[ "$(stat -c '%F %u %a' /dev/shm/mac)" = "regular file 0 755" ] || e2e_fail "/dev/shm/mac is $(stat -c '%F %u %a' /dev/shm/mac)"
cmp -s /dev/shm/mac "$E2E_MAC" || e2e_fail "/dev/shm/mac is not the MAC tool"
[ "$(cat "$work/victim")" = original ] || e2e_fail "the copy went through the planted link"
[ "$(cat /sys/class/net/eth0/address)" = 02:0a:0b:0c:0d:0e ] || e2e_fail "eth0 has $(cat /sys/class/net/eth0/address)"
e2e_in_order commands.log '^ifconfig eth0 hw ether 02:0a:0b:0c:0d:0e$' '^ifconfig eth0 up$'
grep -q -E '^hub-start: hub ended \(status 3, after [0-9]+ s\); restarting in 1 s \(1 in a row\)$' "$work/start.out" ||
    e2e_fail "the end of hub was not reported: $(cat "$work/start.out")"
e2e_expect syslog.log 'hub-start\[?[0-9]*\]?: hub ended \(status 3, after [0-9]+ s\); restarting in 1 s \(1 in a row\)' 3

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
