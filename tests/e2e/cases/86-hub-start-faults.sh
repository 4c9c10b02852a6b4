# shellcheck shell=bash
# The board's start-up script (board/hub-start) against what a board in the field meets, with stand-in
# programs that record each call in one file (calls.log): insmod, sleep (which moves a clock of the
# case's, bound over /proc/uptime, instead of waiting), mac and hub. Whatever fails before hub, hub is
# started; a static node of the right kind is kept, a wrong one replaced where /dev allows; a hub that
# keeps ending is restarted ever further apart, and from the first pause again after a run that lasted.
# /proc/devices is a file of the case's; insmod adds the device "can" (major 250) to it.
start_script=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)/board/hub-start
base=$BOARD_SIM_DIR/hub-start
mkdir -p "$base"
: >"$base/devices"
: >"$base/uptime"
mount --bind "$base/devices" /proc/devices
mount --bind "$base/uptime" /proc/uptime
real_sleep=$(command -v sleep)

# hs_setup: a fresh folder for one run ($w) with its stand-ins, the kernel without the module, the
# clock at 1000 s. Plans, one line per call, say how each call ends: insmod.plan (ok, fail, nodev),
# mac.plan (an exit status), hub.plan ("SECONDS STATUS": how long the run lasts and how it ends; past
# the plan hub stays up). A missing plan line means ok, 0, or staying up.
hs_setup() {
    w=$base/run
    rm -rf "$w" /dev/shm/mac /dev/can
    mkdir -p "$w/bin" "$w/prog"
    : >"$w/calls.log"
    printf 'Character devices:\n  1 mem\n  5 /dev/tty\n\nBlock devices:\n  7 loop\n' >"$base/devices"
    echo "1000.00 2000.00" >"$base/uptime"
    # plan FILE: the next line of the plan, taken off it.
    # shellcheck disable=SC2016 # expanded in the stand-ins
    local plan='plan() { local l=""; [ -s "$1" ] && { l=$(head -n 1 "$1"); sed -i 1d "$1"; }; echo "$l"; }'
    local clock="advance() { local up; read -r up _ </proc/uptime; echo \"\$((\${up%%.*} + \$1)).00 2000.00\" >/proc/uptime; }"
    cat >"$w/bin/insmod" <<STUB
#!/bin/bash
$plan
echo "insmod \$*" >>"$w/calls.log"
case \$(plan "$w/insmod.plan") in
fail) exit 1 ;;
nodev) exit 0 ;;
esac
devices=\$(sed 's/^Character devices:\$/&\n250 can/' "$base/devices")
printf '%s\n' "\$devices" >"$base/devices"
STUB
    cat >"$w/bin/sleep" <<STUB
#!/bin/bash
$clock
echo "sleep \$*" >>"$w/calls.log"
advance "\$1"
STUB
    cat >"$w/prog/mac" <<STUB
#!/bin/bash
$plan
echo "mac \$0" >>"$w/calls.log"
status=\$(plan "$w/mac.plan")
exit "\${status:-0}"
STUB
    cat >"$w/prog/hub" <<STUB
#!/bin/bash
$plan
$clock
run=\$(plan "$w/hub.plan")
if [ -z "\$run" ]; then
    echo \$\$ >"$w/hub.pid"
    echo "hub stays" >>"$w/calls.log"
    exec $real_sleep 1000
fi
echo "hub" >>"$w/calls.log"
set -- \$run
# the script reads the clock once hub is started: a run that lasts moves it only after that
[ "\$1" = 0 ] || { $real_sleep 0.5; advance "\$1"; }
exit "\$2"
STUB
    chmod 755 "$w/bin/"* "$w/prog/"*
}

# hs_run [VAR=VALUE...]: hub-start until hub stays up, then TERM; its lines in $w/out. Fails unless
# hub was started and the TERM took it down.
hs_run() {
    env PATH="$w/bin:$PATH" HUB_DIR="$w/prog" SJACAN_MODULE=/mnt/nand/lib/sjacan.ko CAN_DEVICE=/dev/can "$@" \
        "$start_script" >"$w/out" 2>&1 &
    local pid=$!
    BOARD_PIDS+=("$pid")
    board_wait_for "$w/calls.log" '^hub stays$' 10 || e2e_fail "$case: hub never stayed up: $(cat "$w/out")"
    local hub_pid
    hub_pid=$(cat "$w/hub.pid")
    kill -TERM "$pid"
    wait "$pid" || true
    for _ in $(seq 50); do
        kill -0 "$hub_pid" 2>/dev/null || return 0
        "$real_sleep" 0.1
    done
    e2e_fail "$case: hub outlived the script"
}

