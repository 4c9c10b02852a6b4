#!/bin/bash
# The Wireshark dissector on stored and crafted captures: the kept exam-cycle capture still dissects to
# its kept text; messages split across TCP segments and merged into one come out whole, one info entry
# each; a bad checksum and, without reassembly, a message of the wrong size are marked, not fatal; and
# "Decode As" puts the dissector on any other port. No program of the board runs: only tshark.
set -euo pipefail
command -v tshark >/dev/null || { echo "skipped: no tshark"; exit 77; }
command -v python3 >/dev/null || { echo "skipped: no python3"; exit 77; }
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
tools=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dissect() { tshark -n -X lua_script:"$tools/hubpc.lua" "$@" 2>/dev/null; }
info() { dissect -Y hubpc -T fields -e frame.number -e _ws.col.Info "$@"; }

diff "$tools/test/exam-cycle.txt" <(info -r "$tools/test/exam-cycle.pcapng") ||
    fail "the kept exam-cycle capture no longer dissects to its kept text"

python3 "$tools/test/craft-segments.py" "$work/segments.pcap"
python3 "$tools/test/craft-segments.py" "$work/port60001.pcap" 60001
reassembled=$'5\tHUB_TEST_SEL family=3 exam=5 kV=70 mA=8 param=100
6\tHUB_DISPLAY_LINE_0 "MORVE8  READY   " | HUB_TEMPERATURE 36 | HUB_EXAM_DAP "1234"
7\tHUB_EXAM_COUNTER 00 00 10 01
8\tPC_CHANGE_KV_MA kV=70 mA=8 | PC_LOCK_KEYBORD
10\tPC_CHANGE_EXAM family=3 exam=5
11\tBAD CHECKSUM event=4 got=564e want=574f'
diff <(echo "$reassembled") <(info -r "$work/segments.pcap") || fail "split and merged messages"
[ -z "$(info -r "$work/port60001.pcap")" ] || fail "another port is dissected without Decode As"
diff <(echo "$reassembled") <(info -r "$work/port60001.pcap" -d tcp.port==60001,hubpc) ||
    fail "Decode As on port 60001"

# Each segment on its own: the pieces are messages of the wrong size, marked as such.
unassembled=$'4\thub message of 30 bytes, expected 72
5\thub message of 42 bytes, expected 72
6\tHUB_DISPLAY_LINE_0 "MORVE8  READY   " | HUB_TEMPERATURE 36 | HUB_EXAM_DAP "1234" | hub message of 10 bytes, expected 72
7\thub message of 62 bytes, expected 72
8\tPC_CHANGE_KV_MA kV=70 mA=8 | PC_LOCK_KEYBORD
9\tPC message of 7 bytes, expected 20
10\tPC message of 13 bytes, expected 20
11\tBAD CHECKSUM event=4 got=564e want=574f'
diff <(echo "$unassembled") <(info -r "$work/segments.pcap" -o hubpc.reassemble:FALSE) ||
    fail "messages of the wrong size without reassembly"

# Expert marks and the fields of the merged and bad messages: frame, filter, how often it matches.
while IFS='|' read -r want options filter; do
    # shellcheck disable=SC2086 # options are separate words
    got=$(dissect -r "$work/segments.pcap" $options -Y "$filter" -T fields -e frame.number | paste -sd' ' -)
    [ "$got" = "$want" ] || fail "frames matching $filter $options: '$got', wanted '$want'"
done <<'TABLE'
11||hubpc.checksum.bad && hubpc.checksum.status == 0 && hubpc.checksum == 0x564e
5 6 7 8 10||hubpc.checksum.status == 1 || hubpc.direction == 0
6||hubpc.temperature == 36 && hubpc.dap == "1234" && hubpc.line0 == "MORVE8  READY   "
8||hubpc.direction == 0 && hubpc.event == 11 && hubpc.kv == 70
10||hubpc.sel_family == 3 && hubpc.sel_exam == 5 && hubpc.event_name == "PC_CHANGE_EXAM"
4 5 6 7 9 10|-o hubpc.reassemble:FALSE|hubpc.size.bad
TABLE
