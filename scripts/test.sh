#!/usr/bin/env bash
# The test command: on a fresh Debian 12 machine, as root, installs what is missing and runs every test
# stage (scripts/ci.d/*.sh, in name order). Exits non-zero if any stage fails.
#   HUB_STAGES="10 20" limits the run to the stages whose names start with those prefixes.
#   The run leaves the machine as it found it but for the packages the README lists: checked at the
#   end (scripts/host-check.sh), a difference fails the run.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
source scripts/host-check.sh

# The run's own temporary folder (whatever a stage leaves in it is a leftover) and the machine's state.
state=$(mktemp -d "${TMPDIR:-/tmp}/hub-test-state.XXXXXX") || exit 1
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/hub-test-tmp.XXXXXX") || exit 1
trap 'rm -rf "$state" "$run_tmp"' EXIT
export HUB_PACKAGES_LOG=$state/packages.log
: >"$HUB_PACKAGES_LOG"
host_snapshot "$state/before" || { echo "=== the machine's state could not be recorded" >&2; exit 1; }

passed=0
failed=0
failures=()
times=()
run_start=$(date +%s)
for stage in scripts/ci.d/*.sh; do
    name=$(basename "$stage" .sh)
    if [ -n "${HUB_STAGES:-}" ]; then
        wanted=no
        for prefix in $HUB_STAGES; do
            case "$name" in "$prefix"*) wanted=yes ;; esac
        done
        [ "$wanted" = yes ] || continue
    fi
    echo "=== stage $name"
    start=$(date +%s)
    if TMPDIR=$run_tmp bash "$stage"; then
        result=passed
        passed=$((passed + 1))
    else
        result=FAILED
        failed=$((failed + 1))
        failures+=("$name")
    fi
    took=$(($(date +%s) - start))
    if [ "$result" = passed ]; then
        echo "=== stage $name passed in $took s"
    else
        echo "=== stage $name FAILED after $took s"
    fi
    times+=("$(printf '%-16s %-6s %6d s' "$name" "$result" "$took")")
done

echo "=== the machine as the run found it"
host_ok=yes
host_snapshot "$state/after" &&
    host_compare "$state/before" "$state/after" README.md "$HUB_PACKAGES_LOG" || host_ok=no
host_leftovers "$PWD" "$run_tmp" || host_ok=no
if [ "$host_ok" = yes ]; then
    echo "=== the machine is as the run found it"
else
    echo "=== the run changed the machine (above)"
    failed=$((failed + 1))
    failures+=("host")
fi

# Every stage's time again beside the whole run's, at the end where a long log is read first.
total=$(($(date +%s) - run_start))
echo "=== times"
[ ${#times[@]} -gt 0 ] && printf '%s\n' "${times[@]}"
printf '%-23s %6d s (%d min %02d s)\n' "total" "$total" $((total / 60)) $((total % 60))

[ ${#failures[@]} -gt 0 ] && echo "failed stages: ${failures[*]}"
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
