#!/bin/sh
# check_includes.sh names an include that points the wrong way between the
# archiver's rooms: each case adds one include to a file of a copy of the
# tree and looks at the exit code and at the line the check prints.
#   tests/layers/check_includes_test.sh [source tree]
root=$(cd "${1:-$(dirname "$0")/../..}" && pwd) || exit 2
check="$root/tests/layers/check_includes.sh"
scratch=$(mktemp -d) || exit 2
trap 'rm -rf "$scratch"' EXIT
tree="$scratch/tree"
mkdir "$tree"
for d in common platform archiver edpick unhoard; do cp -R "$root/$d" "$tree/$d"; done

failures=0
# file | include added | expected exit | text the report must hold ("" when it passes)
cases='
archiver/store/writer.cpp|archiver/passes/update.h|1|archiver/store/writer.cpp:
archiver/store/writer.cpp|archiver/passes/update.h|1|a room above its own (store -> passes)
archiver/base/errors.cpp|archiver/store/buffers.h|1|a room above its own (base -> store)
archiver/select/scan.cpp|archiver/compress/driver.h|1|a room above its own (select -> compress)
archiver/compress/shrink.cpp|archiver/run/options.h|1|a room above its own (compress -> run)
archiver/listing/fields.cpp|archiver/passes/load.h|1|a room beside its own (listing -> passes)
archiver/passes/post.cpp|archiver/listing/listing.h|1|a room beside its own (passes -> listing)
archiver/base/settings.h|archiver/base/settings.h|0|
archiver/run/main.cpp|archiver/listing/listing.h|0|
archiver/passes/update.cpp|archiver/compress/shrink.h|0|
archiver/compress/driver.cpp|archiver/select/specs.h|0|
archiver/select/match.cpp|archiver/store/records.h|0|
archiver/store/records.cpp|archiver/base/reasons.h|0|
'
old_ifs=$IFS
IFS='
'
for line in $cases; do
    IFS='|' read -r file include code text <<CASE
$line
CASE
    cp "$tree/$file" "$scratch/kept"
    printf '#include "%s"\n' "$include" >>"$tree/$file"
    out=$(sh "$check" "$tree" 2>&1)
    rc=$?
    cp "$scratch/kept" "$tree/$file"
    if [ "$rc" -ne "$code" ]; then
        echo "FAIL: $file including $include: exit $rc, expected $code"
        echo "$out"
        failures=$((failures + 1))
    elif [ -n "$text" ] && ! printf '%s\n' "$out" | grep -qF -- "$text"; then
        echo "FAIL: $file including $include: the report does not say \"$text\":"
        echo "$out"
        failures=$((failures + 1))
    fi
done
IFS=$old_ifs

# A folder that has no place in the order is named, so that it gets one.
mkdir "$tree/archiver/extra"
printf '#include "archiver/base/errors.h"\n' >"$tree/archiver/extra/extra.cpp"
out=$(sh "$check" "$tree" 2>&1)
if [ $? -ne 1 ] || ! printf '%s\n' "$out" | grep -qF "no place in the order of rooms (extra)"; then
    echo "FAIL: a new folder of the archiver is not named:"
    echo "$out"
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "every include that points up or sideways between the archiver's rooms is named"
