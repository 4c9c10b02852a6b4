#!/bin/sh
# The build's one version: the protocol revision the PC sees, "+", then the commit the sources came
# from as `git describe` names it ("51+v1.2-3-gabc1234-dirty"). A tree without .git (an unpacked
# source tarball) names its commit in VERSION at the top, one line.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
revision=$(sed -n 's/.*HubRevision = \([0-9][0-9]*\);.*/\1/p' "$top/hub/core/revision.h")
[ -n "$revision" ] || { echo "version.sh: no HubRevision in hub/core/revision.h" >&2; exit 1; }
describe=
# Only this tree's own history: a tarball unpacked inside another checkout must not take its commit.
if [ -e "$top/.git" ]; then
    describe=$(git -C "$top" describe --always --dirty 2>/dev/null) || describe=
fi
if [ -z "$describe" ] && [ -f "$top/VERSION" ]; then
    describe=$(head -n 1 "$top/VERSION")
fi
echo "$revision+${describe:-unknown}"
