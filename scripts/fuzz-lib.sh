# shellcheck shell=bash
# shellcheck shell=bash
# What the fuzz stage and the long fuzz run share (sourced, not run): the targets, the options each runs
# with, the sanitizer settings and the build.

# shellcheck disable=SC2034 # used by the scripts that source this one
fuzz_targets=(fuzz_pc_message fuzz_pc_stream fuzz_can_frame fuzz_settings fuzz_pc_session fuzz_machine_session)

# The longest input each target gets. The one-message targets see a handful of messages or frames per
# input (whole sequences are the session targets' work), which keeps them fast; a settings file is
# parsed whole.
fuzz_target_options() {
    case $1 in
    fuzz_pc_message) echo "-max_len=128" ;;
    fuzz_can_frame) echo "-max_len=160" ;;
    fuzz_pc_stream) echo "-max_len=512" ;;
    fuzz_settings) echo "-max_len=2048" ;;
    fuzz_pc_session | fuzz_machine_session) echo "-max_len=512" ;;
    *) return 1 ;;
    esac
}

# Per-input time-out and memory ceiling well above what any input needs. The settings parser reports
# faulty lines on standard error: silenced (-close_fd_mask=2); libFuzzer and the sanitizers still
# report on their own channel.
fuzz_common_options=(-timeout=10 -rss_limit_mb=2048 -close_fd_mask=2 -print_final_stats=1)

fuzz_environment() {
    export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
    export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
}

# Builds the targets into build tree DIR (default build-fuzz).
fuzz_build() {
    local dir=${1:-build-fuzz}
    need_build_tools
    need_packages clang-14 libclang-rt-14-dev llvm-14
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DHUB_FUZZ=ON -DHUB_TESTS=OFF -DHUB_BENCH=OFF >/dev/null
    cmake --build "$dir" -j"$(nproc)" --target fuzz_targets
}

# Replays the kept regression inputs of TARGET with BINARY; output to LOG. Fails if any input fails.
fuzz_replay_regressions() {
    local target=$1 binary=$2 log=$3
    compgen -G "fuzz/regressions/$target/*" >/dev/null || return 0
    # shellcheck disable=SC2046
    "$binary" "${fuzz_common_options[@]}" $(fuzz_target_options "$target") fuzz/regressions/"$target"/* >"$log" 2>&1
}
