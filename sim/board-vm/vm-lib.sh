# shellcheck shell=bash
# The board in a virtual machine (sourced, not run): builds a busybox initramfs around a job script and
# boots a Debian kernel on it under QEMU with emulated SJA1000 cards on one virtual CAN bus. The VM has
# no network device towards this machine (-nic none); its serial console is its only output, and it
# powers itself off when the job ends. A time limit kills a VM that hangs, and the console log is
# printed whenever the job did not pass.
#
# Everything that depends on the guest's architecture is a parameter (environment, with the defaults
# for x86_64 below), so another architecture only sets these:
#   VM_KVER      kernel release whose image and modules are used (default: the newest installed
#                -amd64 release, not -cloud-amd64, that has both; the CI stage and the main job set
#                the one vm_fetch_kernel unpacked)
#   VM_KERNEL    kernel image (default /boot/vmlinuz-$VM_KVER)
#   VM_MODDIR    its modules (default /lib/modules/$VM_KVER)
#   VM_QEMU      system emulator (default qemu-system-x86_64)
#   VM_MACHINE   machine options, as one word list (default "-M pc -m 512")
#   VM_CONSOLE   the guest's serial console device (default ttyS0)
#   VM_CARD      QEMU's CAN card model (default kvaser_pci)
#   VM_LDD       a program that prints the shared libraries of a binary, one path a line (default: the
#                host's ldd); one path, spaces allowed
#   VM_APPEND    extra kernel command line
#   VM_BUSYBOX   the guest's busybox, static (default /bin/busybox)
#   VM_BASH      the guest's bash (default /bin/bash)
#   VM_TOOLS     a folder holding the guest's ip, cansend, candump and cangen (default: this machine's)
#   VM_SYSROOT   where VM_LDD's libraries live on this machine: a library under it goes to the same
#                path without that prefix in the guest (default: none, the same path)

vm_log() { printf '== vm: %s\n' "$*" >&2; }

