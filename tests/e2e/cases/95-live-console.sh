# shellcheck shell=bash
# The live console as a person uses it: a terminal multiplexer types into it and reads the screen.
command -v tmux >/dev/null || { echo "skipped: tmux is not installed"; exit 77; }
export TMUX_TMPDIR=$BOARD_SIM_DIR
e2e_start
board_ctl temp 73 >/dev/null
board_ctl boot >/dev/null
# The console joins after the boot's display lines went out: it shows them from the image every report carries.
e2e_expect events.log 'cpu: ack 1 display line 1' 10
tmux new-session -d -s pc -x 110 -y 30 "$E2E_CONSOLE --keepalive 1 192.168.2.1 60000"
screen() { tmux capture-pane -t pc -p; }
# screen_shows REGEX SECONDS
screen_shows() {
    local i
    for ((i = 0; i < $2 * 10; i++)); do
        screen | grep -q -E -- "$1" && return 0
        sleep 0.1
    done
    screen >&2
    e2e_fail "the screen never showed /$1/"
}
screen_shows '\| MORVE8  READY    \|' 5
screen_shows '\| FAM 2  EXAM 3    \|' 5
screen_shows 'link: connected to 192\.168\.2\.1:60000' 1
screen_shows '^kvma KV MA' 1
# Tab completes the command word, and a second Tab on several names lists them.
tmux send-keys -t pc 'kv' Tab '70 8' Enter
screen_shows 'kV 70 +mA 8 ' 5
e2e_expect events.log 'bus hub>cpu 287 \[3\] 12 46 08$' 3
tmux send-keys -t pc 'PC_CHANGE_' Tab
screen_shows 'PC_CHANGE_EXAM +PC_CHANGE_KV_MA' 2
tmux send-keys -t pc C-u
# The history brings the last command back, to edit: 70 becomes 72.
tmux send-keys -t pc Up BSpace BSpace BSpace '2 8' Enter
e2e_expect events.log 'bus hub>cpu 287 \[3\] 12 48 08$' 3
screen_shows 'sent PC_CHANGE_KV_MA kV=72 mA=8' 3
tmux send-keys -t pc 'lock' Enter
e2e_expect events.log 'bus hub>cpu 287 \[2\] 17 01$' 3
board_ctl exam >/dev/null
screen_shows 'DAP 1234' 5
screen_shows 'exam status 1 ' 5
screen_shows 'keyboard LOCKED' 3
screen_shows 'temperature 36 C' 15
screen_shows 'bad checksums 0' 1
# A narrow terminal: the panel is laid out again, one group of fields a line.
tmux resize-window -t pc -x 40 -y 30
screen_shows '^\| MORVE8  READY    \|$' 3
screen_shows '^keyboard LOCKED  temperature 36 C$' 3
tmux resize-window -t pc -x 110 -y 30
screen_shows '\| MORVE8  READY    \|   exam status 1 ' 3
tmux send-keys -t pc 'quit' Enter
for ((i = 0; i < 30; i++)); do
    tmux has-session -t pc 2>/dev/null || break
    sleep 0.1
done
! tmux has-session -t pc 2>/dev/null || e2e_fail "the console did not end on quit"
