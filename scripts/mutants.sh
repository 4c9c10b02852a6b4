#!/bin/bash
# Mutation run over the protocol floors, by hand (not in CI: it is long). One small change at a time in
# a floor's .cpp/.h (a comparison flipped, == and != swapped, && and || swapped, a constant moved by one,
# a condition negated, a call statement removed), a rebuild of the test binaries that link that floor,
# those binaries run with a time limit, the file put back. Prints one row per mutant and, at the end,
# the changes that no test noticed.
#   scripts/mutants.sh [-f "wire machine lifecycle report pc"] [-n max] [-e every] [-o offset] [-t secs]
#                      [-l list-only]
# Sites are numbered in a fixed order (file, line, kind); the run takes every e-th from offset o, at most
# n of them, so the same options make the same mutants. -l prints the chosen sites and stops.
# The build folder is build-native (HUB_BUILD overrides); configure it first. Every mutated file is put
# back on exit, Ctrl-C included; the run refuses to start when a floor file has uncommitted changes.
set -euo pipefail
cd "$(dirname "$0")/.."

floors="wire machine lifecycle report pc"
max=0
every=1
offset=0
limit=120
list_only=0
while getopts "f:n:e:o:t:l" opt; do
    case $opt in
    f) floors=$OPTARG ;;
    n) max=$OPTARG ;;
    e) every=$OPTARG ;;
    o) offset=$OPTARG ;;
    t) limit=$OPTARG ;;
    l) list_only=1 ;;
    *) exit 2 ;;
    esac
done
build=${HUB_BUILD:-build-native}

# The test binaries that can see a change in each floor: those whose sources include it, and those that
# drive it through the daemon (a wire header reaches the machine and report code, and so on).
floor_tests() {
    case $1 in
    wire) echo pc_frame_test pc_stream_test machine_catalogue_test machine_can_test pc_commands_test pc_reports_test pc_server_test can_rx_test ;;
    machine) echo machine_can_test pc_commands_test pc_reports_test eth_selftest_test can_rx_test pc_server_test ;;
    lifecycle) echo cpu_sm_test can_rx_test machine_can_test pc_commands_test pc_reports_test eth_selftest_test ;;
    report) echo pc_reports_test machine_can_test pc_commands_test pc_server_test ;;
    pc) echo pc_commands_test pc_reports_test eth_selftest_test pc_server_test pc_server_allowed_test pc_server_intervals_test pc_server_timeout_test ;;
    *)
        echo "unknown floor: $1" >&2
        exit 2
        ;;
    esac
}

files=()
for floor in $floors; do
    floor_tests "$floor" >/dev/null
    while IFS= read -r f; do files+=("$f"); done < <(find "hub/$floor" -name '*.cpp' -o -name '*.h' | sort)
done
if ! git diff --quiet HEAD -- "${files[@]}"; then
    echo "a floor file has uncommitted changes; commit or stash them first" >&2
    exit 2
fi

