# shellcheck shell=bash
# The target's libraries, cross-built once into the build tree (sourced, not run).
#   ppc_deps PREFIX TOOLCHAIN_FILE WORK_DIR
# Builds libconfuse, ncursesw and libedit from Debian's source packages and GoogleTest from the
# sources that Debian's googletest package installs, as static libraries for the cross compiler, and
# installs them into PREFIX. A stamp per library records what it was built from and with which
# compiler, so a second run with the same inputs does nothing.

# Adds a deb-src entry for the mirror the machine already takes its binary packages from, if none
# serves the release's source packages yet.
ppc_enable_sources() {
    if [ -n "$(apt-cache showsrc libconfuse 2>/dev/null | head -1)" ]; then
        return 0
    fi
    local codename entry=/etc/apt/sources.list.d/hub-deb-src.sources
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    {
        # deb822 files: every stanza of the release's own suite, as a deb-src stanza.
        local f
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -f "$f" ] || continue
            [ "$f" = "$entry" ] && continue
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
    } >"$entry.new"
    if [ ! -s "$entry.new" ] && [ -f /etc/apt/sources.list ]; then
        # One-line format: the same lines as deb-src, in a file of their own.
        rm -f "$entry.new"
        entry=/etc/apt/sources.list.d/hub-deb-src.list
        awk -v suite="$codename" '$1 == "deb" && $0 ~ (" " suite " ") { $1 = "deb-src"; print }' \
            /etc/apt/sources.list >"$entry.new"
    fi
    if [ ! -s "$entry.new" ]; then
        rm -f "$entry.new"
        echo "ppc: no Debian mirror for $codename found in the apt sources" >&2
        return 1
    fi
    mv "$entry.new" "$entry"
    apt-get update -qq
    export HUB_APT_UPDATED=1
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
        (cd "$dir" && apt-get source --download-only "$package" >apt-source.log 2>&1) || true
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

ppc_build_confuse() {
    local prefix=$1 host=$2 cc=$3 work=$4
    local orig
    orig=$(ppc_fetch_orig libconfuse "$work/libconfuse") || return 1
    local stamp
    stamp="$(basename "$orig") $("$cc" -dumpfullversion) $cc"
    ppc_up_to_date "libconfuse" "$prefix/.libconfuse.stamp" "$stamp" && return 0
    echo "ppc: building libconfuse from $(basename "$orig")"
    local src=$work/libconfuse/src
    ppc_unpack "$orig" "$src"
    (
        set -e
        cd "$src"
        autoreconf -fi -W none >autoreconf.log 2>&1 || { cat autoreconf.log >&2; exit 1; }
        ./configure --host="$host" CC="$cc" --prefix="$prefix" --disable-shared --enable-static \
            --disable-nls --disable-examples --without-pic >configure.log 2>&1 ||
            { tail -40 configure.log >&2; exit 1; }
        make -C src -j"$(nproc)" >make.log 2>&1 || { tail -40 make.log >&2; exit 1; }
        make -C src install >>make.log 2>&1
        make install-pkgconfigDATA >>make.log 2>&1
    ) || return 1
    echo "$stamp" >"$prefix/.libconfuse.stamp"
}

ppc_build_gtest() {
    local prefix=$1 toolchain=$2 work=$3 cc=$4
    local version stamp
    version=$(dpkg-query -W -f='${Version}' googletest)
    stamp="googletest $version $("$cc" -dumpfullversion) $cc"
    ppc_up_to_date "GoogleTest" "$prefix/.googletest.stamp" "$stamp" && return 0
    echo "ppc: building GoogleTest $version"
    rm -rf "$work/googletest"
    if ! { cmake -S /usr/src/googletest -B "$work/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >"$work/googletest.log" 2>&1 &&
        cmake --build "$work/googletest" -j"$(nproc)" >>"$work/googletest.log" 2>&1 &&
        cmake --install "$work/googletest" >>"$work/googletest.log" 2>&1; }; then
        tail -40 "$work/googletest.log" >&2
        return 1
    fi
    echo "$stamp" >"$prefix/.googletest.stamp"
}

# ncursesw for the PC console, static: the library and its headers only (no programs, no terminfo
# database: the console's plain mode, which the board's tests drive, opens no terminal description,
# and the panel reads the target's own /usr/share/terminfo at run time).
ppc_build_ncursesw() {
    local prefix=$1 host=$2 cc=$3 work=$4
    local orig
    orig=$(ppc_fetch_orig ncurses "$work/ncurses") || return 1
    # The terminal-description part goes into libtinfo, under the name libedit's configure looks for.
    # The C++ compiler only settles the size of curses' bool; no C++ binding is built.
    local options=(--enable-widec --with-termlib=tinfo --without-shared --with-normal --without-debug
        --without-profile --without-cxx-binding --without-ada --without-progs --without-tests
        --without-manpages --without-gpm --disable-db-install --disable-stripping --enable-overwrite
        --enable-pc-files --with-terminfo-dirs=/etc/terminfo:/lib/terminfo:/usr/share/terminfo)
    local stamp
    stamp="$(basename "$orig") $("$cc" -dumpfullversion) $cc ${options[*]}"
    ppc_up_to_date "ncursesw" "$prefix/.ncursesw.stamp" "$stamp" && return 0
    echo "ppc: building ncursesw from $(basename "$orig")"
    local src=$work/ncurses/src
    ppc_unpack "$orig" "$src"
    (
        set -e
        cd "$src"
        # The build runs two generators on this machine: --with-build-cc names their compiler.
        ./configure --host="$host" CC="$cc" CXX="${cc%gcc}g++" --with-build-cc=gcc --prefix="$prefix" \
            --with-pkg-config-libdir="$prefix/lib/pkgconfig" "${options[@]}" >configure.log 2>&1 ||
            { tail -40 configure.log >&2; exit 1; }
        make -j"$(nproc)" libs >make.log 2>&1 || { tail -40 make.log >&2; exit 1; }
        make install.libs >>make.log 2>&1 || { tail -40 make.log >&2; exit 1; }
    ) || return 1
    echo "$stamp" >"$prefix/.ncursesw.stamp"
}

# libedit for the PC console's history, static, on top of ppc_build_ncursesw's library (run first).
ppc_build_libedit() {
    local prefix=$1 host=$2 cc=$3 work=$4
    local orig
    orig=$(ppc_fetch_orig libedit "$work/libedit") || return 1
    local stamp
    stamp="$(basename "$orig") $("$cc" -dumpfullversion) $cc $(cat "$prefix/.ncursesw.stamp" 2>/dev/null)"
    ppc_up_to_date "libedit" "$prefix/.libedit.stamp" "$stamp" && return 0
    echo "ppc: building libedit from $(basename "$orig")"
    local src=$work/libedit/src
    ppc_unpack "$orig" "$src"
    (
        set -e
        cd "$src"
        ./configure --host="$host" CC="$cc" --prefix="$prefix" --disable-shared --enable-static \
            --disable-examples CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
            >configure.log 2>&1 || { tail -40 configure.log >&2; exit 1; }
        make -C src -j"$(nproc)" >make.log 2>&1 || { tail -40 make.log >&2; exit 1; }
        make -C src install >>make.log 2>&1
        make install-pkgconfigDATA >>make.log 2>&1
    ) || return 1
    echo "$stamp" >"$prefix/.libedit.stamp"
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
