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
#
# Inside archiver/ the folders are rooms in one order, top to bottom; a file
# includes its own room and the rooms below it, never one above it or one
# beside it (passes/ and listing/ share a floor and don't meet):
#   run/                 the run sequence and the options
#   passes/, listing/    loading, the update pass, finishing, the move; the listing
#   compress/            the per-file driver and the compressors
#   select/              specifications, the directory scan, sort, wildcards
#   store/               records, buffers, the entry writer, CRC-32
#   base/                settings, errors and exits, console output, reasons
# A folder missing from this list is named too, so that a new one is given
# its place here.
# Prints every include that points the wrong way; exits 1 when there is one.
#   tests/layers/check_includes.sh [source tree]
cd "${1:-$(dirname "$0")/../..}" || exit 2
files=$(find common platform archiver edpick unhoard -name '*.h' -o -name '*.cpp' 2>/dev/null)
# shellcheck disable=SC2086
awk '
BEGIN {
    floor["run"] = 6
    floor["passes"] = 5
    floor["listing"] = 5
    floor["compress"] = 4
    floor["select"] = 3
    floor["store"] = 2
    floor["base"] = 1
}
function room(path, parts) {
    split(path, parts, "/")
    return parts[2]
}
# Between two rooms of the archiver: "" when the include may be made, else
# what is wrong with it.
function between_rooms(file, path, from, to) {
    from = room(file)
    to = room(path)
    if (!(from in floor)) return "a file of a folder that has no place in the order of rooms (" from ")"
    if (!(to in floor)) return "a folder that has no place in the order of rooms (" to ")"
    if (from == to || floor[to] < floor[from]) return ""
    if (floor[to] == floor[from]) return "a room beside its own (" from " -> " to ")"
    return "a room above its own (" from " -> " to ")"
}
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
    } else if (FILENAME ~ /^archiver\/[^\/]+\// && path ~ /^archiver\/[^\/]+\//) {
        why = between_rooms(FILENAME, path)
        if (why != "") {
            print FILENAME ":" FNR ": includes " path ", " why
            bad = 1
        }
    }
}
END {
    if (bad) exit 1
    print "every layer includes only what it may use, and every room of the archiver only the rooms below it"
}' $files