work=$(mktemp -d)
current=""
restore() {
    if [ -n "$current" ]; then
        cp "$work/original" "$current"
        current=""
    fi
}
finish() {
    restore
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

# Sites: one line per possible change, tab separated: file, line, kind, column, old text, new text.
python3 - "${files[@]}" >"$work/sites" <<'EOF'
import re, sys

def code_span(line):
    """Columns outside comments and string or character literals."""
    ok = [False] * len(line)
    i, quote = 0, None
    while i < len(line):
        c = line[i]
        if quote:
            if c == '\\':
                i += 2
                continue
            if c == quote:
                quote = None
        elif line.startswith('//', i):
            break
        elif c in '"\'':
            quote = c
        else:
            ok[i] = True
        i += 1
    return ok

SWAPS = [
    ('cmp', ' <= ', ' < '), ('cmp', ' >= ', ' > '), ('cmp', ' < ', ' <= '), ('cmp', ' > ', ' >= '),
    ('eq', ' == ', ' != '), ('eq', ' != ', ' == '),
    ('logic', ' && ', ' || '), ('logic', ' || ', ' && '),
]
NUMBER = re.compile(r'(?<![\w.])(0x[0-9A-Fa-f]+|\d+)(?![\w.])')
CALL = re.compile(r'^\s*(?!return\b|if\b|while\b|for\b|case\b|delete\b|throw\b)[A-Za-z_][\w:]*(?:(?:\.|->)[A-Za-z_]\w*)*\(.*\);\s*$')
SKIP_LINE = re.compile(r'^\s*(#|//|\*|/\*)|static_assert|^\s*(enum|using|template)\b')

for path in sys.argv[1:]:
    prev = ''
    for no, line in enumerate(open(path, encoding='utf-8'), 1):
        line = line.rstrip('\n')
        # A call that continues an expression from the line before is no statement of its own.
        joined, prev = prev.rstrip().endswith(('=', ',', '(', '&&', '||', '?', ':', '+', '<<')), line
        if SKIP_LINE.search(line):
            continue
        ok = code_span(line)
        for kind, old, new in SWAPS:
            for m in re.finditer(re.escape(old), line):
                if all(ok[m.start():m.end()]):
                    print(f'{path}\t{no}\t{kind}\t{m.start()}\t{old.strip()}\t{new.strip()}')
        for m in NUMBER.finditer(line):
            if not ok[m.start()]:
                continue
            text = m.group(1)
            value = int(text, 16) if text.startswith('0x') else int(text)
            moved = value + 1 if value == 0 else value - 1
            new = hex(moved) if text.startswith('0x') else str(moved)
            print(f'{path}\t{no}\tconst\t{m.start()}\t{text}\t{new}')
        for m in re.finditer(r'\b(if|while) \(', line):
            if not ok[m.start()]:
                continue
            start = m.end() - 1
            depth = 0
            for j in range(start, len(line)):
                if line[j] == '(':
                    depth += 1
                elif line[j] == ')':
                    depth -= 1
                    if depth == 0:
                        cond = line[start + 1:j]
                        print(f'{path}\t{no}\tnegate\t{start}\t({cond})\t(!({cond}))')
                        break
        if not joined and CALL.match(line) and all(ok[len(line) - len(line.lstrip()):len(line.rstrip()) - 1]):
            print(f'{path}\t{no}\tremove\t0\t{line.strip()}\t')
EOF

awk -v e="$every" -v o="$offset" -v n="$max" '(NR - 1 - o) % e == 0 && NR - 1 >= o { if (n > 0 && ++k > n) exit; print }' \
    "$work/sites" >"$work/chosen"
echo "sites: $(wc -l <"$work/sites"), chosen: $(wc -l <"$work/chosen")" >&2
if [ "$list_only" = 1 ]; then
    cat "$work/chosen"
    exit 0
fi

mutate() { # file line column old new
    python3 - "$@" <<'EOF'
import sys
path, no, col, old, new = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
lines = open(path, encoding='utf-8').read().split('\n')
line = lines[no - 1]
if new == '' and col == 0:
    lines[no - 1] = ''
else:
    # The swaps were found with their spaces; put them back around the operator.
    if old in ('<', '<=', '>', '>=', '==', '!=', '&&', '||'):
        old, new = f' {old} ', f' {new} '
    assert line[col:col + len(old)] == old, (line, col, old)
    lines[no - 1] = line[:col] + new + line[col + len(old):]
open(path, 'w', encoding='utf-8').write('\n'.join(lines))
EOF
}

made=0
caught=0
stillborn=0
survivors=()
while IFS=$'\t' read -r file line kind col old new; do
    floor=${file#hub/}
    floor=${floor%%/*}
    read -r -a tests <<<"$(floor_tests "$floor")"
    cp "$file" "$work/original"
    current=$file
    mutate "$file" "$line" "$col" "$old" "$new"
    change="$kind: ${old} -> ${new:-(removed)}"
    if ! cmake --build "$build" -j2 --target "${tests[@]}" >"$work/build.log" 2>&1; then
        stillborn=$((stillborn + 1))
        echo "stillborn  $file:$line  $change"
        restore
        continue
    fi
    made=$((made + 1))
    result=survived
    for t in "${tests[@]}"; do
        if ! timeout "$limit" "$build/tests/$t" --gtest_brief=1 >"$work/test.log" 2>&1; then
            result="caught by $t"
            break
        fi
    done
    restore
    if [ "$result" = survived ]; then
        survivors+=("$file:$line  $change")
        echo "SURVIVED   $file:$line  $change"
    else
        caught=$((caught + 1))
        echo "caught     $file:$line  $change  ($result)"
    fi
done <"$work/chosen"

# Leave the build as the sources are.
all_tests=()
for floor in $floors; do read -r -a t <<<"$(floor_tests "$floor")" && all_tests+=("${t[@]}"); done
cmake --build "$build" -j2 --target "${all_tests[@]}" >/dev/null 2>&1 || true
echo
echo "mutants built: $made, caught: $caught, survived: ${#survivors[@]}, did not build: $stillborn"
for s in "${survivors[@]}"; do echo "  $s"; done
