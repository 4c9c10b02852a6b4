#!/usr/bin/env bash
# The relay benchmark of the whole daemon: the real hub on the simulated board against a bare relay that
# makes the same system calls per frame, each driven by bench/relay/relay_driver in the board sandbox.
# The runs go in rounds, hub and the bare relay taking turns (hub, bare, hub with the sandbox's chatty
# settings), so the machine's other work falls on both alike; every figure of hub is divided by the bare
# relay's of its own round. Rewrites the results table in docs/testing.md between its two markers. Run by
# hand, as root, from anywhere:
#   bash bench/relay-bench.sh     RELAY_PAIRS (rounds, at least 5 for the table; 5), RELAY_FRAMES (per
#                                 rate; 4000), RELAY_RATES (frames/s), RELAY_IDLE (seconds; 20) change
#                                 the run; RELAY_CHATTY=0 leaves out the chatty settings;
#                                 RELAY_TABLE_ONLY=1 remakes the table from the last results
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
need_build_tools
need_packages iproute2 util-linux python3
bin=build-native
cmake -S . -B "$bin" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHUB_WERROR=ON >/dev/null
cmake --build "$bin" -j"$(nproc)" --target hub bare_relay relay_driver board_devices >/dev/null
pairs=${RELAY_PAIRS:-5}
frames=${RELAY_FRAMES:-4000}
rates=${RELAY_RATES:-500,1000,2000,4000,8000,16000}
idle=${RELAY_IDLE:-20}
out=$bin/bench/relay-results.txt
settings=$bin/bench/relay-settings.txt

# The board's settings and the sandbox's differ only in the logging, so the difference is its cost.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for chatty in false true; do
    cat >"$work/hub-$chatty.conf" <<CONF
verbose = $chatty
syslog = $chatty
display = true
canDevice = "/dev/can"
gpioDevice = "/dev/gpio"
CONF
done

# The driver (with the sandbox, the simulated board and the PC) on one core, the program measured on
# another, where the machine lets this process have two; on one core all of them take turns on it.
mapfile -t cores < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)), sep="\n")')
if [ "${#cores[@]}" -ge 2 ]; then
    pin=(taskset -c "${cores[0]}")
    program_cpu=(--program-cpu "${cores[1]}")
    placement="driver on core ${cores[0]}, program on core ${cores[1]}"
else
    pin=()
    program_cpu=()
    placement="driver and program sharing one core"
fi

run() { # run PAIR LABEL CONF COMMAND
    echo "relay benchmark: round $1 of $pairs, $2" >&2
    "${pin[@]}" "$bin/sim/board-sandbox" --conf "$3" -- "$(realpath "$bin/bench/relay_driver")" --label "$2" \
        --idle "$idle" --frames "$frames" --rates "$rates" "${program_cpu[@]}" -- "$4" |
        sed -u "s/^/pair=$1 /" | tee -a "$out" ||
        echo "relay benchmark: $2 failed in round $1; the table counts the runs it has" >&2
}

if [ -z "${RELAY_TABLE_ONLY:-}" ]; then
    : >"$out"
    for ((pair = 1; pair <= pairs; pair++)); do
        run "$pair" hub "$work/hub-false.conf" "$(realpath "$bin/hub")"
        run "$pair" bare "$work/hub-false.conf" "$(realpath "$bin/bench/bare_relay")"
        if [ "${RELAY_CHATTY:-1}" != 0 ]; then
            run "$pair" hub-chatty "$work/hub-true.conf" "$(realpath "$bin/hub")"
        fi
    done
    echo "$(date -u +%Y-%m-%d) at $(git describe --always --dirty) on $(nproc) cores ($(uname -m)), $placement," \
        "$pairs pairs, $frames frames per rate, $idle s idle" >"$settings"
fi

table=$(python3 bench/relay/relay_table.py "$out")
echo "$table"
[ -s "$settings" ] || { echo "relay benchmark: no run recorded in $settings" >&2; exit 1; }
stamp="Measured $(cat "$settings"), by \`bash bench/relay-bench.sh\`."
awk -v table="$table" -v stamp="$stamp" '
    /<!-- relay-bench:begin -->/ { print; print stamp; print ""; print table; skip = 1; next }
    /<!-- relay-bench:end -->/ { skip = 0 }
    !skip' docs/testing.md >docs/testing.md.new && mv docs/testing.md.new docs/testing.md
echo "docs/testing.md table updated" >&2