# vm_end_group PID: ends what `timeout` (PID) runs, by its process group (timeout makes its own, unless
# it has not yet: then by the PID), and waits for it.
vm_end_group() {
    kill -TERM -- "-$1" 2>/dev/null || kill -TERM "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}

vm_defaults() {
    if [ -z "${VM_KVER:-}" ]; then
        local k
        # the plain flavour: the cloud kernel lacks the CAN drivers
        for k in $(printf '%s\n' /lib/modules/*-amd64 | sed 's#.*/##' | grep -v -- '-cloud-amd64$' | sort -V); do
            [ -f "/boot/vmlinuz-$k" ] && VM_KVER=$k
        done
    fi
    [ -n "${VM_KVER:-}" ] || { vm_log "no kernel with modules installed"; return 1; }
    VM_KERNEL=${VM_KERNEL:-/boot/vmlinuz-$VM_KVER}
    VM_MODDIR=${VM_MODDIR:-/lib/modules/$VM_KVER}
    VM_QEMU=${VM_QEMU:-qemu-system-x86_64}
    VM_MACHINE=${VM_MACHINE:--M pc -m 512}
    VM_CONSOLE=${VM_CONSOLE:-ttyS0}
    VM_CARD=${VM_CARD:-kvaser_pci}
    VM_APPEND=${VM_APPEND:-}
    VM_BUSYBOX=${VM_BUSYBOX:-/bin/busybox}
    VM_BASH=${VM_BASH:-/bin/bash}
    VM_TOOLS=${VM_TOOLS:-}
    VM_SYSROOT=${VM_SYSROOT:-}
    export VM_KVER VM_KERNEL VM_MODDIR VM_QEMU VM_MACHINE VM_CONSOLE VM_CARD VM_APPEND VM_BUSYBOX VM_BASH \
        VM_TOOLS VM_SYSROOT
}

# The host's own dynamic linker resolves a native binary's libraries.
vm_ldd() {
    if [ -n "${VM_LDD:-}" ]; then
        "$VM_LDD" "$1"
        return
    fi
    ldd "$1" 2>/dev/null | awk '/=> \// { print $3 } /^\t\// { print $1 }'
}

# vm_modules MODULE...: the kernel's module files of MODULEs and of everything they need, each after
# what it needs (the order to insmod them in). A module built into the kernel needs no file.
vm_modules() {
    local dep=$VM_MODDIR/modules.dep builtin=$VM_MODDIR/modules.builtin
    [ -f "$builtin" ] || builtin=/dev/null
    awk -v want="$*" -v builtin="$builtin" '
        BEGIN { while ((getline line < builtin) > 0) { sub(".*/", "", line); sub("\\.ko.*", "", line)
                                                        gsub("-", "_", line); inkernel[line] = 1 } }
        { sub(":", "", $1); path = $1; name = path; sub(".*/", "", name); sub("\\.ko.*", "", name)
          gsub("-", "_", name); file[name] = path; deps[name] = ""
          for (i = 2; i <= NF; i++) { d = $i; sub(".*/", "", d); sub("\\.ko.*", "", d); gsub("-", "_", d)
                                      deps[name] = deps[name] " " d } }
        function visit(n,   parts, k, c) {
            if (n in seen) return
            seen[n] = 1
            if (n in inkernel) return
            if (!(n in file)) { print "missing module " n > "/dev/stderr"; failed = 1; return }
            c = split(deps[n], parts, " ")
            for (k = c; k >= 1; k--) visit(parts[k])
            print file[n]
        }
        END { c = split(want, w, " "); for (k = 1; k <= c; k++) { m = w[k]; gsub("-", "_", m); visit(m) }
              exit failed }' "$dep"
}

# vm_add_file ROOT FILE [DEST]: copies FILE (and, for a dynamic binary, its libraries) into ROOT.
vm_add_file() {
    local root=$1 file=$2 dest=${3:-$2} lib
    mkdir -p "$root/$(dirname "$dest")"
    cp -L "$file" "$root/$dest"
    local libs guest
    # Scripts and data have no libraries; an ELF binary whose libraries cannot be listed is an error.
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || return 0
    libs=$(vm_ldd "$file") || { vm_log "no libraries found for $file"; return 1; }
    while read -r lib; do
        [ -n "$lib" ] || continue
        guest=$lib
        [ -n "${VM_SYSROOT:-}" ] && guest=${lib#"$VM_SYSROOT"}
        [ -e "$root/$guest" ] && continue
        mkdir -p "$root/$(dirname "$guest")"
        cp -L "$lib" "$root/$guest"
    done <<<"$libs"
}

# vm_stage ROOT JOB: a fresh initramfs tree in ROOT: busybox, bash, the init below, and JOB as /job
# (run by init; its exit status is the VM's result). The caller adds modules and its own files to ROOT
# before vm_pack.
vm_stage() {
    local root=$1 job=$2
    rm -rf "$root"
    mkdir -p "$root"/{bin,sbin,etc,proc,sys,dev,tmp,run,mnt,root,usr/bin,lib/modules}
    cp "$VM_BUSYBOX" "$root/bin/busybox"
    # busybox's own shell runs its applets before anything on PATH: jobs are bash scripts, so the real
    # ip, and the project's programs, are the ones that run.
    vm_add_file "$root" "$VM_BASH" /usr/bin/bash
    ln -s /bin/busybox "$root/usr/bin/env"
    : >"$root/etc/vm-modules"
    : >"$root/etc/vm-module-paths"
    cp "$VM_HERE/guest-init" "$root/init"
    cp "$job" "$root/job"
    chmod 755 "$root/init" "$root/job"
}

# vm_add_modules ROOT boot|later MODULE...: copies the kernel's MODULEs and what they need into ROOT.
# "boot": init loads them, in order, before the job; "later": the job loads them (vm_insmod NAME in the
# guest), for instance after a module of ours that must bind its card first.
vm_add_modules() {
    local root=$1 when=$2 m
    shift 2
    local list
    list=$(vm_modules "$@") || return 1
    for m in $list; do
        local guest=/lib/modules/$VM_KVER/$m name
        name=$(basename "$m")
        name=${name%%.ko*}
        grep -q " $guest\$" "$root/etc/vm-module-paths" && continue
        mkdir -p "$root/$(dirname "$guest")"
        cp "$VM_MODDIR/$m" "$root/$guest"
        echo "${name//-/_} $guest" >>"$root/etc/vm-module-paths"
        [ "$when" = boot ] && echo "$guest" >>"$root/etc/vm-modules"
    done
    return 0
}

# vm_pack ROOT OUT: the initramfs archive.
vm_pack() {
    (cd "$1" && find . | LC_ALL=C sort | cpio -o -H newc --quiet -R 0:0) | gzip -1 >"$2"
}

# vm_boot INITRAMFS LOG SECONDS [CARDS]: boots the VM with CARDS (default 2) CAN cards on one virtual
# bus and waits for it to power off, at most SECONDS. Prints the console log; passes when the job
# reported success there. No QEMU process outlives this function.
vm_boot() {
    local initrd=$1 log=$2 limit=$3 cards=${4:-2} i
    # shellcheck disable=SC2054 # QEMU's option values hold commas
    local devs=(-object can-bus,id=canbus0)
    for ((i = 0; i < cards; i++)); do
        devs+=(-device "$VM_CARD,canbus=canbus0")
    done
    # the machine options are a word list on purpose (no globbing)
    local machine
    read -r -a machine <<<"$VM_MACHINE"
    : >"$log"
    vm_log "booting $VM_KERNEL ($cards CAN cards, at most $limit s)"
    # QEMU runs in a process group of its own under timeout, which a Ctrl-C at the terminal does not
    # reach: the trap (set before the VM starts) ends that group, by the PID we started, and this
    # shell with it; diagnostics against a stopped VM would only mislead.
    local qpid="" rc
    trap '[ -z "$qpid" ] || vm_end_group "$qpid"; exit 130' INT TERM
    timeout --kill-after=5 "$limit" "$VM_QEMU" "${machine[@]}" -nic none -nodefaults -no-user-config \
        -display none -monitor none -serial "file:$log" -no-reboot \
        -kernel "$VM_KERNEL" -initrd "$initrd" \
        -append "console=$VM_CONSOLE panic=-1 oops=panic loglevel=4 $VM_APPEND" \
        "${devs[@]}" &
    qpid=$!
    rc=0
    wait "$qpid" || rc=$?
    trap - INT TERM
    if [ "$rc" -eq 124 ] || [ "$rc" -eq 137 ]; then
        vm_log "time limit of $limit s reached: the VM was stopped"
    fi
    if grep -q '^vm: job passed' "$log"; then
        sed 's/^/  | /' "$log"
        return 0
    fi
    vm_log "the job did not pass; console log:"
    sed 's/^/  | /' "$log" >&2
    return 1
}
