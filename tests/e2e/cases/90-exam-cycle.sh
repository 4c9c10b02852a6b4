# shellcheck shell=bash
# The main job's scripted exam cycle, as the README's command runs it without a terminal.
bash "$BOARD_BIN_DIR/sim/exam-cycle.sh" "$E2E_HUB" "$E2E_CONSOLE" >"$BOARD_SIM_DIR/cycle.out" 2>&1 ||
    { cat "$BOARD_SIM_DIR/cycle.out"; e2e_fail "the exam cycle did not complete"; }
grep -q '^exam cycle: complete$' "$BOARD_SIM_DIR/cycle.out" || e2e_fail "no completion line"
