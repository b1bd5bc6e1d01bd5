#!/bin/sh
# Each layer includes only its own headers and those of the units it may
# use, the same doors its build target links through (a header can carry
# code that the linker never sees):
#   common/               nothing of the project
#   platform/dos_*        platform/dos_*, common/
#   platform/console_*    platform/console*
#   archiver/             archiver/, platform/dos*, common/, the message store
#   edpick/               edpick/, platform/console*
#   unhoard/              unhoard/, common/
# Prints every include that points the wrong way; exits 1 when there is one.
cd "${1:-$(dirname "$0")/../..}" || exit 2
status=0
check() {  # check FILES... -- ALLOWED-PATTERN (extended regex on the included path)
    allowed=$1
    shift
    for f in "$@"; do
        [ -f "$f" ] || continue
        grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$f" |
            sed 's/^\([0-9]*\):.*"\(.*\)".*/\1 \2/' |
            while read -r line path; do
                if ! printf '%s\n' "$path" | grep -Eq "^($allowed)\$"; then
                    echo "$f:$line: includes $path"
                    echo x >>"$bad"
                fi
            done
    done
}
bad=$(mktemp)
trap 'rm -f "$bad"' EXIT
check 'NONE' common/*.h common/*.cpp
check 'platform/dos[a-z_]*\.h|common/[a-z_]+\.h' platform/dos*.h platform/dos*.cpp
check 'platform/console[a-z_]*\.h' platform/console*.h platform/console*.cpp
check 'archiver/.+|platform/dos[a-z_]*\.h|common/[a-z_]+\.h|messages\.h' $(find archiver -name '*.h' -o -name '*.cpp')
check 'edpick/.+|platform/console[a-z_]*\.h' $(find edpick -name '*.h' -o -name '*.cpp')
[ -d unhoard ] && check 'unhoard/.+|common/[a-z_]+\.h' $(find unhoard -name '*.h' -o -name '*.cpp')
if [ -s "$bad" ]; then
    status=1
else
    echo "every layer includes only what it may use"
fi
exit $status
