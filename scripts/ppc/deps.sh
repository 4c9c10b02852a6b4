# shellcheck shell=bash
# The target's libraries, cross-built once into the build tree (sourced, not run).
#   ppc_deps PREFIX TOOLCHAIN_FILE WORK_DIR
# Builds libconfuse, ncursesw and libedit from Debian's source packages and GoogleTest from the
# sources that Debian's googletest package installs, as static libraries for the cross compiler, and
# installs them into PREFIX. A stamp per library records what it was built from and with which
# compiler, so a second run with the same inputs does nothing.

# apt_locked comes from the shared helpers, also when this file is sourced by hand.
declare -F apt_locked >/dev/null || source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

# apt's options for source packages: none when the machine's own apt sources serve the release's
# source packages; otherwise a sources list and package lists of their own (ppc_enable_sources).
PPC_APT_SRC=()

# Makes apt-get source work without touching the machine's apt configuration: a deb-src entry for each
# mirror the machine takes its binary packages from, in a folder of this project's cache with its own
# package lists (updated once per run), never in /etc/apt or /var/lib/apt/lists.
ppc_enable_sources() {
    [ ${#PPC_APT_SRC[@]} -eq 0 ] || return 0
    if [ -n "$(apt-cache showsrc libconfuse 2>/dev/null | head -1)" ]; then
        return 0
    fi
    local codename dir=${HUB_VM_CACHE:-/var/cache/hub-board-vm}/apt-src
    local entry=$dir/sources.list.d/hub-deb-src.sources
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    rm -rf "$dir/sources.list.d"
    mkdir -p "$dir/sources.list.d" "$dir/lists/partial" "$dir/cache/archives/partial"
    : >"$dir/sources.list"
    {
        # deb822 files: every stanza of the release's own suite, as a deb-src stanza.
        local f
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -f "$f" ] || continue
            awk -v suite="$codename" '
                function flush() {
                    if (types ~ /(^|[ \t])deb([ \t]|$)/ && (" " suites " ") ~ (" " suite " ") && uris != "") {
                        printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", uris, suite, comps
                        if (signed != "") printf "Signed-By: %s\n", signed
                        printf "\n"
                    }
                    types = uris = suites = comps = signed = ""
                }
                /^[ \t]*$/ { flush(); next }
                /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
                /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
                /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
                /^Components:/ { sub(/^Components:[ \t]*/, ""); comps = $0 }
                /^Signed-By:/ { sub(/^Signed-By:[ \t]*/, ""); signed = $0 }
                END { flush() }' "$f"
        done
    } >"$entry"
    if [ ! -s "$entry" ] && [ -f /etc/apt/sources.list ]; then
        # One-line format: the same lines as deb-src.
        rm -f "$entry"
        entry=$dir/sources.list.d/hub-deb-src.list
        awk -v suite="$codename" '$1 == "deb" && $0 ~ (" " suite " ") { $1 = "deb-src"; print }' \
            /etc/apt/sources.list >"$entry"
    fi
    if [ ! -s "$entry" ]; then
        echo "ppc: no Debian mirror for $codename found in the apt sources" >&2
        return 1
    fi
    # The package caches too: apt would otherwise rewrite this machine's from these lists alone.
    local options=(-o "Dir::Etc::sourcelist=$dir/sources.list" -o "Dir::Etc::sourceparts=$dir/sources.list.d"
        -o "Dir::State::lists=$dir/lists" -o "Dir::Cache=$dir/cache" -o APT::Sandbox::User=root)
    apt_locked apt-get "${options[@]}" update -qq || return 1
    PPC_APT_SRC=("${options[@]}")
}

# The orig tarball of a Debian source package, checked against its .dsc: apt-get source also asks
# for the packaging tarball, which the mirror may lack, and the upstream sources are all this build
# needs.
ppc_fetch_orig() {
    local package=$1 dir=$2
    mkdir -p "$dir"
    local dsc orig sum
    dsc=$(find "$dir" -maxdepth 1 -name "${package}_*.dsc" | sort | head -1)
    if [ -z "$dsc" ]; then
        ppc_enable_sources >&2 || return 1
        (cd "$dir" && apt_locked apt-get "${PPC_APT_SRC[@]}" source --download-only "$package" >apt-source.log 2>&1) || true
        dsc=$(find "$dir" -maxdepth 1 -name "${package}_*.dsc" | sort | head -1)
    fi
    if [ -z "$dsc" ]; then
        cat "$dir/apt-source.log" >&2
        echo "ppc: apt-get source $package brought no .dsc" >&2
        return 1
    fi
    orig=$(awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && $3 ~ /\.orig\.tar\.[a-z0-9]+$/ { print $3; exit }' "$dsc")
    sum=$(awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && $3 ~ /\.orig\.tar\.[a-z0-9]+$/ { print $1; exit }' "$dsc")
    if [ -z "$orig" ] || [ ! -f "$dir/$orig" ]; then
        cat "$dir/apt-source.log" >&2
        echo "ppc: the upstream tarball of $package did not arrive" >&2
        rm -f "$dsc"
        return 1
    fi
    echo "$sum  $dir/$orig" | sha256sum -c --quiet - >&2 || { rm -f "$dsc" "$dir/$orig"; return 1; }
    echo "$dir/$orig"
}

# True (and says so) when STAMP_FILE holds STAMP: the library in the prefix was built from the same
# sources, options and compiler.
ppc_up_to_date() {
    local label=$1 stamp_file=$2 stamp=$3
    [ -f "$stamp_file" ] && [ "$(cat "$stamp_file")" = "$stamp" ] || return 1
    echo "ppc: $label up to date in $(dirname "$stamp_file")"
}

# A fresh source tree from an upstream tarball.
ppc_unpack() {
    local orig=$1 src=$2
    rm -rf "$src" && mkdir -p "$src"
    tar -xf "$orig" -C "$src" --strip-components=1
}

# Runs a command with its output appended to LOG; on failure, the end of LOG goes to standard error.
ppc_logged() {
    local log=$1
    shift
    "$@" >>"$log" 2>&1 || { tail -40 "$log" >&2; return 1; }
}

# One library from the orig tarball of a Debian source package, built unless its stamp says the
# prefix already holds it. It takes prefix, cc and work from its caller, and BUILD, a function run
# in the fresh source tree, sees the caller's variables too (host, options...). EXTRA is what else
# the stamp records beside tarball and compiler.
ppc_build_from_source() {
    local label=$1 package=$2 extra=$3 build=$4
    local orig stamp src=$work/$package/src
    orig=$(ppc_fetch_orig "$package" "$work/$package") || return 1
    stamp="$(basename "$orig") $("$cc" -dumpfullversion) $cc${extra:+ $extra}"
    ppc_up_to_date "$label" "$prefix/.$label.stamp" "$stamp" && return 0
    echo "ppc: building $label from $(basename "$orig")"
    ppc_unpack "$orig" "$src"
    (cd "$src" && "$build") || return 1
    echo "$stamp" >"$prefix/.$label.stamp"
}

ppc_confuse_steps() {
    ppc_logged autoreconf.log autoreconf -fi -W none &&
        ppc_logged configure.log ./configure --host="$host" CC="$cc" --prefix="$prefix" --disable-shared \
            --enable-static --disable-nls --disable-examples --without-pic &&
        ppc_logged make.log make -C src -j"$(nproc)" &&
        ppc_logged make.log make -C src install &&
        ppc_logged make.log make install-pkgconfigDATA
}

ppc_build_confuse() {
    local prefix=$1 host=$2 cc=$3 work=$4
    ppc_build_from_source libconfuse libconfuse "" ppc_confuse_steps
}

ppc_build_gtest() {
    local prefix=$1 toolchain=$2 work=$3 cc=$4
    local version stamp
    version=$(dpkg-query -W -f='${Version}' googletest)
    stamp="googletest $version $("$cc" -dumpfullversion) $cc"
    ppc_up_to_date "GoogleTest" "$prefix/.googletest.stamp" "$stamp" && return 0
    echo "ppc: building GoogleTest $version"
    local build=$work/googletest log=$work/googletest.log
    rm -rf "$build" && : >"$log"
    ppc_logged "$log" cmake -S /usr/src/googletest -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON &&
        ppc_logged "$log" cmake --build "$build" -j"$(nproc)" &&
        ppc_logged "$log" cmake --install "$build" || return 1
    echo "$stamp" >"$prefix/.googletest.stamp"
}

# ncursesw for the PC console, static: the library and its headers only (no programs, no terminfo
# database: the console's plain mode, which the board's tests drive, opens no terminal description,
# and the panel reads the target's own /usr/share/terminfo at run time).
ppc_build_ncursesw() {
    local prefix=$1 host=$2 cc=$3 work=$4
    # The terminal-description part goes into libtinfo, under the name libedit's configure looks for.
    # The C++ compiler only settles the size of curses' bool; no C++ binding is built.
    local options=(--enable-widec --with-termlib=tinfo --without-shared --with-normal --without-debug
        --without-profile --without-cxx-binding --without-ada --without-progs --without-tests
        --without-manpages --without-gpm --disable-db-install --disable-stripping --enable-overwrite
        --enable-pc-files --with-terminfo-dirs=/etc/terminfo:/lib/terminfo:/usr/share/terminfo)
    ppc_build_from_source ncursesw ncurses "${options[*]}" ppc_ncursesw_steps
}

# The build runs two generators on this machine: --with-build-cc names their compiler.
ppc_ncursesw_steps() {
    ppc_logged configure.log ./configure --host="$host" CC="$cc" CXX="${cc%gcc}g++" --with-build-cc=gcc \
        --prefix="$prefix" --with-pkg-config-libdir="$prefix/lib/pkgconfig" "${options[@]}" &&
        ppc_logged make.log make -j"$(nproc)" libs &&
        ppc_logged make.log make install.libs
}

# libedit for the PC console's history, static, on top of ppc_build_ncursesw's library (run first).
ppc_build_libedit() {
    local prefix=$1 host=$2 cc=$3 work=$4
    ppc_build_from_source libedit libedit "$(cat "$prefix/.ncursesw.stamp" 2>/dev/null)" ppc_libedit_steps
}

ppc_libedit_steps() {
    ppc_logged configure.log ./configure --host="$host" CC="$cc" --prefix="$prefix" --disable-shared \
        --enable-static --disable-examples CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" &&
        ppc_logged make.log make -C src -j"$(nproc)" &&
        ppc_logged make.log make -C src install &&
        ppc_logged make.log make install-pkgconfigDATA
}

ppc_deps() {
    local prefix=$1 toolchain=$2 work=$3
    local host=powerpc-linux-gnu cc=powerpc-linux-gnu-gcc
    mkdir -p "$prefix"
    ppc_build_confuse "$prefix" "$host" "$cc" "$work" &&
        ppc_build_gtest "$prefix" "$toolchain" "$work" "$cc" &&
        ppc_build_ncursesw "$prefix" "$host" "$cc" "$work" &&
        ppc_build_libedit "$prefix" "$host" "$cc" "$work"
}
