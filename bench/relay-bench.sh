#!/usr/bin/env bash
# The relay benchmark of the whole daemon: the real hub on the simulated board, then a bare relay that
# makes the same system calls per frame, each driven by bench/relay/relay_driver in the board sandbox.
# Rewrites the results table in docs/testing.md between its two markers. Run by hand, as root, from anywhere:
#   bash bench/relay-bench.sh            (RELAY_FRAMES, RELAY_RATES, RELAY_IDLE change the run;
#                                         RELAY_TABLE_ONLY=1 remakes the table from the last results)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
need_build_tools
need_packages iproute2 util-linux
build_tree build-native -DHUB_WERROR=ON >/dev/null
bin=build-native
frames=${RELAY_FRAMES:-4000}
rates=${RELAY_RATES:-500,1000,2000,4000,8000,16000}
idle=${RELAY_IDLE:-20}
out=$bin/bench/relay-results.txt
[ -n "${RELAY_TABLE_ONLY:-}" ] || : >"$out"
for target in hub bare; do
    [ -z "${RELAY_TABLE_ONLY:-}" ] || break
    cmd=$(realpath "$bin/hub")
    [ "$target" = bare ] && cmd=$(realpath "$bin/bench/bare_relay")
    echo "relay benchmark: $target ($frames frames per rate, rates $rates, $idle s idle)" >&2
    "$bin/sim/board-sandbox" -- "$(realpath "$bin/bench/relay_driver")" --label "$target" --idle "$idle" \
        --frames "$frames" --rates "$rates" -- "$cmd" | tee -a "$out"
done

# One table: the daemon, the bare relay, and their ratio.
table=$(awk '
    function val(line, key,   i, n, kv) {
        n = split(line, kv, " ")
        for (i = 1; i <= n; i++) if (index(kv[i], key "=") == 1) return substr(kv[i], length(key) + 2)
        return ""
    }
    $2 == "idle" { cpu[$1] = val($0, "cpu_ms_per_s"); wake[$1] = val($0, "wakeups_per_s") }
    $2 == "memory" { rss[$1] = val($0, "rss_kb"); peak[$1] = val($0, "peak_kb") }
    $2 ~ /^rate=/ {
        r = val($0, "rate"); if (!(r in seen)) { seen[r] = 1; order[++n] = r }
        lost[$1, r] = val($0, "lost"); us[$1, r] = val($0, "cpu_us_per_frame")
        p50[$1, r] = val($0, "p50_us"); p99[$1, r] = val($0, "p99_us")
        # The highest rate reached before the first rate that lost anything.
        if (lost[$1, r] != 0) failed[$1] = 1
        else if (!failed[$1] && r + 0 > best[$1] + 0) best[$1] = r
    }
    function ratio(a, b) { return (b + 0 > 0) ? sprintf("%.2fx", a / b) : "-" }
    END {
        print "| measure | hub | bare relay | hub / bare |"
        print "|---|---|---|---|"
        printf "| highest rate without loss, below the first rate with any (frames/s) | %s | %s | %s |\n", best["hub"], best["bare"], ratio(best["hub"], best["bare"])
        for (i = 1; i <= n; i++) {
            r = order[i]
            printf "| at %s frames/s: lost / CPU per frame (us) | %s / %s | %s / %s | %s |\n", r, lost["hub", r], us["hub", r], lost["bare", r], us["bare", r], ratio(us["hub", r], us["bare", r])
            printf "| at %s frames/s: latency p50 / p99 (us) | %s / %s | %s / %s | %s / %s |\n", r, p50["hub", r], p99["hub", r], p50["bare", r], p99["bare", r], ratio(p50["hub", r], p50["bare", r]), ratio(p99["hub", r], p99["bare", r])
        }
        printf "| resident set, now / peak (KiB) | %s / %s | %s / %s | %s |\n", rss["hub"], peak["hub"], rss["bare"], peak["bare"], ratio(rss["hub"], rss["bare"])
        printf "| idle, silent bus, no PC: CPU (ms/s) | %s | %s | %s |\n", cpu["hub"], cpu["bare"], ratio(cpu["hub"], cpu["bare"])
        printf "| idle, silent bus, no PC: wake-ups (context switches/s) | %s | %s | %s |\n", wake["hub"], wake["bare"], ratio(wake["hub"], wake["bare"])
    }' "$out")
echo "$table"
stamp="Measured $(date -u +%Y-%m-%d) on $(nproc) cores ($(uname -m)), $frames frames per rate, by \`bash bench/relay-bench.sh\`."
awk -v table="$table" -v stamp="$stamp" '
    /<!-- relay-bench:begin -->/ { print; print stamp; print ""; print table; skip = 1; next }
    /<!-- relay-bench:end -->/ { skip = 0 }
    !skip' docs/testing.md >docs/testing.md.new && mv docs/testing.md.new docs/testing.md
echo "docs/testing.md table updated" >&2
