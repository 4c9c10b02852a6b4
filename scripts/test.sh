#!/usr/bin/env bash
# The test command: on a fresh Debian 12 machine, as root, installs what is missing and runs every test
# stage (scripts/ci.d/*.sh, in name order). Exits non-zero if any stage fails.
#   HUB_STAGES="10 20" limits the run to the stages whose names start with those prefixes.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

passed=0
failed=0
failures=()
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
    if bash "$stage"; then
        passed=$((passed + 1))
        echo "=== stage $name passed in $(($(date +%s) - start)) s"
    else
        failed=$((failed + 1))
        failures+=("$name")
        echo "=== stage $name FAILED after $(($(date +%s) - start)) s"
    fi
done

[ ${#failures[@]} -gt 0 ] && echo "failed stages: ${failures[*]}"
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
