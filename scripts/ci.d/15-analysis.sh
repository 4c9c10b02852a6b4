# shellcheck shell=bash
# Static analysis: clang-tidy (checks and reasons in .clang-tidy) and cppcheck on the native build's
# compile commands. Any finding fails the stage.
set -euo pipefail
source scripts/lib.sh
need_build_tools
need_packages clang-tidy cppcheck git
[ -f build-native/compile_commands.json ] || build_tree build-native -DHUB_WERROR=ON
files=$(git ls-files -- 'hub/*.cpp' 'mac/*.cpp' 'sim/*.cpp' 'console/*.cpp' 'tests/*.cpp' 'bench/*.cpp' 'tools/*.cpp')
# shellcheck disable=SC2086
printf '%s\n' $files | xargs -P"$(nproc)" -n4 clang-tidy -p build-native --quiet 2>&1 |
    { grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter' || true; } |
    tee build-native/clang-tidy.log
if grep -q -E '(warning|error):' build-native/clang-tidy.log; then
    echo "clang-tidy: findings above"
    exit 1
fi
echo "clang-tidy: $(echo "$files" | wc -w) files clean"
# shellcheck disable=SC2046
cppcheck --quiet --error-exitcode=1 --std=c++20 --language=c++ --enable=warning,performance,portability \
    --inline-suppr -I . $(git ls-files -- 'hub/*.cpp' 'mac/*.cpp')
echo "cppcheck: clean"
