# shellcheck shell=bash
# Helpers of the end-to-end cases (sourced inside the sandbox after sim/sandbox-lib.sh).

E2E_PC_PID=""

# The case fails with a message.
e2e_fail() {
    echo "FAILED: $*" >&2
    exit 1
}

e2e_need_mac() {
    { [ -n "${E2E_MAC:-}" ] && [ -x "$E2E_MAC" ]; } || { echo "skipped: mac is not built"; exit 77; }
}

# Writes the settings the case wants: the sandbox defaults plus the given lines.
e2e_conf() {
    {
        printf 'verbose = true\nsyslog = true\ndisplay = true\n'
        printf 'canDevice = "/dev/can"\ngpioDevice = "/dev/gpio"\n'
        printf '%s\n' "$@"
    } >/mnt/nand/conf/hub.conf
}

e2e_start() {
    board_start_sim
    board_start_hub "$E2E_HUB" "${1:-}"
    board_wait_listening "${E2E_PORT:-60000}" 10 || e2e_fail "hub is not listening"
}

# e2e_pc_start [console options]: the service PC, reading commands from a pipe, writing decoded lines
# to pc.out.
e2e_pc_start() {
    local fifo=$BOARD_SIM_DIR/pc.in
    # A console that sends keep-alives on its own timer: until the CPU node selects a test, the hub logs
    # each one under the guard, at times no case controls (see e2e_new).
    E2E_PC_KEEPALIVES=1
    [[ " $* " == *" --keepalive 0 "* ]] && E2E_PC_KEEPALIVES=0
    rm -f "$fifo"
    mkfifo "$fifo"
    "$E2E_CONSOLE" --plain "$@" 192.168.2.1 "${E2E_PORT:-60000}" <"$fifo" >"$BOARD_SIM_DIR/pc.out" 2>&1 &
    E2E_PC_PID=$!
    exec 7>"$fifo"
    board_wait_for "$BOARD_SIM_DIR/pc.out" '^link: connected' 5 || e2e_fail "console did not connect"
}

e2e_pc() { echo "$*" >&7; }

e2e_pc_stop() {
    if [ -n "$E2E_PC_PID" ]; then
        exec 7>&- 2>/dev/null || true
        kill "$E2E_PC_PID" 2>/dev/null || true
        wait "$E2E_PC_PID" 2>/dev/null || true
        E2E_PC_PID=""
    fi
}

# e2e_expect FILE REGEX [SECONDS] [WHAT]
e2e_expect() {
    board_wait_for "$BOARD_SIM_DIR/$1" "$2" "${3:-10}" || e2e_fail "${4:-$1 never matched /$2/}"
}

e2e_absent() {
    if grep -q -E -- "$2" "$BOARD_SIM_DIR/$1" 2>/dev/null; then
        e2e_fail "$1 has what it must not: $(grep -m1 -E -- "$2" "$BOARD_SIM_DIR/$1")"
    fi
}

e2e_count() { grep -c -E -- "$2" "$BOARD_SIM_DIR/$1" 2>/dev/null || true; }

# No protocol fault seen by the simulated CPU node (an acknowledgement not owed, a wrong status report).
e2e_no_faults() {
    local faults
    faults=$(board_ctl faults)
    [ "$faults" = 0 ] || e2e_fail "the CPU node saw $faults protocol faults: $(grep FAULT "$BOARD_SIM_DIR/events.log" | head -3)"
}

# Lines of FILE matching the regexes must appear in this order.
e2e_in_order() {
    local file=$BOARD_SIM_DIR/$1 last=0 n
    shift
    for pattern in "$@"; do
        n=$(grep -n -E -- "$pattern" "$file" | awk -F: -v l="$last" '$1 > l { print $1; exit }')
        [ -n "$n" ] || e2e_fail "$(basename "$file"): /$pattern/ missing after line $last"
        last=$n
    done
}

# --- Exact effects of one stimulus ------------------------------------------------------------------------
# A case marks where the logs stand, causes something, names every line it wants on each stream and
# then checks that exactly those lines came, in that order, and nothing more on any stream:
#   e2e_mark; board_ctl frame 21f 05 >/dev/null
#   e2e_want hub 'QSD STATUS CODE: 5'; e2e_want pc 'HUB_EXAM_STATUS 5'; e2e_want bus '287 \[2\] 16 03'
#   e2e_done "exam status"
# Streams: hub (standard output), err (standard error), syslog (the text of hub's records, the record's
# own line ends shown as \n), pc (the console's decoded lines), bus (frames the hub sent), gpio (line
# and port requests), cmd (commands the hub ran). Each wanted line is an extended regex matched against
# the whole line. What the hub does on its own timers is left out: keep-alives, the self-test and,
# unless E2E_TEMPERATURE=1, the temperature reading.
E2E_STREAMS="hub err syslog pc bus gpio cmd"
E2E_TEMPERATURE=${E2E_TEMPERATURE:-0}
E2E_DONE_WAIT=${E2E_DONE_WAIT:-5}
declare -A E2E_MARK=() E2E_WANT=()

e2e_stream_file() {
    case "$1" in
    hub) echo hub.out ;; err) echo hub.err ;; syslog) echo syslog.log ;; pc) echo pc.out ;;
    bus | gpio) echo events.log ;; cmd) echo commands.log ;;
    esac
}

e2e_mark() {
    local s f
    for s in $E2E_STREAMS; do
        f=$BOARD_SIM_DIR/$(e2e_stream_file "$s")
        E2E_MARK[$s]=$( (cat "$f" 2>/dev/null || true) | wc -l)
        E2E_WANT[$s]=""
    done
}

