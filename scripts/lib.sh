# shellcheck shell=bash
# Shared helpers of the set-up and test scripts (sourced, not run).

# Installs the named Debian packages that are not installed yet.
need_packages() {
    local missing=()
    local p
    # the test command checks every package asked for against the README's list
    [ -z "${HUB_PACKAGES_LOG:-}" ] || printf '%s\n' "$@" >>"$HUB_PACKAGES_LOG"
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages (run as root to install them): ${missing[*]}" >&2
        return 1
    fi
    if [ -z "${HUB_APT_UPDATED:-}" ]; then
        apt_locked apt-get update -qq
        export HUB_APT_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive apt_locked apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Runs an apt-get command once no other one holds apt's locks: two test runs side by side (or a stage
# and an unattended upgrade) install in turn instead of failing on the lock.
apt_locked() {
    flock /var/lib/apt/hub-apt.lock "$1" -o DPkg::Lock::Timeout=1800 "${@:2}"
}

# Runs a dpkg command under the same lock as apt_locked: dpkg has no lock time-out of its own, and a
# stage's package install must wait for another stage's apt-get, not fail on its lock.
dpkg_locked() {
    flock /var/lib/apt/hub-apt.lock dpkg "$@"
}

# What every native build needs.
need_build_tools() {
    need_packages build-essential cmake pkg-config libconfuse-dev googletest libgtest-dev libbenchmark-dev \
        libedit-dev libncurses-dev
}

# Points the temporary folder of what follows (the tests' scratch folders) into a build tree: a test
# that ends without its destructors (a death test's copy of the binary, a thread still writing when the
# process ends) leaves its folder there, with the build, not in the machine's /tmp.
test_scratch() {
    TMPDIR="$(realpath "$1")/test-tmp"
    export TMPDIR
    mkdir -p "$TMPDIR"
}

# Configures and builds one native build tree: configure_build DIR [cmake options...]
build_tree() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null &&
        cmake --build "$dir" -j"$(nproc)"
}
