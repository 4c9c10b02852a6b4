#!/usr/bin/env bash
# Two checks of the VM jobs against a fake guest: the e500 VM's command channel (bvm_run) never takes
# a timed-out command's late output for the next answer, and the driver job's burst-loss check reads
# only what the kernel logged after the burst, and only a receive loss.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root_dir=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
guest=""
trap '[ -z "$guest" ] || kill "$guest" 2>/dev/null; rm -rf "$work"' EXIT
fails=0
expect() { # expect WHAT WANT GOT
    if [ "$2" = "$3" ]; then
        echo "ok   $1"
    else
        echo "FAIL $1: got '$3', want '$2'"
        fails=$((fails + 1))
    fi
}

# --- bvm_run -------------------------------------------------------------------------------------------
# The fake guest answers as sim/ppc-vm/guest/relay does, but runs "slow" commands late: the first
# request's answer comes only after the host gave up on it, just before the second request's own.
# shellcheck source=../../sim/ppc-vm/board-ppc-lib.sh
source "$root_dir/sim/ppc-vm/board-ppc-lib.sh"
mkfifo "$work/ctl.in" "$work/ctl.out"
(
    exec <"$work/ctl.in" >"$work/ctl.out"
    while IFS=' ' read -r tag line; do
        case $line in
        slow) late_tag=$tag ;; # answered with the next request
        *)
            if [ -n "${late_tag:-}" ]; then
                printf '@@begin %s\nslow output\n@@end %s 0\n' "$late_tag" "$late_tag"
                late_tag=""
            fi
            printf '@@begin %s\n' "$tag"
            bash -c "$line" </dev/null
            printf '@@end %s %d\n' "$tag" $?
            ;;
        esac
    done
) &
guest=$!
BVM_WORK=$work
bvm_open
bvm_run -t 1 slow >/dev/null 2>&1
expect "a command the guest does not answer in time" 124 "$?"
out=$(bvm_run 'echo answer; exit 3')
expect "the next command gets its own answer" "answer 3" "$out $?"
out=$(bvm_run 'echo again')
expect "and so does the one after it" "again 0" "$out $?"

# --- the burst's loss in the kernel log ----------------------------------------------------------------
# shellcheck source=../../sim/board-vm/guest-lib.sh
source "$root_dir/sim/board-vm/guest-lib.sh"
dmesg() { printf '%s\n' "${kernel_log[@]}"; }
early=("sjacan: loaded" "can: extended frame dropped (1 since load)" "can: remote frame dropped (1 since load)")
kernel_log=("${early[@]}")
before=$(vm_log_lines)
loss_after() { kernel_log=("${early[@]}" "$@"); vm_rx_loss_logged "$before"; }
expect "the burst logged no loss (an earlier refused frame is no loss)" no "$(loss_after "can: tx done")"
expect "the burst logged a refused frame" no "$(loss_after "can: extended frame dropped (2 since load)")"
expect "the burst filled the driver's queue" yes "$(loss_after "can: receive queue full, frame dropped (1771 since load)")"
expect "the burst overran the controller" yes "$(loss_after "can: receive overrun in the controller (3 since load)")"
expect "the loss without its count" no "$(loss_after "can: receive queue full, frame dropped")"

[ "$fails" -eq 0 ]
