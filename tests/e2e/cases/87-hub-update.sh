# shellcheck shell=bash
# The board's update command (board/hub-update) on the sandbox's flash (/mnt is tmpfs here): bad
# tarballs refused with the running version and the settings untouched, a good one unpacked beside it
# and switched to by the link `current`, the previous version kept, the running hub-start started
# again from the new version, and a roll-back switching back the same way. The tarballs are made here
# with the board's layout; their programs carry the ELF header of the board's kind (or another).
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)/board
w=$BOARD_SIM_DIR/hub-update
root=/mnt/nand/hub
mkdir -p "$w/prog" /mnt/nand/conf
real_sleep=$(command -v sleep)
echo 'canDevice = "/dev/can"' >/mnt/nand/conf/hub.conf
conf_before=$(sha256sum /mnt/nand/conf/hub.conf)

# elf CLASS DATA TYPE MACHINE: a 20-byte ELF header (bytes 4, 5, 16-17, 18-19 as hexadecimal).
elf() {
    # shellcheck disable=SC2059 # the format is the header, built from the arguments
    printf "\\177ELF\\x$1\\x$2\\001\\000\\000\\000\\000\\000\\000\\000\\000\\000\\x${3:0:2}\\x${3:2:2}\\x${4:0:2}\\x${4:2:2}"
}
# tarball NAME VERSION [FAULT]: the board's layout of VERSION, with one fault planted.
tarball() {
    local t=$w/t-$1 v
    v=$t/mnt/nand/hub/$2
    rm -rf "$t"
    mkdir -p "$v/bin" "$v/lib"
    elf 01 02 0002 0014 >"$v/bin/hub"
    elf 01 02 0003 0014 >"$v/bin/mac"
    elf 01 02 0001 0014 >"$v/lib/sjacan.ko"
    # the start-up script of the version, saying which it is
    sed "/^HUB_DIR=/a echo \"hub-start of $2\"" "$src/hub-start" >"$v/bin/hub-start"
    cp "$src/hub-update" "$v/bin/"
    chmod 755 "$v/bin/"*
    echo "$2" >"$v/VERSION"
    ln -s "$2" "$t/mnt/nand/hub/current"
    case ${3:-} in
    no-mac) rm "$v/bin/mac" ;;
    x86) elf 02 01 0002 003e >"$v/bin/hub" ;;
    little-endian) elf 01 01 0002 0014 >"$v/bin/hub" ;;
    64-bit) elf 02 02 0002 0015 >"$v/bin/mac" ;;
    module) elf 01 02 0002 0014 >"$v/lib/sjacan.ko" ;;
    not-executable) chmod 644 "$v/bin/hub-start" ;;
    version-file) echo other >"$v/VERSION" ;;
    two) mkdir -p "$t/mnt/nand/hub/other" ;;
    esac
    tar -C "$t" -czf "$w/$1.tar.gz" .
}

# The first install, as the board gets it: the tarball unpacked at the root.
tarball v1 1.0
tar -C / -xzf "$w/v1.tar.gz"
[ "$(readlink $root/current)" = 1.0 ] || e2e_fail "the first install has no link current to 1.0"

# hub-start running from the link, with a stand-in hub that stays.
cat >"$w/prog/hub" <<STUB
#!/bin/sh
exec $real_sleep 1000
STUB
chmod 755 "$w/prog/hub"
printf 'Character devices:\n250 can\n\n' >"$w/devices"
mount --bind "$w/devices" /proc/devices
HUB_DIR=$w/prog CAN_DEVICE=$w/can "$root/current/bin/hub-start" >"$w/start.out" 2>&1 &
BOARD_PIDS+=("$!")
board_wait_for "$w/start.out" 'hub started' 10 || e2e_fail "hub-start did not start hub: $(cat "$w/start.out")"

update() { # update ARGS...: hub-update of the running version; its status and lines in $status, $out
    status=0
    out=$("$root/current/bin/hub-update" "$@" 2>&1) || status=$?
}
unchanged() { # unchanged WHAT: the running version and the settings as they were
    [ "$(readlink $root/current)" = 1.0 ] || e2e_fail "$1: current is $(readlink $root/current)"
    [ "$(sha256sum /mnt/nand/conf/hub.conf)" = "$conf_before" ] || e2e_fail "$1: the settings changed"
    [ ! -e $root/2.0 ] || e2e_fail "$1: the refused version was left in $root"
    [ "$(cd $root && echo .[!.]*)" = '.[!.]*' ] || e2e_fail "$1: left behind $(cd $root && echo .[!.]*)"
}

