# shellcheck shell=bash
# The Wireshark dissector on a capture of the PC link taken on pc0 during an exam cycle: the console
# runs in a network namespace of its own behind pc0, so every message crosses the veth. The dissector's
# line for each message must be the console's decoded line, in the same order, and the fields must be
# filterable with the values the console saw.
{ command -v tshark >/dev/null && command -v dumpcap >/dev/null; } || { echo "skipped: no tshark"; exit 77; }
lua=$(cd "$(dirname "$0")/../.." && pwd)/tools/wireshark/hubpc.lua
[ -f "$lua" ] || e2e_fail "no dissector at $lua"

board_start_sim
board_ctl temp 73 >/dev/null
board_start_hub "$E2E_HUB"
board_wait_listening 60000 10 || e2e_fail "hub is not listening"

# The PC's side of the veth moves into a namespace of its own (made here, inside the sandbox).
unshare --net sleep 600 &
pc_ns=$!
BOARD_PIDS+=("$pc_ns")
# Until unshare has made the namespace, the process is still in the sandbox's own.
own_ns=$(readlink /proc/$$/ns/net)
for _ in $(seq 100); do
    ns=$(readlink "/proc/$pc_ns/ns/net" 2>/dev/null) || e2e_fail "the PC's namespace process ended"
    [ "$ns" = "$own_ns" ] || break
    sleep 0.05
done
[ "$ns" != "$own_ns" ] || e2e_fail "the PC's namespace was never made"
ip link set pc0 netns "$pc_ns"
in_pc() { nsenter --net=/proc/$pc_ns/ns/net "$@"; }
in_pc ip link set lo up
in_pc ip addr add 192.168.2.2/24 dev pc0
in_pc ip link set pc0 up

capture=$BOARD_SIM_DIR/pc0.pcapng
nsenter --net=/proc/$pc_ns/ns/net dumpcap -q -i pc0 -f 'tcp port 60000' -w "$capture" 2>"$BOARD_SIM_DIR/dumpcap.err" &
dumpcap_pid=$!
BOARD_PIDS+=("$dumpcap_pid")
board_wait_for "$BOARD_SIM_DIR/dumpcap.err" "Capturing on" 10 || e2e_fail "dumpcap did not start"

fifo=$BOARD_SIM_DIR/pc.in
mkfifo "$fifo"
nsenter --net=/proc/$pc_ns/ns/net "$E2E_CONSOLE" --plain --keepalive 1 192.168.2.1 60000 <"$fifo" >"$BOARD_SIM_DIR/pc.out" 2>&1 &
E2E_PC_PID=$!
exec 7>"$fifo"
e2e_expect pc.out '^link: connected' 5
board_ctl boot >/dev/null
e2e_expect pc.out '^HUB_DISPLAY_LINE_1 "FAM 2  EXAM 3   "' 10
e2e_pc kvma 70 8
e2e_expect pc.out '^HUB_EXAM_PARAM kV=70' 5
board_ctl exam >/dev/null
e2e_expect pc.out '^HUB_EXAM_STATUS 1$' 10
for c in lock rev cfg onoff unlock; do e2e_pc "$c"; done
e2e_expect pc.out '^HUB_ON_OFF_TIME' 5
e2e_expect pc.out '^HUB_TEMPERATURE 36$' 15
e2e_pc quit
wait "$E2E_PC_PID" 2>/dev/null || true
E2E_PC_PID=""
sleep 0.5
kill -INT "$dumpcap_pid"
wait "$dumpcap_pid" 2>/dev/null || true

dissect() { tshark -n -X lua_script:"$lua" -r "$capture" "$@" 2>/dev/null; }
dissect -Y hubpc -T fields -e _ws.col.Info | sed 's/ | /\n/g' >"$BOARD_SIM_DIR/dissected.txt"

# The hub's messages: the console's lines are a prefix (a keep-alive may have been in flight when it quit).
grep -E '^(HUB_|BAD )' "$BOARD_SIM_DIR/pc.out" >"$BOARD_SIM_DIR/console-hub.txt"
grep -E '^(HUB_|BAD )' "$BOARD_SIM_DIR/dissected.txt" >"$BOARD_SIM_DIR/dissected-hub.txt"
n=$(wc -l <"$BOARD_SIM_DIR/console-hub.txt")
[ "$n" -ge 15 ] || e2e_fail "the console decoded only $n messages"
head -n "$n" "$BOARD_SIM_DIR/dissected-hub.txt" | diff "$BOARD_SIM_DIR/console-hub.txt" - ||
    e2e_fail "the dissector and the console disagree on the hub's messages"
tail -n +$((n + 1)) "$BOARD_SIM_DIR/dissected-hub.txt" | grep -v '^HUB_WATCHDOG ' &&
    e2e_fail "the capture has hub messages the console never showed"
# The PC's commands as the console described them; its keep-alives are not echoed.
diff <(sed -n 's/^sent //p' "$BOARD_SIM_DIR/pc.out") \
    <(grep '^PC_' "$BOARD_SIM_DIR/dissected.txt" | grep -v '^PC_WATCHDOG$') ||
    e2e_fail "the dissector and the console disagree on the PC's commands"

# Fields by filter, counted in one pass: how many frames must match (+ for at least one).
table='+|hubpc.event == 6 && hubpc.event_name == "HUB_TEST_SEL" && hubpc.family == 2 && hubpc.exam == 3
+|hubpc.event_name == "HUB_EXAM_PARAM" && hubpc.kv == 70 && hubpc.ma == 8
1|hubpc.direction == 0 && hubpc.event == 3 && hubpc.kv == 70 && hubpc.ma == 8
+|hubpc.line0 == "X-RAY ON        " && hubpc.event == 1
+|hubpc.line1 == "FAM 2  EXAM 3   "
+|hubpc.exam_status == 3 && hubpc.event_name == "HUB_EXAM_STATUS"
+|hubpc.dap == "1234"
+|hubpc.counter == 00:00:10:01
+|hubpc.temperature == 36
+|hubpc.kbd_lock == 1 && hubpc.event_name == "HUB_REVISION"
+|hubpc.hub_revision == "51.1"
+|hubpc.machine == "  MORVE8" && hubpc.checksum.status == 1
0|hubpc.checksum.status == 0
0|hubpc.checksum.bad || hubpc.size.bad || hubpc.event.unknown || hubpc.direction.unknown'
filters=$(cut -d'|' -f2- <<<"$table" | paste -sd, -)
counts=$(dissect -q -z "io,stat,0,$filters" | awk -F'|' '/<>/ { for (i = 3; i < NF; i += 2) print $i + 0 }')
[ "$(wc -l <<<"$counts")" = "$(wc -l <<<"$table")" ] || e2e_fail "tshark did not count every filter: $counts"
paste -d'|' <(cut -d'|' -f1 <<<"$table") <(echo "$counts") <(cut -d'|' -f2- <<<"$table") |
    while IFS='|' read -r want got filter; do
        case "$want" in
        +) [ "$got" -ge 1 ] || e2e_fail "no frame matches $filter" ;;
        *) [ "$got" = "$want" ] || e2e_fail "$got frames match $filter, wanted $want" ;;
        esac
    done
