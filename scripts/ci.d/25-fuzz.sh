# Coverage-guided fuzzing (libFuzzer, with ASan+UBSan) of every input that reaches the daemon from
# outside: the PC's messages, CAN frames and the settings file. Inputs kept under fuzz/regressions/
# must pass first; then each target runs for a bounded time from its seed corpus (fuzz/corpus/).
# Any crash, sanitizer report, broken invariant, leak, time-out or memory blow-up fails the stage.
#   HUB_FUZZ_SECONDS (default 60) sets each target's fuzzing time.
set -euo pipefail
source scripts/lib.sh
need_build_tools
need_packages clang-14 libclang-rt-14-dev llvm-14
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DHUB_FUZZ=ON -DHUB_TESTS=OFF -DHUB_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_targets

seconds=${HUB_FUZZ_SECONDS:-60}
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Fixed seed; per-input time-out and memory ceiling well above what any input needs. The settings
# parser reports faulty lines on standard error: silenced (-close_fd_mask=2), libFuzzer and the
# sanitizers still report on their own channel.
fuzz_options=(-seed=1 -timeout=10 -rss_limit_mb=2048 -close_fd_mask=2 -print_final_stats=1)

failed=()
for target in fuzz_pc_message fuzz_pc_stream fuzz_can_frame fuzz_settings; do
    binary=build-fuzz/fuzz/$target
    run=build-fuzz/fuzz-run/$target
    rm -rf "$run"
    mkdir -p "$run/corpus"
    if compgen -G "fuzz/regressions/$target/*" >/dev/null; then
        if ! "$binary" "${fuzz_options[@]}" fuzz/regressions/"$target"/* >"$run/regressions.log" 2>&1; then
            echo "$target: a kept regression input fails"
            tail -n 60 "$run/regressions.log"
            failed+=("$target")
            continue
        fi
    fi
    start=$(date +%s)
    if "$binary" "${fuzz_options[@]}" -max_total_time="$seconds" -artifact_prefix="$run/" \
        "$run/corpus" "fuzz/corpus/$target" >"$run/fuzz.log" 2>&1; then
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
