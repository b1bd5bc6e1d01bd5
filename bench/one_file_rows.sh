#!/bin/sh
# The rows where parallel files can't help, and the move and the reader:
#   big text     one text file, default method     hoardex vs zip -1   goal <= 1.0x
#   random       one file of random bytes (stored)  hoardex vs zip -0   goal <= 1.2x
#   move         -m of many small files             hoardex -m vs hoardex + rm -rf
#                                                   goal <= 1.3x
#   test         unhoard -t of the big text shrunk and of the random file
#                stored, against 7zz t (and unzip -t, stored)  goal <= 0.25x 7zz t
#   extract      unhoard of the same archives into a fresh directory, against
#                7zz x (and unzip, stored)           goal <= 0.5x 7zz x
# Each row times interleaved rounds of every program and prints the medians,
# the ratios and the row's goal.
#
#   bench/one_file_rows.sh [build-dir]      (default build/)
#
# Settings (environment):
#   SIZE     bytes of the big text and of the random file (default 2 GiB)
#   FILES    files of the move row (default 20,000)
#   ROUNDS   rounds of each timing (default 3)
#
# The data live in /dev/shm when it exists (else $TMPDIR) and are removed at
# the end: twice SIZE for the inputs and about as much again for archives
# and extracted copies.  The text is real text (the system's documentation
# and licences, uncompressed) repeated up to SIZE: shrink's dictionary and
# deflate's window are far smaller than one copy.  Run it under taskset to
# pin it (bench/peers.sh does, on all processors and then on two).
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
hoardex="$build/hoardex"
unhoard="$build/unhoard"
[ -x "$hoardex" ] && [ -x "$unhoard" ] || { echo "no $hoardex or $unhoard: build first" >&2; exit 1; }
size=${SIZE:-2147483648}
files=${FILES:-20000}
rounds=${ROUNDS:-3}
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/hoardex-one-XXXXXX")
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

