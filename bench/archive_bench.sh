#!/bin/sh
# Whole-archive benchmarks of hoardex against its peers on the same files in
# the same run.  Each measurement is taken in interleaved rounds (hoardex,
# peer, hoardex, peer, ...) and the median of each side is reported with
# their ratio.  Peak memory is the maximum resident set size of a run.
#
#   bench/archive_bench.sh [build-dir]     (default build/)
#
# Needs the corpus (bench/make_corpus.sh), zip and GNU time.
# Measurements:
#   add        adding the corpus with the default options    vs  zip -1 -r
#   add -ex    adding the corpus with -ex                    vs  zip -6 -r
#   update1g   replacing one file in a 1 GB, 10,000-entry archive  vs  zip -u on zip's
#              archive of the same files, zip -u followed by sync (hoardex commits its
#              archive to the disk, zip does not), cp of the archive, and cp with sync
#   update64k  replacing one file in a 65,535-entry archive whose data lies in name order
# With BASE=path/to/another/hoardex, update1g also runs against that build
# (the same archive, interleaved rounds), for before and after figures.
#
# For the figures on two cores, run it under taskset: taskset -c 2,3 bench/archive_bench.sh
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
hoardex="$build/hoardex"
base=${BASE:+$(realpath "$BASE")}
corpus="$here/out/corpus"
rounds=${ROUNDS:-3}
[ -x "$hoardex" ] || { echo "no $hoardex: build first" >&2; exit 1; }
[ -d "$corpus" ] || sh "$here/make_corpus.sh" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/hoardex-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs a command in a directory; prints "seconds peak_kB".
measure() {
    dir=$1
    shift
    ( cd "$dir" && /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1 ) || true
    cat "$work/time"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# compare NAME PREPARE_A RUN_A PREPARE_B RUN_B DIR
compare() {
    name=$1 prep_a=$2 run_a=$3 prep_b=$4 run_b=$5 dir=$6
    : > "$work/a" && : > "$work/b" && : > "$work/ma"
    i=0
    while [ $i -lt "$rounds" ]; do
        eval "$prep_a"
        measure "$dir" sh -c "$run_a" > "$work/one"
        cut -d' ' -f1 "$work/one" >> "$work/a"
        cut -d' ' -f2 "$work/one" >> "$work/ma"
        eval "$prep_b"
        measure "$dir" sh -c "$run_b" | cut -d' ' -f1 >> "$work/b"
        i=$((i + 1))
    done
    a=$(median < "$work/a")
    b=$(median < "$work/b")
    mem=$(sort -n "$work/ma" | tail -1)
    awk -v n="$name" -v a="$a" -v b="$b" -v m="$mem" 'BEGIN {
        printf "%-10s hoardex %7.3f s   peer %7.3f s   peer/hoardex %5.2f   hoardex peak %6.1f MB\n", n, a, b, (a > 0 ? b / a : 0), m / 1024 }'
}

size=$(du -sb "$corpus" | cut -f1)
echo "corpus: $corpus, $size bytes, $rounds rounds"
compare add "rm -f $work/H.ZIP" "$hoardex -r $work/H '$corpus/*.*'" \
            "rm -f $work/z.zip" "zip -q -1 -r $work/z.zip ." "$corpus"
ls -l "$work/H.ZIP" "$work/z.zip" | awk '{ printf "           %s %d bytes\n", $NF, $5 }'
compare "add -ex" "rm -f $work/H.ZIP" "$hoardex -ex -r $work/H '$corpus/*.*'" \
                  "rm -f $work/z.zip" "zip -q -6 -r $work/z.zip ." "$corpus"
ls -l "$work/H.ZIP" "$work/z.zip" | awk '{ printf "           %s %d bytes\n", $NF, $5 }'

# A 1 GB archive of 10,000 stored entries of about 100 kB (random data, so
# they stay stored), made by hoardex itself; then one file is replaced.
big="$work/big"
mkdir -p "$big/files"
if [ -z "$SKIP_BIG" ]; then
    head -c 110000000 /dev/urandom > "$work/pool"
    i=0
    while [ $i -lt 10000 ]; do
        dd if="$work/pool" of="$big/files/$(printf 'F%05d.BIN' $i)" bs=100000 count=1 skip=$((i % 1000)) iflag=skip_bytes 2>/dev/null
        i=$((i + 1))
    done
    rm -f "$work/pool"
    ( cd "$big/files" && "$hoardex" ../BIG '*.*' >/dev/null && zip -q -0 ../z.zip ./*.BIN )
    echo "update1g: archive of $(ls -l "$big/BIG.ZIP" | awk '{ print $5 }') bytes, 10000 entries"
    # Each round makes the file newer again, so each round replaces it.
    compare update1g "touch -d @\$((1900000000 + i * 10)) $big/files/F05000.BIN; sync" "$hoardex -u ../BIG F05000.BIN" "touch -d @\$((1900000005 + i * 10)) $big/files/F05000.BIN; sync" "zip -q -0 -u ../z.zip F05000.BIN" "$big/files"
    echo "           (peer: zip -u)"
    compare "  (+sync)" "touch -d @\$((1900000200 + i * 10)) $big/files/F05000.BIN; sync" "$hoardex -u ../BIG F05000.BIN" "touch -d @\$((1900000205 + i * 10)) $big/files/F05000.BIN; sync" "zip -q -0 -u ../z.zip F05000.BIN && sync ../z.zip" "$big/files"
    echo "           (peer: zip -u, then sync of its archive)"
    compare "  (cp)" "touch -d @\$((1900000400 + i * 10)) $big/files/F05000.BIN" "$hoardex -u ../BIG F05000.BIN" "rm -f $big/copy.zip" "cp ../BIG.ZIP ../copy.zip" "$big/files"
    # hoardex flushes the new archive to the disk before it renames it; the
    # same copy flushed too is the fair peer.
    compare "  (cp+sync)" "touch -d @\$((1900000600 + i * 10)) $big/files/F05000.BIN" "$hoardex -u ../BIG F05000.BIN" "rm -f $big/copy.zip" "cp ../BIG.ZIP ../copy.zip && sync ../copy.zip" "$big/files"
    if [ -n "$BASE" ]; then
        compare "  (base)" "touch -d @\$((1900000800 + i * 10)) $big/files/F05000.BIN; sync" "$hoardex -u ../BIG F05000.BIN" "touch -d @\$((1900000805 + i * 10)) $big/files/F05000.BIN; sync" "$base -u ../BIG F05000.BIN" "$big/files"
        echo "           (peer: $base)"
    fi
    rm -rf "$big"
fi

# 65,535 small entries in name order.
many="$work/many"
mkdir -p "$many/files"
( cd "$many/files" && awk 'BEGIN { for (i = 0; i < 65535; i++) { f = sprintf("N%05d.TXT", i); printf "entry %d\n", i > f; close(f) } }' )
( cd "$many/files" && "$hoardex" ../MANY '*.*' >/dev/null )
echo "update64k: archive of $(ls -l "$many/MANY.ZIP" | awk '{ print $5 }') bytes, 65535 entries"
echo "changed" > "$many/files/N30000.TXT"
compare update64k "touch -d @\$((1900000000 + i * 10)) $many/files/N30000.TXT" "$hoardex -u ../MANY N30000.TXT" "rm -f $many/copy.zip" "cp ../MANY.ZIP ../copy.zip" "$many/files"
