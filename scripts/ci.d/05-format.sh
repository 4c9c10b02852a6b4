# Formatting: the C++ sources must be as clang-format leaves them.
set -euo pipefail
source scripts/lib.sh
need_packages clang-format git
files=$(git ls-files -- '*.cpp' '*.h' ':!:sjacan/*')
[ -z "$files" ] && exit 0
# shellcheck disable=SC2086
clang-format --dry-run -Werror $files
echo "format: $(echo "$files" | wc -l) files clean"
