#!/usr/bin/env bash
# A VM run that gets a signal while its QEMU runs (sim/board-vm/vm-lib.sh, vm_boot): QEMU ends, and the
# run ends with it instead of going on to check a console that a stopped VM left. QEMU is a fake that
# sleeps; the signal is TERM (a background shell ignores INT).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root_dir=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
run=""
trap '[ -z "$run" ] || kill "$run" 2>/dev/null; rm -rf "$work"' EXIT
fails=0
expect() { # expect WHAT WANT GOT
    if [ "$2" = "$3" ]; then
        echo "ok   $1"
    else
        echo "FAIL $1: got '$3', want '$2'"
        fails=$((fails + 1))
    fi
}

printf '#!/usr/bin/env bash\necho $$ >"%s/qemu.pid"\nexec sleep 60\n' "$work" >"$work/qemu"
chmod +x "$work/qemu"
# shellcheck disable=SC2016 # expanded by the run's shell
bash -c 'VM_HERE=$1; source "$1/vm-lib.sh"; VM_QEMU=$2/qemu VM_KVER=x VM_KERNEL=x VM_MODDIR=x vm_defaults
    vm_boot "$2/initrd" "$2/console.log" 30 2>/dev/null; echo "went on after the VM"' \
    run "$root_dir/sim/board-vm" "$work" >"$work/out" &
run=$!
for ((i = 0; i < 100; i++)); do
    [ -s "$work/qemu.pid" ] && break
    sleep 0.05
done
qemu=$(cat "$work/qemu.pid")
kill -TERM "$run"
wait "$run"
expect "the run ends on the signal" 130 "$?"
run=""
expect "and goes no further" "" "$(cat "$work/out")"
expect "no QEMU is left" no "$(kill -0 "$qemu" 2>/dev/null && echo yes || echo no)"
kill "$qemu" 2>/dev/null
[ "$fails" -eq 0 ]
