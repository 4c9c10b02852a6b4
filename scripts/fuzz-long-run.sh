#!/bin/bash
# The long fuzz run: every target in turn (one process at a time, so one core) from its kept corpus,
# for a given time or number of executions, then the new inputs merged back into fuzz/corpus/<target>
# (only those that add coverage). Prints one table row per target: executions,
# executions per second of wall time and of CPU time, coverage (edges and features), peak RSS.
#   scripts/fuzz-long-run.sh [seconds per target, default 600] [target...]
#   HUB_FUZZ_RUNS=N also stops each target after N executions.
# Any finding stops that target; its input is in build-fuzz-long/run/<target>/ and the run fails.
set -euo pipefail
source scripts/lib.sh
source scripts/fuzz-lib.sh

seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${fuzz_targets[@]}")

build="build-fuzz-long"
fuzz_build "$build" >/dev/null
fuzz_environment

TIMEFORMAT='%U %S'
runs=()
[ -n "${HUB_FUZZ_RUNS:-}" ] && runs=(-runs="$HUB_FUZZ_RUNS")

echo "| target | executions | execs/s (wall) | execs/s (CPU) | edges | features | corpus | peak RSS |"
echo "|---|---|---|---|---|---|---|---|"
failed=()
for target in "${targets[@]}"; do
    binary=$build/fuzz/$target
    run=$build/run/$target
    rm -rf "$run"
    mkdir -p "$run/new" "fuzz/corpus/$target"
    if ! fuzz_replay_regressions "$target" "$binary" "$run/regressions.log"; then
        echo "$target: a kept regression input fails (log: $run/regressions.log)"
        failed+=("$target")
        continue
    fi
    # CPU time by bash's own time (user and system, seconds): /usr/bin/time is not on every machine.
    # shellcheck disable=SC2046
    if ! { time "$binary" "${fuzz_common_options[@]}" \
        $(fuzz_target_options "$target") "${runs[@]}" -max_total_time="$seconds" -artifact_prefix="$run/" \
        "$run/new" "fuzz/corpus/$target" >"$run/fuzz.log" 2>&1; } 2>"$run/cpu"; then
        echo "$target: FAILED (log: $run/fuzz.log)"
        grep -E "ERROR|invariant" "$run/fuzz.log" | head -n 5
        failed+=("$target")
        continue
    fi
    # The kept inputs stay (the named seeds among them); of the new ones, only those that add coverage
    # join them.
    # shellcheck disable=SC2046
    "$binary" "${fuzz_common_options[@]}" $(fuzz_target_options "$target") -merge=1 \
        "fuzz/corpus/$target" "$run/new" >"$run/merge.log" 2>&1

    final_stat() { grep -E "^stat::$1:" "$run/fuzz.log" | awk '{print $2}'; }
    execs=$(final_stat number_of_executed_units)
    read -r user sys <"$run/cpu"
    # a run too short to take a measurable CPU time has no rate
    cpu_rate=$(awk -v n="$execs" -v u="$user" -v s="$sys" 'BEGIN { if (u + s > 0) printf "%d", n / (u + s); else print "-" }')
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$run/fuzz.log" | tail -n 1)
    edges=$(sed -E 's/.*cov: ([0-9]+).*/\1/' <<<"$done_line")
    features=$(sed -E 's/.*ft: ([0-9]+).*/\1/' <<<"$done_line")
    corpus=$(find "fuzz/corpus/$target" -type f | wc -l)
    echo "| $target | $execs | $(final_stat average_exec_per_sec) | $cpu_rate | $edges | $features | $corpus | $(final_stat peak_rss_mb) MiB |"
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "long run found faults in: ${failed[*]}"
    exit 1
fi