# The inputs.
mkdir -p "$work/in"
{
    cat /usr/share/common-licenses/* 2>/dev/null || true
    find /usr/share/doc -name '*.gz' -size -2M 2>/dev/null | sort | head -2000 | xargs -r zcat 2>/dev/null || true
} | head -c 33554432 > "$work/chunk"
[ -s "$work/chunk" ] || { echo "no text found to build the big text from" >&2; exit 1; }
: > "$work/in/BIG.TXT"
while [ "$(wc -c < "$work/in/BIG.TXT")" -lt "$size" ]; do cat "$work/chunk" >> "$work/in/BIG.TXT"; done
truncate -s "$size" "$work/in/BIG.TXT"
rm -f "$work/chunk"
head -c "$size" /dev/urandom > "$work/in/RANDOM.BIN"
echo "inputs: BIG.TXT and RANDOM.BIN of $size bytes each, in $base; $(nproc) processors"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now() { date +%s.%N; }

# timing LABEL GOAL PEER-NAME PEER-COMMAND NAME COMMAND [NAME COMMAND...]:
# interleaved rounds, each command run by sh -c in $work after `prepare`,
# medians, and each program's ratio to the peer (the first one).
timing() {
    label=$1 goal=$2
    shift 2
    n=0
    set_prog() { eval "name_$n=\$1 cmd_$n=\$2"; : > "$work/times.$n"; n=$((n + 1)); }
    while [ $# -ge 2 ]; do set_prog "$1" "$2"; shift 2; done
    r=0
    while [ $r -lt "$rounds" ]; do
        i=0
        while [ $i -lt $n ]; do
            eval "cmd=\$cmd_$i"
            prepare
            start=$(now)
            (cd "$work" && sh -c "$cmd") > "$work/out.log" 2>&1 || { echo "failed: $cmd" >&2; tail -5 "$work/out.log" >&2; exit 1; }
            end=$(now)
            echo "$end - $start" | bc >> "$work/times.$i"
            i=$((i + 1))
        done
        r=$((r + 1))
    done
    peer=$(median < "$work/times.0")
    line=$(printf '%-14s %s %7.3f s' "$label" "$name_0" "$peer")
    i=1
    while [ $i -lt $n ]; do
        eval "name=\$name_$i"
        t=$(median < "$work/times.$i")
        line="$line$(awk -v p="$name" -v t="$t" -v z="$peer" -v q="$name_0" 'BEGIN { printf "   %s %7.3f s (%.2fx %s)", p, t, t / z, q }')"
        i=$((i + 1))
    done
    echo "$line   goal $goal"
}

prepare() { rm -rf "$work/A.ZIP" "$work/a.zip" "$work/x"; }
echo
echo "median of $rounds interleaved rounds"
timing "big text" "hoardex <= 1.0x zip -1" \
    "zip -1" "zip -q -1 -j a.zip in/BIG.TXT" \
    "hoardex" "$hoardex A in/BIG.TXT"
timing "random" "hoardex <= 1.2x zip -0" \
    "zip -0" "zip -q -0 -j a.zip in/RANDOM.BIN" \
    "cp" "cp in/RANDOM.BIN a.zip" \
    "hoardex" "$hoardex A in/RANDOM.BIN"

# The archives the reader rows read: the big text shrunk, the random file
# stored.  (Debian's unzip fails shrunk streams with a partial clear, as the
# big text's is: it is timed on the stored archive only.)
(cd "$work" && "$hoardex" T.ZIP in/BIG.TXT > /dev/null && "$hoardex" S.ZIP in/RANDOM.BIN > /dev/null)
prepare() { rm -rf "$work/x"; mkdir "$work/x"; }
timing "test shrunk" "unhoard <= 0.25x 7zz t" \
    "7zz t" "7zz t T.ZIP > /dev/null" \
    "unhoard -t" "$unhoard -t T.ZIP > /dev/null"
timing "test stored" "unhoard <= 0.25x 7zz t" \
    "7zz t" "7zz t S.ZIP > /dev/null" \
    "unzip -t" "unzip -tqq S.ZIP" \
    "unhoard -t" "$unhoard -t S.ZIP > /dev/null"
timing "extr. shrunk" "unhoard <= 0.5x 7zz x" \
    "7zz x" "cd x && 7zz x ../T.ZIP > /dev/null" \
    "unhoard" "cd x && $unhoard ../T.ZIP > /dev/null"
timing "extr. stored" "unhoard <= 0.5x 7zz x" \
    "7zz x" "cd x && 7zz x ../S.ZIP > /dev/null" \
    "unzip" "cd x && unzip -qq ../S.ZIP" \
    "unhoard" "cd x && $unhoard ../S.ZIP > /dev/null"
rm -rf "$work/in" "$work/T.ZIP" "$work/S.ZIP" "$work/x" "$work/A.ZIP" "$work/a.zip"

# The move: many small files (text of a small vocabulary, 100 bytes to
# 6 kB), made afresh before each round.
mkdir -p "$work/seed"
awk -v root="$work/seed" -v files="$files" 'BEGIN {
    srand(11)
    split("the archive of a file is stored with shrink and reduce methods which were used in old days to move data", w, " ")
    nw = length(w)
    for (f = 0; f < files; f++) {
        if (f % 1000 == 0) { dir = sprintf("%s/D%02d", root, f / 1000); system("mkdir -p " dir) }
        name = sprintf("%s/F%03d.TXT", dir, f % 1000)
        size = 100 + int(rand() * rand() * 6000)
        s = ""
        while (length(s) < size) s = s w[1 + int(rand() * nw)] " "
        printf "%s", substr(s, 1, size) > name
        close(name)
    }
}'
prepare() { rm -rf "$work/M.ZIP" "$work/tree"; cp -a "$work/seed" "$work/tree"; }
timing "move" "-m <= 1.3x add + rm -rf" \
    "add + rm -rf" "cd tree && $hoardex -r -p ../M '*.*' > /dev/null && cd .. && rm -rf tree" \
    "-m" "cd tree && $hoardex -m -r -p ../M '*.*' > /dev/null"
