#!/bin/sh
# Adding many small files: hoardex -r -p against zip -1 -r on the same tree
# in the same run.  Prints the system calls each makes per file (strace -c)
# and the median times of interleaved rounds, on all the cores this script
# may use and pinned to two of them, with the ratio hoardex / zip.
#
#   bench/small_files.sh [build-dir]        (default build/)
#
# Settings (environment):
#   DIRS, PER   directories and files in each (default 50 x 1000 = 50,000)
#   ROUNDS      rounds of each timing (default 5)
#   PIN         the two cores of the pinned timing (default 2,3)
#   BEFORE      another hoardex binary measured alongside (an older build):
#               its archives must be byte for byte those of this one
#   LOWER       1: the tree's names are in lower case on disk; mixed: its
#               directories in lower case, its files as F000.txt (default 0)
#
# The tree (about 80 MB: text of a small vocabulary, every fifth file noise,
# 100 bytes to 6 kB) is made with a fixed seed in /dev/shm when it exists,
# else in $TMPDIR, and removed at the end.  Needs zip; strace for the counts.
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
hoardex="$build/hoardex"
[ -x "$hoardex" ] || { echo "no $hoardex: build first" >&2; exit 1; }
dirs=${DIRS:-50}
per=${PER:-1000}
rounds=${ROUNDS:-5}
pin=${PIN:-2,3}
lower=${LOWER:-0}
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/hoardex-small-XXXXXX")
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
mkdir -p "$tree"
export LC_ALL=C

case $lower in
    1) dcase=lower fcase=lower ;;
    mixed) dcase=lower fcase=mixed ;;
    *) dcase=upper fcase=upper ;;
esac
awk -v root="$tree" -v dirs="$dirs" -v per="$per" -v dcase="$dcase" -v fcase="$fcase" 'BEGIN {
    srand(7)
    split("the archive of a file is stored with shrink and reduce methods which were used in old days by many people to move data between systems ZIP DOS 1989", w, " ")
    nw = length(w)
    for (d = 0; d < dirs; d++) {
        dir = sprintf(dcase == "lower" ? "%s/d%02d" : "%s/D%02d", root, d)
        system("mkdir -p " dir)
        for (f = 0; f < per; f++) {
            size = 100 + int(rand() * rand() * 6000)
            bin = f % 5 == 4
            name = sprintf(fcase == "lower" ? "%s/f%03d.%s" : "%s/F%03d.%s", dir, f, bin ? (fcase == "upper" ? "BIN" : "bin") : (fcase == "upper" ? "TXT" : "txt"))
            s = ""
            col = 0
            while (length(s) < size) {
                if (bin) {
                    s = s sprintf("%c", 1 + int(rand() * 255))
                } else {
                    t = w[1 + int(rand() * nw)]
                    s = s t
                    col += length(t) + 1
                    if (col > 60) { s = s "\r\n"; col = 0 } else s = s " "
                }
            }
            printf "%s", substr(s, 1, size) > name
            close(name)
        }
    }
}'
files=$((dirs * per))
echo "tree: $files files in $dirs directories, $(du -sb "$tree" | cut -f1) bytes, names in $( [ "$lower" = 1 ] && echo lower || { [ "$lower" = mixed ] && echo mixed || echo upper; }) case, in $base"

# The programs measured: name and command (run in the tree; $out is the archive's stem).
progs="hoardex"
[ -n "$BEFORE" ] && progs="before hoardex"
progs="$progs zip"
command_of() {
    case $1 in
        hoardex) echo "$hoardex -r -p \$out '*.*' > \$out.log" ;;
        before) echo "$BEFORE -r -p \$out '*.*' > \$out.log" ;;
        zip) echo "zip -q -1 -r \$out.zip ." ;;
    esac
}
run_one() {  # run_one PROG OUT [prefix command...]
    prog=$1 out=$2
    shift 2
    rm -f "$out".ZIP "$out".zip "$out".log
    ( cd "$tree" && out=$out && eval "$* $(command_of "$prog")" ) || { echo "$prog failed: $?" >&2; cat "$out.log" >&2; exit 1; }
}

# Same output: this build against the other one, and the progress lines too.
if [ -n "$BEFORE" ]; then
    run_one hoardex "$work/C"
    mv "$work/C.ZIP" "$work/A.ZIP"
    mv "$work/C.log" "$work/A.log"
    run_one before "$work/C"
    if cmp -s "$work/A.ZIP" "$work/C.ZIP" && cmp -s "$work/A.log" "$work/C.log"; then
        echo "same archive ($(wc -c < "$work/A.ZIP") bytes) and progress lines as $BEFORE"
    else
        echo "DIFFERENT output from $BEFORE" >&2
        exit 1
    fi
    rm -f "$work/A.ZIP" "$work/A.log"
fi

if command -v strace >/dev/null; then
    echo
    echo "system calls per file (strace -c -f)"
    printf '%-8s' ""
    for c in newfstatat getxattr lseek fcntl openat read write close total; do printf ' %10s' "$c"; done
    echo
    for prog in $progs; do
        run_one "$prog" "$work/S" strace -c -f -o "$work/strace.$prog"
        awk -v n="$files" -v p="$prog" '
            $NF ~ /^[a-z_0-9]+$/ && $4 ~ /^[0-9]+$/ { c[$NF] = $4 }
            $NF == "total" { t = $4 }
            END {
                printf "%-8s", p
                split("newfstatat getxattr lseek fcntl openat read write close", k, " ")
                for (i = 1; i <= 8; i++) printf " %10.2f", c[k[i]] / n
                printf " %10.2f\n", t / n
            }' "$work/strace.$prog"
    done
fi

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
now() { date +%s.%N; }

# timing LABEL [prefix]: interleaved rounds of every program, medians and ratios.
timing() {
    label=$1
    shift
    for prog in $progs; do : > "$work/times.$prog"; done
    i=0
    while [ $i -lt "$rounds" ]; do
        for prog in $progs; do
            start=$(now)
            run_one "$prog" "$work/T" "$@"
            end=$(now)
            echo "$end - $start" | bc >> "$work/times.$prog"
        done
        i=$((i + 1))
    done
    z=$(median < "$work/times.zip")
    line=$(printf '%-22s zip -1 %6.3f s' "$label" "$z")
    for prog in $progs; do
        [ "$prog" = zip ] && continue
        t=$(median < "$work/times.$prog")
        line="$line$(awk -v p="$prog" -v t="$t" -v z="$z" 'BEGIN { printf "   %s %6.3f s (%.2fx zip)", p, t, t / z }')"
    done
    echo "$line"
}

echo
echo "median of $rounds interleaved rounds"
timing "all cores"
timing "pinned to cores $pin" taskset -c "$pin"