# hs_calls: the recorded calls on one line, the clock's pauses left out.
hs_calls() { grep -v '^sleep' "$w/calls.log" | tr '\n' ';'; }
hs_has() { grep -q -x -F -- "hub-start: $1" "$w/out" || e2e_fail "$case: no line '$1' in:"$'\n'"$(cat "$w/out")"; }

# --- The node: what stands at /dev/can before, whether /dev is read-only, the line, the node after ----
for row in \
    'c 250 0|ro|/dev/can: kept (c 250 0)|c 250 0' \
    'c 251 3|rw|/dev/can: replaced (was c 251 3, now c 250 0)|c 250 0' \
    'b 250 0|rw|/dev/can: replaced (was b 250 0, now c 250 0)|c 250 0' \
    'file|rw|/dev/can: replaced (was -, now c 250 0)|c 250 0' \
    'none|rw|/dev/can: made (c 250 0)|c 250 0' \
    'c 251 3|ro|cannot replace /dev/can (c 251 3, wanted c 250 0)|c 251 3'; do
    IFS='|' read -r before mode line after <<<"$row"
    case="node $before on $mode /dev"
    hs_setup
    case $before in
    none) ;;
    file) echo planted >/dev/can ;;
    *) read -r t ma mi <<<"$before" && mknod /dev/can "$t" "$ma" "$mi" ;;
    esac
    # /dev itself stays writable for the rest of the sandbox: a read-only copy is bound over it.
    if [ "$mode" = ro ]; then
        mount --rbind /dev /dev && mount -o remount,bind,ro /dev
    fi
    hs_run
    hs_has "$line"
    got=$(stat -c '%F %t %T' /dev/can | sed 's/^character special file/c/; s/^block special file/b/')
    want=$(awk '{ printf "%s %x %x\n", $1, $2, $3 }' <<<"$after")
    [ "$got" = "$want" ] || e2e_fail "$case: /dev/can is $got, not $want"
    [ "$(hs_calls)" = "insmod /mnt/nand/lib/sjacan.ko;mac /dev/shm/mac;hub stays;" ] ||
        e2e_fail "$case: calls $(hs_calls)"
    [ "$mode" = rw ] || umount -R /dev
done

# --- The module and the MAC tool: each failure says so, and hub is started all the same ---------------
M="mac /dev/shm/mac"
for row in \
    "module fails once|fail||insmod /mnt/nand/lib/sjacan.ko;insmod /mnt/nand/lib/sjacan.ko;$M;hub stays;|cannot load /mnt/nand/lib/sjacan.ko: trying again in 2 s|sleep 2" \
    "module never loads|fail fail fail||insmod /mnt/nand/lib/sjacan.ko;insmod /mnt/nand/lib/sjacan.ko;insmod /mnt/nand/lib/sjacan.ko;$M;hub stays;|cannot load /mnt/nand/lib/sjacan.ko (3 tries): no CAN device|sleep 2 sleep 2" \
    "module without its device|nodev||insmod /mnt/nand/lib/sjacan.ko;$M;hub stays;|no device \"can\" is registered by /mnt/nand/lib/sjacan.ko|" \
    "GPIO device late|ok|1 1 0|insmod /mnt/nand/lib/sjacan.ko;$M;$M;$M;hub stays;|the MAC tool found no GPIO device: trying again|" \
    "GPIO device missing|ok|1 1 1|insmod /mnt/nand/lib/sjacan.ko;$M;$M;$M;hub stays;|the MAC tool failed (1): eth0 keeps the address it has|" \
    "MAC tool fails otherwise|ok|2|insmod /mnt/nand/lib/sjacan.ko;$M;hub stays;|the MAC tool failed (2): eth0 keeps the address it has|" \
    "no MAC tool|ok|missing|insmod /mnt/nand/lib/sjacan.ko;hub stays;|no MAC tool at $base/run/prog/mac|" \
    "folder at /dev/shm/mac|ok|folder|insmod /mnt/nand/lib/sjacan.ko;$M;hub stays;|removed a folder at /dev/shm/mac|"; do
    IFS='|' read -r case insmods macs calls line sleeps <<<"$row"
    hs_setup
    tr ' ' '\n' <<<"$insmods" >"$w/insmod.plan"
    case $macs in
    missing) rm "$w/prog/mac" ;;
    folder) mkdir -p /dev/shm/mac/inner && echo planted >/dev/shm/mac/inner/file ;;
    *) tr ' ' '\n' <<<"$macs" >"$w/mac.plan" ;;
    esac
    hs_run
    hs_has "$line"
    [ "$(hs_calls)" = "$calls" ] || e2e_fail "$case: calls $(hs_calls), not $calls"
    [ "$(grep '^sleep' "$w/calls.log" | tr '\n' ' ')" = "${sleeps:+$sleeps }" ] ||
        e2e_fail "$case: pauses $(grep '^sleep' "$w/calls.log" | tr '\n' ' ')"
    if [ "$macs" != missing ]; then
        [ "$(stat -c '%F %u %a' /dev/shm/mac)" = "regular file 0 755" ] || e2e_fail "$case: /dev/shm/mac is $(stat -c '%F %u %a' /dev/shm/mac)"
        cmp -s /dev/shm/mac "$w/prog/mac" || e2e_fail "$case: /dev/shm/mac is not the MAC tool"
    fi
