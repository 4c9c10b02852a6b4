# shellcheck shell=bash
# Keep-alive and drop with shortened settings: a PC that keeps sending is kept, a silent one gets
# timeOut + 1 keep-alives and is dropped at the next expiry, with the watchdog dump in syslog.
e2e_conf 'pollTime_calibration = 1' 'timeOut = 1'
e2e_start
e2e_pc_start --keepalive 0.3
sleep 4
e2e_absent pc.out '^link: closed'
n=$(e2e_count pc.out '^HUB_WATCHDOG')
[ "$n" -ge 4 ] || e2e_fail "only $n keep-alives in 4 s at a 1 s interval"
e2e_pc_stop
: >"$BOARD_SIM_DIR/pc.out"
e2e_pc_start --keepalive 0
e2e_expect pc.out '^link: closed \(hub closed the connection\)$' 8 "the silent PC was not dropped"
[ "$(e2e_count pc.out '^HUB_WATCHDOG')" = 2 ] || e2e_fail "expected 2 keep-alives before the drop, got $(e2e_count pc.out '^HUB_WATCHDOG')"
e2e_expect syslog.log 'hub\[[0-9]+\]: WatchDog Time Out: [0-9]+\.[0-9]+' 3
e2e_expect syslog.log 'hub\[[0-9]+\]: R:[0-9]+\.[0-9]+' 3
e2e_expect hub.err '^WatchDog Time Out: ' 3
# The hub listens again and serves the next PC.
e2e_pc_stop
board_wait_listening 60000 10 || e2e_fail "hub does not listen again"
e2e_pc_start --keepalive 0.3
e2e_expect pc.out '^HUB_WATCHDOG' 5