# --- Refused: nothing switched, nothing left --------------------------------------------------------------
for row in \
    'no-mac|2.0: bin/mac is missing: not switched' \
    'x86|2.0: bin/hub is not a program for the board (32-bit big-endian PowerPC): not switched' \
    'little-endian|2.0: bin/hub is not a program for the board (32-bit big-endian PowerPC): not switched' \
    '64-bit|2.0: bin/mac is not a program for the board (32-bit big-endian PowerPC): not switched' \
    'module|2.0: lib/sjacan.ko is not a module for the board (32-bit big-endian PowerPC): not switched' \
    'not-executable|2.0: bin/hub-start is not executable: not switched' \
    'version-file|2.0: its VERSION file says "other": not switched' \
    'two|'"$w"'/two.tar.gz holds more than one version'; do
    fault=${row%%|*}
    tarball "$fault" 2.0 "$fault"
    update "$w/$fault.tar.gz"
    [ "$status" = 1 ] || e2e_fail "$fault: status $status"
    [ "$out" = "hub-update: ${row#*|}" ] || e2e_fail "$fault: said $out"
    unchanged "$fault"
done
update "$w/missing.tar.gz"
[ "$status:$out" = "1:hub-update: cannot read $w/missing.tar.gz" ] || e2e_fail "a missing tarball: $status:$out"
for args in '' '--bogus' 'a b'; do
    # shellcheck disable=SC2086 # the arguments are a word list
    update $args
    [ "$status:$out" = "2:usage: hub-update TARBALL | --rollback | --help | --version" ] ||
        e2e_fail "hub-update $args: $status: $out"
done
update --rollback
[ "$status:$out" = "1:hub-update: no previous version to go back to" ] || e2e_fail "a roll-back with none: $status:$out"
unchanged "usage and roll-back"

# --- A good one: switched, the previous kept, hub-start started again from it ------------------------------
tarball good 2.0
update "$w/good.tar.gz"
[ "$status" = 0 ] || e2e_fail "update: status $status: $out"
[ "$(readlink $root/current):$(readlink $root/previous)" = 2.0:1.0 ] ||
    e2e_fail "update: current $(readlink $root/current), previous $(readlink $root/previous)"
[ -x $root/1.0/bin/hub-start ] || e2e_fail "update: the previous version was not kept"
[ "$(sha256sum /mnt/nand/conf/hub.conf)" = "$conf_before" ] || e2e_fail "update: the settings changed"
[ "$("$root/current/bin/hub-start" --version)" = "hub-start 2.0" ] || e2e_fail "update: the new version is not 2.0"
grep -q -x 'hub-update: hub restarted from version 2.0' <<<"$out" || e2e_fail "update: said $out"
board_wait_for "$w/start.out" '^hub-start of 2\.0$' 10 || e2e_fail "hub-start did not start again from 2.0"
e2e_in_order hub-update/start.out '^hub-start: starting again from /mnt/nand/hub/current/bin/hub-start$' \
    '^hub-start of 2\.0$' '^hub-start: hub started'

# --- Roll back, and forward again: the same switch ----------------------------------------------------------
update --rollback
[ "$status" = 0 ] || e2e_fail "rollback: status $status: $out"
[ "$(readlink $root/current):$(readlink $root/previous)" = 1.0:2.0 ] ||
    e2e_fail "rollback: current $(readlink $root/current), previous $(readlink $root/previous)"
grep -q -x 'hub-update: rolled back from 2.0 to 1.0' <<<"$out" || e2e_fail "rollback: said $out"
board_wait_for "$w/start.out" '^hub-start of 1\.0$' 10 || e2e_fail "hub-start did not start again from 1.0"
# a third version: the oldest that is neither current nor previous goes
tarball v3 3.0
update "$w/v3.tar.gz"
[ "$(readlink $root/current):$(readlink $root/previous)" = 3.0:1.0 ] || e2e_fail "3.0: $out"
[ ! -e $root/2.0 ] || e2e_fail "3.0: version 2.0 was kept beside current and previous"
grep -q -x 'hub-update: removed version 2.0' <<<"$out" || e2e_fail "3.0: said $out"
update "$w/v3.tar.gz"
[ "$status:$out" = "1:hub-update: version 3.0 is the one in use" ] || e2e_fail "3.0 again: $status:$out"
[ "$(sha256sum /mnt/nand/conf/hub.conf)" = "$conf_before" ] || e2e_fail "the settings changed"