done

# --- A hub that keeps ending: HUB_RESTART_PAUSE, the runs ("SECONDS STATUS"), the pauses, the lines ---
quick9=$(printf '0 3,%.0s' 1 2 3 4 5 6 7 8 9)
for row in \
    "|${quick9}300 4,0 5|1 2 4 8 16 32 60 60 60 1 2" \
    "5|0 3,0 3,0 3,0 3,0 3|5 10 20 40 60" \
    "120|0 3,0 3|120 120" \
    "x1|0 3,0 3|1 2" \
    "0|0 3|1"; do
    IFS='|' read -r pause runs sleeps <<<"$row"
    case="HUB_RESTART_PAUSE=$pause, runs $runs"
    hs_setup
    tr ',' '\n' <<<"$runs" >"$w/hub.plan"
    if [ -n "$pause" ]; then hs_run HUB_RESTART_PAUSE="$pause"; else hs_run; fi
    [ "$(grep '^sleep' "$w/calls.log" | sed 's/^sleep //' | tr '\n' ' ')" = "$sleeps " ] ||
        e2e_fail "$case: pauses $(grep '^sleep' "$w/calls.log" | tr '\n' ' '), not $sleeps"
    # one line per end, none for the start again; the count in a row starts again after a lasting run
    want=""
    row_count=0
    read -r -a pauses <<<"$sleeps"
    n=0
    IFS=',' read -r -a ends <<<"${runs%,}"
    for end in "${ends[@]}"; do
        read -r lasted status <<<"$end"
        [ "$lasted" -lt 300 ] || row_count=0
        row_count=$((row_count + 1))
        want+="hub-start: hub ended (status $status, after $lasted s); restarting in ${pauses[$n]} s ($row_count in a row)"$'\n'
        n=$((n + 1))
    done
    got=$(grep -E '^hub-start: hub (ended|started)' "$w/out" | sed 1d)
    [ "$(grep -c '^hub-start: hub started' "$w/out")" = 1 ] || e2e_fail "$case: hub's start said more than once"
    [ "$got"$'\n' = "$want" ] || e2e_fail "$case: got"$'\n'"$got"$'\n'"wanted"$'\n'"$want"
    case $pause in
    x1 | 0) hs_has "HUB_RESTART_PAUSE=\"$pause\" is not a whole number of seconds from 1: using 1" ;;
    esac
done

# --- The command line: --help and --version do nothing else; anything else is refused -----------------
hs_setup
for row in '--help|0|usage: hub-start [--help | --version]' '--version|0|hub-start unknown' \
    '--bogus|2|usage: hub-start [--help | --version]' '--help x|2|usage: hub-start [--help | --version]'; do
    IFS='|' read -r args want_status want_line <<<"$row"
    case="hub-start $args"
    status=0
    # shellcheck disable=SC2086 # the arguments are a word list
    out=$(env PATH="$w/bin:$PATH" HUB_DIR="$w/prog" timeout 5 "$start_script" $args 2>&1) || status=$?
    [ "$status" = "$want_status" ] || e2e_fail "$case: status $status, not $want_status"
    [ "$(head -n 1 <<<"$out")" = "$want_line" ] || e2e_fail "$case: said $out"
    [ ! -s "$w/calls.log" ] || e2e_fail "$case: ran $(hs_calls)"
done
# The version of the installed tree, from the VERSION file beside the script's folder.
mkdir -p "$w/tree/bin"
cp "$start_script" "$w/tree/bin/"
echo "1.2.3-test" >"$w/tree/VERSION"
[ "$("$w/tree/bin/hub-start" --version)" = "hub-start 1.2.3-test" ] || e2e_fail "--version ignores VERSION"
