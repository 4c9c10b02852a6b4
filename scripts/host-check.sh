# shellcheck shell=bash
# The test command leaves the machine as it found it (sourced by scripts/test.sh): the installed
# packages but for the README's list and what those depend on, the apt sources and /boot as they were,
# no QEMU of the run still running and nothing left in the run's temporary folder.
#   host_snapshot DIR                 records the machine's state into DIR
#   host_compare BEFORE AFTER README [PACKAGES_LOG]
#                                     prints each difference that the README's list does not allow,
#                                     and each package a stage asked for that the list lacks; 1 if any
#   host_leftovers CLONE RUN_TMP      prints QEMU processes running in CLONE and what RUN_TMP still
#                                     holds; 1 if any
# HOST_ROOT (default: none) puts the machine's files under another root, for the checks' own test.

host_snapshot() {
    local dir=$1 root=${HOST_ROOT:-}
    mkdir -p "$dir"
    dpkg --admindir="$root/var/lib/dpkg" --get-selections >"$dir/selections.raw" || return 1
    awk '{ sub(/:.*/, "", $1); print $1, $2 }' "$dir/selections.raw" | sort >"$dir/selections"
    find "$root/etc/apt/sources.list" "$root/etc/apt/sources.list.d" -type f -exec sha256sum {} + 2>/dev/null |
        sed "s#  $root/#  /#" | sort -k2 >"$dir/sources"
    find "$root/boot" -mindepth 1 -printf '%P %s %T@\n' 2>/dev/null | sort >"$dir/boot"
}

# The package names of the README's list (the block after its heading "What the commands change").
host_readme_packages() {
    awk '/^### What the commands change/ { on = 1; next } on && /^```/ { if (fence) exit; fence = 1; next }
        on && fence { print }' "$1" | tr ' ' '\n' | grep -v '^$' | sort -u
}

# Every package the named ones need, themselves included (what apt installs without recommends).
host_dependencies() {
    apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
        --no-enhances "$@" 2>/dev/null | grep -v '^ ' | sed 's/[<>]//g; s/:.*//' | sort -u
}

host_compare() {
    local before=$1 after=$2 readme=$3 log=${4:-} bad=0 added unlisted
    if ! diff -q "$before/sources" "$after/sources" >/dev/null; then
        echo "host: the apt sources changed:"
        diff "$before/sources" "$after/sources" | sed 's/^/  /'
        bad=1
    fi
    if ! diff -q "$before/boot" "$after/boot" >/dev/null; then
        echo "host: /boot changed:"
        diff "$before/boot" "$after/boot" | sed 's/^/  /'
        bad=1
    fi
    # a package removed or deselected: a line of before that after lacks
    local gone
    gone=$(comm -23 "$before/selections" "$after/selections")
    if [ -n "$gone" ]; then
        echo "host: packages removed or deselected:"
        printf '%s\n' "$gone" | sed 's/^/  /'
        bad=1
    fi
    added=$(comm -13 "$before/selections" "$after/selections" | awk '{ print $1 }' | sort -u |
        comm -23 - <(cut -d' ' -f1 "$before/selections" | sort -u))
    if [ -n "$added" ]; then
        local allowed
        # shellcheck disable=SC2046 # one package name a word
        allowed=$(host_dependencies $(host_readme_packages "$readme"))
        added=$(comm -23 <(echo "$added") <(echo "$allowed"))
        if [ -n "$added" ]; then
            echo "host: packages installed that the README's list does not account for:"
            printf '%s\n' "$added" | sed 's/^/  /'
            bad=1
        fi
    fi
    if [ -n "$log" ] && [ -s "$log" ]; then
        unlisted=$(sort -u "$log" | comm -23 - <(host_readme_packages "$readme"))
        if [ -n "$unlisted" ]; then
            echo "host: stages asked for packages the README does not list:"
            printf '%s\n' "$unlisted" | sed 's/^/  /'
            bad=1
        fi
    fi
    return $bad
}

host_leftovers() {
    local clone=$1 tmp=$2 bad=0 pid left
    for pid in $(pgrep '^qemu-' 2>/dev/null); do
        if [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$clone" ]; then
            echo "host: QEMU left running: $(tr '\0' ' ' <"/proc/$pid/cmdline" | cut -c1-200)"
            bad=1
        fi
    done
    left=$(find "$tmp" -mindepth 1 -maxdepth 1 2>/dev/null)
    if [ -n "$left" ]; then
        echo "host: temporary files of the run left behind:"
        printf '%s\n' "$left" | sed 's/^/  /'
        bad=1
    fi
    return $bad
}
