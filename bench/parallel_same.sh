#!/bin/sh
# Shows that the number of files compressed at once changes nothing but the
# time: the benchmark corpus is added with HOARDEX_JOBS=1 and with N (all the
# processors the run may use, or $JOBS) under each compression option, and
# the archives and the progress output (into a file) are compared byte for
# byte.  An update that replaces a third of the entries is compared too.
#
#   bench/parallel_same.sh [build-dir]     (default build/)
#
# Prints one line per option and exits 1 when anything differs.
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
hoardex="$build/hoardex"
corpus="$here/out/corpus"
jobs=${JOBS:-$(nproc)}
[ -x "$hoardex" ] || { echo "no $hoardex: build first" >&2; exit 1; }
[ -d "$corpus" ] || sh "$here/make_corpus.sh" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/hoardex-same-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/one" "$work/many" "$work/tmp"
export TMPDIR="$work/tmp/"
# A copy, whose times the update below may change.
cp -rp "$corpus" "$work/corpus"
corpus="$work/corpus"

bad=0
# same LABEL OPTIONS...: the same run with 1 and with $jobs, in two
# directories, the archive named alike so that the output can be compared.
same() {
    label=$1
    shift
    for side in one many; do
        n=1
        [ $side = many ] && n=$jobs
        ( cd "$work/$side" && HOARDEX_JOBS=$n "$hoardex" "$@" > out.txt 2>&1; echo "exit $?" >> out.txt )
    done
    if cmp -s "$work/one/A.ZIP" "$work/many/A.ZIP" && cmp -s "$work/one/out.txt" "$work/many/out.txt"; then
        result=same
    else
        result=DIFFERENT
        bad=1
    fi
    printf '%-28s %s (archive %s bytes, output %s lines)\n' "$label" "$result" \
        "$(wc -c < "$work/one/A.ZIP")" "$(wc -l < "$work/one/out.txt")"
}

for opts in "" -e -eA -eA1 -eA2 -eA3 -eA4 -eB1 -eB2 -eB3 -eB4 -ex -eX1 -eX2 -eX3 -eX4; do
    rm -f "$work/one/A.ZIP" "$work/many/A.ZIP"
    # shellcheck disable=SC2086
    same "add ${opts:-(default)}, 1 vs $jobs" $opts -rp A "$corpus/*.*"
done

# An update: every third file of the corpus is newer than its entry.
rm -f "$work/one/A.ZIP" "$work/many/A.ZIP"
same "add for the update" -rp A "$corpus/*.*"
find "$corpus" -type f | sort | awk 'NR % 3 == 0' | while IFS= read -r f; do touch -d '+1 day' "$f"; done
same "update -u, 1 vs $jobs" -urp A "$corpus/*.*"
[ $bad = 0 ] && echo "all the same" || echo "SOME DIFFER"
exit $bad
