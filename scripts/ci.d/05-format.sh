# shellcheck shell=bash
# Formatting, shell lint, the documentation and the relay benchmark's table maker, none needing a
# build: the C++ sources must be as clang-format leaves them, every shell script must pass shellcheck
# (settings in .shellcheckrc), every relative link of the README and docs/ must reach its file and
# heading, the manual pages must pass mandoc's and groff's checks without a single message, and the
# relay table's medians, spreads and per-pair ratios must come out right on a fixture.
set -euo pipefail
source scripts/lib.sh
need_packages clang-format git shellcheck python3 mandoc groff-base
files=$(git ls-files -- '*.cpp' '*.h' ':!:sjacan/*')
if [ -n "$files" ]; then
    # shellcheck disable=SC2086 # one word per file: no tracked source has a space in its name
    clang-format --dry-run -Werror $files
    echo "format: $(echo "$files" | wc -l) files clean"
fi

# Scripts by name and by first line: the sourced ones end in .sh and say their shell in a directive;
# the busybox scripts of the virtual machines name no extension and are checked as sh.
scripts=()
while IFS= read -r f; do
    case "$f" in
    *.sh) scripts+=("$f") ;;
    *)
        first=""
        if [ -f "$f" ]; then
            read -r first <"$f" || true # a last line without a newline is still read
        fi
        if [[ $first =~ ^#!.*[/\ ](ba)?sh(\ |$) ]]; then
            scripts+=("$f")
        fi
        ;;
    esac
done < <(git ls-files)
shellcheck "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts clean"

# The link check's own tests first: a checker that passes everything would hide every broken link.
python3 -m unittest -q tests/docs/check_doc_links_test.py
# The relay benchmark's table is made by a script too: its medians and ratios are tested here, without
# the benchmark (which needs a quiet machine and runs by hand).
python3 -m unittest -q tests/bench/relay_table_test.py
mapfile -t pages < <(git ls-files -- README.md 'docs/*.md')
python3 scripts/check-doc-links.py "${pages[@]}"

# Every line the pages' DIAGNOSTICS quote is one the program can print; the check's own tests first.
python3 -m unittest -q tests/docs/check_man_diagnostics_test.py
python3 scripts/check-man-diagnostics.py docs/man/hub.8=hub docs/man/mac.8=mac,hub/core

# groff reports its warnings but still exits 0: any output is a failure.
mapfile -t man_pages < <(git ls-files -- 'docs/man/*.[1-8]')
mandoc -T lint "${man_pages[@]}"
for page in "${man_pages[@]}"; do
    warnings=$(groff -man -t -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
        echo "$warnings"
        exit 1
    fi
done
echo "manual pages: ${#man_pages[@]} clean"
