# shellcheck shell=bash
# Coverage-guided fuzzing (libFuzzer, with ASan+UBSan) of every input that reaches the daemon from
# outside: the PC's messages and whole PC sessions, CAN frames alone and interleaved with PC commands,
# and the settings file. Inputs kept under fuzz/regressions/ must pass first; then each target runs for
# a bounded time from its corpus (fuzz/corpus/, merged back by scripts/fuzz-long-run.sh).
# Any crash, sanitizer report, broken invariant, leak, time-out or memory blow-up fails the stage.
#   HUB_FUZZ_SECONDS (default 45) sets each target's fuzzing time.
set -euo pipefail
source scripts/lib.sh
source scripts/fuzz-lib.sh
fuzz_build build-fuzz
fuzz_environment

seconds=${HUB_FUZZ_SECONDS:-45}
failed=()
for target in "${fuzz_targets[@]}"; do
    binary=build-fuzz/fuzz/$target
    run=build-fuzz/fuzz-run/$target
    rm -rf "$run"
    mkdir -p "$run/corpus"
    if ! fuzz_replay_regressions "$target" "$binary" "$run/regressions.log"; then
        echo "$target: a kept regression input fails"
        tail -n 60 "$run/regressions.log"
        failed+=("$target")
        continue
    fi
    start=$(date +%s)
    # shellcheck disable=SC2046
    if "$binary" "${fuzz_common_options[@]}" $(fuzz_target_options "$target") -seed=1 \
        -max_total_time="$seconds" -artifact_prefix="$run/" "$run/corpus" "fuzz/corpus/$target" \
        >"$run/fuzz.log" 2>&1; then
        echo "$target: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$run/fuzz.log" | tail -n 1) in $(($(date +%s) - start)) s"
    else
        echo "$target: FAILED (log: $run/fuzz.log)"
        tail -n 80 "$run/fuzz.log"
        for input in "$run"/crash-* "$run"/leak-* "$run"/timeout-* "$run"/oom-*; do
            [ -f "$input" ] || continue
            echo "input $input:"
            od -An -tx1 -v "$input" | head -n 20
        done
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing found faults in: ${failed[*]}"
    exit 1
fi
echo "fuzzing: no faults"
