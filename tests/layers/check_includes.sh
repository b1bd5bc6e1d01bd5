#!/bin/sh
# Each layer includes only its own headers and those of the units it may
# use, the same doors its build target links through (a header can carry
# code that the linker never sees):
#   common/               nothing of the project
#   platform/dos_*        platform/dos_*, common/
#   platform/console_*    platform/console*, common/
#   archiver/             archiver/, platform/dos*, common/, the message store
#   edpick/               edpick/, platform/console*
#   unhoard/              unhoard/, common/
# Prints every include that points the wrong way; exits 1 when there is one.
#   tests/layers/check_includes.sh [source tree]
cd "${1:-$(dirname "$0")/../..}" || exit 2
files=$(find common platform archiver edpick unhoard -name '*.h' -o -name '*.cpp' 2>/dev/null)
# shellcheck disable=SC2086
awk '
function allowed(file, path) {
    if (file ~ /^common\//) return 0
    if (file ~ /^platform\/dos/) return path ~ /^(platform\/dos[a-z_]*|common\/[a-z_]+)\.h$/
    if (file ~ /^platform\/console/) return path ~ /^(platform\/console[a-z_]*|common\/[a-z_]+)\.h$/
    if (file ~ /^archiver\//) return path ~ /^(archiver\/.+|platform\/dos[a-z_]*\.h|common\/[a-z_]+\.h|messages\.h)$/
    if (file ~ /^edpick\//) return path ~ /^(edpick\/.+|platform\/console[a-z_]*\.h)$/
    if (file ~ /^unhoard\//) return path ~ /^(unhoard\/.+|common\/[a-z_]+\.h)$/
    return 0
}
/^[ \t]*#[ \t]*include[ \t]*"/ {
    path = $0
    sub(/^[^"]*"/, "", path)
    sub(/".*$/, "", path)
    if (!allowed(FILENAME, path)) {
        print FILENAME ":" FNR ": includes " path
        bad = 1
    }
}
END {
    if (bad) exit 1
    print "every layer includes only what it may use"
}' $files