# The stream's lines since the mark, without the hub's timed chatter.
e2e_new() {
    local f temp='a^' # matches nothing
    f=$BOARD_SIM_DIR/$(e2e_stream_file "$1")
    [ "$E2E_TEMPERATURE" = 1 ] || temp='^(Send Temperature to PC(\\n)?|HUB_TEMPERATURE .*|287 \[2\] 18 [0-9a-f]{2})$'
    # The console's own keep-alives under the guard are timed chatter too, when the console sends them.
    local guard='a^'
    [ "${E2E_PC_KEEPALIVES:-0}" = 1 ] &&
        guard='^Recived Message from PC\.\.\. Event: 0\. CPU NOT INITIALIZED, event forced to PC_WATCHDOG(\\n)?$'
    { tail -n +$((E2E_MARK[$1] + 1)) "$f" 2>/dev/null || true; } | case "$1" in
    syslog)
        grep -E " hub\\[$BOARD_HUB_PID\\]: " | sed -E 's/^[^]]*\]: //' |
            grep -v -E '^(Listen for Accept\.\.\.\\n|Select return: .*|Select Timeout!!!|Accept\.\.\.\\n|eth_tx_test: .*)$' ;;
    pc) grep -v -E '^(HUB_WATCHDOG|raw|sent) ' ;;
    bus) grep -E ' bus hub>cpu ' | sed -E 's/^.* bus hub>cpu //' ;;
    gpio) grep -E ' gpio: (set|reset|port write) ' | sed -E 's/^.* gpio: //' ;;
    *) cat ;;
    esac | grep -v -E -- "$temp" | grep -v -E -- "$guard" || true
}

e2e_want() {
    local s=$1
    shift
    local re
    for re in "$@"; do
        E2E_WANT[$s]+="$re"$'\n'
    done
}

# Waits until every stream has at least what is wanted (5 s at most), lets stragglers arrive, and fails
# unless each stream has exactly the wanted lines.
e2e_done() {
    local what=$1 s deadline=$((SECONDS + E2E_DONE_WAIT)) ready got wanted i
    local -a g w
    while :; do
        ready=1
        for s in $E2E_STREAMS; do
            mapfile -t w < <(printf '%s' "${E2E_WANT[$s]}")
            [ "$(e2e_new "$s" | wc -l)" -ge "${#w[@]}" ] || ready=0
        done
        [ "$ready" = 1 ] || [ $SECONDS -ge $deadline ] && break
        sleep 0.1
    done
    sleep 0.4
    for s in $E2E_STREAMS; do
        mapfile -t g < <(e2e_new "$s")
        mapfile -t w < <(printf '%s' "${E2E_WANT[$s]}")
        got="  (nothing)"
        wanted="  (nothing)"
        [ "${#g[@]}" = 0 ] || got=$(printf '  %s\n' "${g[@]}")
        [ "${#w[@]}" = 0 ] || wanted=$(printf '  /%s/\n' "${w[@]}")
        [ "${#g[@]}" = "${#w[@]}" ] ||
            e2e_fail "$what: $s: ${#g[@]} lines, wanted ${#w[@]}"$'\n'"got:"$'\n'"$got"$'\n'"wanted:"$'\n'"$wanted"
        for ((i = 0; i < ${#w[@]}; i++)); do
            grep -q -x -E -- "${w[$i]}" <<<"${g[$i]}" ||
                e2e_fail "$what: $s line $((i + 1)): '${g[$i]}' is not /${w[$i]}/"$'\n'"got:"$'\n'"$got"
        done
    done
}

# e2e_feed "ID BYTES..."...: marks the logs, then the CPU node (or whichever node the identifier names)
# sends these frames, in this order.
e2e_feed() {
    e2e_mark
    local f
    for f in "$@"; do
        # shellcheck disable=SC2086 # the identifier and the bytes are separate words
        board_ctl frame $f >/dev/null
    done
}

# --- The wire bytes of the PC's messages (console started with --hex) -----------------------------------
# e2e_raw REGEX FIRST LAST: bytes FIRST..LAST of the message after the last decoded line matching REGEX.
e2e_raw() {
    awk -v re="$1" -v a="$2" -v b="$3" '
        $0 ~ re { want = 1; next }
        want && /^raw / { s = ""; for (i = a; i <= b; i++) s = s (i > a ? " " : "") $(i + 2); line = s; want = 0 }
        END { print line }' "$BOARD_SIM_DIR/pc.out"
}

# Every message's checksum, worked out here from its bytes: the nine big-endian words at offsets 0, 8,
# ..., 64, summed to 16 bits, against bytes 70-71, high byte first. Prints the number of messages.
e2e_checksums() {
    awk 'function hex(h) { return (index("0123456789abcdef", substr(h, 1, 1)) - 1) * 16 + index("0123456789abcdef", substr(h, 2, 1)) - 1 }
        /^raw / {
            n++
            sum = 0
            for (o = 0; o <= 64; o += 8) sum += hex($(o + 2)) * 256 + hex($(o + 3))
            sum %= 65536
            got = hex($72) * 256 + hex($73)
            if (NF != 73 || sum != got) { printf "message %d: checksum %04x, computed %04x, %d bytes\n", n, got, sum, NF - 1; bad = 1 }
        }
        END { if (bad) exit 1; print n + 0 }' "$BOARD_SIM_DIR/pc.out"
}
