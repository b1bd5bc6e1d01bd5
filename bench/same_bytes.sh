#!/bin/sh
# Shows that a change leaves hoardex's output as it was: the hoardex of a
# given commit and the one of a build tree make the same archives, print the
# same text and end with the same exit codes, byte for byte.
#
#   bench/same_bytes.sh REV [build-dir]     (default build/)
#
# What both programs run, each case in a scratch directory of the same name:
#   - the benchmark corpus (bench/make_corpus.sh) plus a group of edge files
#     (empty, one byte, 2,047 and 2,048 bytes, runs, a start of random bytes
#     followed by zeros that leaves shrinking no code to free) added with
#     -r -p under every method option: none, -e, -eA, -eB, -eX and each of
#     them with factors 1 to 4; and once with -r alone;
#   - an archive kept up to date: -a, -u and -f after changes, -d, -z, -o,
#     -m, -eX replacing, -b, every listing form;
#   - every pair of option letters and a few wrong command lines, on an
#     archive that does not exist (the conflict table and usage messages).
# REV's program comes from bench/rev_build.sh.
# Prints one line per case that differs and a count; exits 1 when any does.
# Give it the cores to use: taskset -c 2,3 bench/same_bytes.sh main
set -e
[ $# -ge 1 ] || { echo "usage: bench/same_bytes.sh REV [build-dir]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
rev=$(git -C "$root" rev-parse --short "$1")
build=$(cd "${2:-$root/build}" && pwd)
new="$build/hoardex"
[ -x "$new" ] || { echo "no $new: build first" >&2; exit 2; }
jobs=${JOBS:-7}
export TZ=UTC LC_ALL=C

old=$(sh "$here/rev_build.sh" "$rev")

[ -d "$here/out/corpus" ] || sh "$here/make_corpus.sh" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/hoardex-same-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The input: the corpus and the edge files, all dated alike.
data="$work/data"
mkdir -p "$data"
cp -r "$here/out/corpus" "$data/corpus"
edge="$data/corpus/edge"
mkdir -p "$edge"
: > "$edge/empty.txt"
printf 'a' > "$edge/one.txt"
head -c 2047 "$data/corpus/text/licenses.txt" > "$edge/short.txt"
head -c 2048 "$data/corpus/text/licenses.txt" > "$edge/exact.txt"
head -c 2048 "$data/corpus/random/random1.bin" > "$edge/random.bin"
head -c 1000000 /dev/zero > "$edge/zeros.bin"
head -c 300000 /dev/zero | tr '\0' 'A' > "$edge/letters.txt"
awk 'BEGIN { for (i = 0; i < 200000; i++) printf "%c", 48 + (i % 7) }' > "$edge/period.bin"
# 100,000 random bytes, then zeros: the dictionary fills with codes that are
# their own prefix and shrinking stops, so the file is stored (or reduced).
{ head -c 100000 "$data/corpus/random/random2.bin"; head -c 3400000 /dev/zero; } > "$edge/spent.bin"
find "$data" -exec touch -h -d '2001-02-03 04:05:06' {} +

# run_case PROGRAM OUT NAME DIR [ARG ...]: runs PROGRAM ARG... in DIR with no
# input and keeps its output and exit code as OUT/NAME.out.
run_case() {
    rc_prog=$1 rc_out=$2 rc_name=$3 rc_dir=$4
    shift 4
    rc=0
    (cd "$rc_dir" && "$rc_prog" "$@" </dev/null >"$rc_out/$rc_name.out" 2>&1) || rc=$?
    echo "exit $rc" >> "$rc_out/$rc_name.out"
}

# Keeps the archive(s) of DIR as OUT/NAME.* and the names left in DIR.
keep() {
    k_dir=$1 k_out=$2 k_name=$3
    for k_f in "$k_dir"/*.ZIP "$k_dir"/*.zip; do
        [ -f "$k_f" ] && cp "$k_f" "$k_out/$k_name.$(basename "$k_f")"
    done
    (cd "$k_dir" && find . | sort) > "$k_out/$k_name.files"
}

# The additions over the whole corpus, up to $jobs at a time.
add_cases() {
    prog=$1 out=$2
    set -- add: add_r:-r e:-e eA:-eA eB:-eB eX:-eX
    for f in 1 2 3 4; do set -- "$@" "eA$f:-eA$f" "eB$f:-eB$f" "eX$f:-eX$f"; done
    running=0
    for c in "$@"; do
        name=${c%%:*} opt=${c#*:}
        (
            rm -rf "$work/run/$name"
            mkdir -p "$work/run/$name"
            case $opt in
            -r) run_case "$prog" "$out" "$name" "$data/corpus" -r "$work/run/$name/A" "*.*" ;;
            "") run_case "$prog" "$out" "$name" "$data/corpus" -r -p "$work/run/$name/A" "*.*" ;;
            *) run_case "$prog" "$out" "$name" "$data/corpus" -r -p "$opt" "$work/run/$name/A" "*.*" ;;
            esac
            keep "$work/run/$name" "$out" "$name"
            rm -rf "$work/run/$name"
        ) &
        running=$((running + 1))
        if [ "$running" -ge "$jobs" ]; then
            wait
            running=0
        fi
    done
    wait
}

# One archive kept up to date, step by step, in a directory of its own.
update_cases() {
    prog=$1 out=$2
    dir="$work/run/update"
    rm -rf "$dir"
    mkdir -p "$dir/sub"
    cp "$data/corpus/text/man0.txt" "$data/corpus/text/licenses.txt" "$dir/"
    cp "$data/corpus/binary/"* "$dir/sub/" 2>/dev/null || true
    cp "$edge/"* "$dir/sub/"
    find "$dir" -exec touch -h -d '2001-02-03 04:05:06' {} +
    step() {
        name=$1
        shift
        run_case "$prog" "$out" "update_$name" "$dir" "$@"
        keep "$dir" "$out" "update_$name"
    }
    step add -r -p U "*.*"
    step add_again -r -p U "*.*"
    head -c 5000 "$data/corpus/text/man1.txt" > "$dir/man0.txt"
    touch -d '2002-02-03 04:05:06' "$dir/man0.txt"
    step update -u -r -p U "*.*"
    cp "$data/corpus/text/man2.txt" "$dir/licenses.txt"
    touch -d '2003-02-03 04:05:06' "$dir/licenses.txt"
    step freshen -f -r -p U "*.*"
    step nothing_newer -u -r -p U "*.*"
    step reduce_replace -eX -r -p U "sub/*.*"
    step delete -d U "sub/ZEROS.BIN" "NOSUCH.*"
    step delete_none -d U
    printf 'A comment\r\nof two lines\n' > "$work/comment"
    rc=0
    (cd "$dir" && "$prog" -z U <"$work/comment" >"$out/update_comment.out" 2>&1) || rc=$?
    echo "exit $rc" >> "$out/update_comment.out"
    keep "$dir" "$out" "update_comment"
    step date -o U
    mkdir -p "$work/run/bdir"
    step build_elsewhere "-b$work/run/bdir/" -eA1 U "*.TXT"
    for v in -v -vN -vD -vS -vR -vT -vNT -vDT -vST -vRT; do step "list$v" "$v" U; done
    step list_some -vT U "sub/*.TXT"
    step move -m -p V "sub/*.TXT"
    touch -d '2004-02-03 04:05:06' "$dir/U.ZIP"  # made by this run: its date would differ
    step move_again -m -r -p V "*.*"
    step list_missing -v NOSUCH
    step not_zip -v sub/SHORT.TXT
    rm -rf "$dir" "$work/run/bdir"
}

# Every pair of option letters, single letters and wrong command lines, each
# in an empty directory with an archive that does not exist.
option_cases() {
    prog=$1 out=$2
    dir="$work/run/options"
    letters="a u f d m i r p e eA eX3 z o v vT l #"
    n=0
    try() {
        rm -rf "$dir"
        mkdir -p "$dir"
        n=$((n + 1))
        run_case "$prog" "$out" "option_$n" "$dir" "$@"
        (cd "$dir" && find . | sort) >> "$out/option_$n.out"
    }
    for x in $letters; do
        try "-$x" C NOFILE
        for y in $letters; do
            try "-$x" "-$y" C NOFILE
            try "-$x$y" C
        done
        try "-$x" "-b$work/run/" C NOFILE
    done
    try -q C
    try -e5 C NOFILE
    try -eZ C NOFILE
    try --help
    try --version
    try
    try -r
    try -d C
    try C/
    try -b/tmp C NOFILE
    rm -rf "$dir"
}

run_all() {
    prog=$1 out=$2
    rm -rf "$out"
    mkdir -p "$out"
    add_cases "$prog" "$out"
    update_cases "$prog" "$out"
    option_cases "$prog" "$out"
}

echo "same bytes: $rev ($old) against $new"
run_all "$old" "$work/old"
run_all "$new" "$work/new"

differ=0
cases=0
for f in "$work/old"/* "$work/new"/*; do
    name=$(basename "$f")
    [ -e "$work/seen.$name" ] && continue
    : > "$work/seen.$name"
    cases=$((cases + 1))
    if ! cmp -s "$work/old/$name" "$work/new/$name"; then
        echo "differs: $name"
        differ=$((differ + 1))
    fi
done
bytes=$(cat "$work/new"/*.ZIP 2>/dev/null | wc -c)
echo "$cases files compared ($(ls "$work/new" | grep -c '\.ZIP$') archives, $bytes bytes), $differ differ"
[ "$differ" -eq 0 ]
