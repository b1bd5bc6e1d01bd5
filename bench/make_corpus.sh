#!/bin/sh
# Builds the benchmark corpus in bench/out/corpus/ (git-ignored), about 36 MB
# in five groups of files, each picked in sorted order so that the same
# machine always gets the same corpus:
#   text/        the licenses in /usr/share/common-licenses, and man pages
#                unpacked from /usr/share/man (about 8 MB, files of ~1 MB)
#   source/      C and C++ headers from /usr/include, copied one by one (8 MB)
#   binary/      executables from /usr/bin, copied one by one (8 MB)
#   compressed/  .gz files from /usr/share/doc, as they are (4 MB)
#   random/      4 files of 2 MB from a fixed-seed generator (8 MB)
# Run it again to rebuild from scratch: bench/make_corpus.sh
set -e
cd "$(dirname "$0")"
out=out/corpus
rm -rf "$out"
mkdir -p "$out/text" "$out/source" "$out/binary" "$out/compressed" "$out/random"
export LC_ALL=C

# Copies the files named on standard input into directory $1, flattening
# their paths into names, until $2 bytes have been copied.
copy_until() {
    dir=$1 limit=$2 total=0
    while IFS= read -r f; do
        [ -f "$f" ] && [ -r "$f" ] || continue
        size=$(wc -c < "$f")
        [ "$size" -gt 0 ] || continue
        name=$(printf '%s' "$f" | sed 's|^/||; s|/|_|g')
        cp "$f" "$dir/$name"
        total=$((total + size))
        [ "$total" -lt "$limit" ] || break
    done
}

# Text: the licenses in one file, then man pages gathered into ~1 MB files.
cat /usr/share/common-licenses/* > "$out/text/licenses.txt" 2>/dev/null || true
part=0
total=0
find /usr/share/man/man1 /usr/share/man/man3 /usr/share/man/man5 /usr/share/man/man8 -name '*.gz' -type f 2>/dev/null | sort |
while IFS= read -r f; do
    gzip -dc "$f" >> "$out/text/man$part.txt" 2>/dev/null || continue
    size=$(wc -c < "$out/text/man$part.txt")
    if [ "$size" -ge 1048576 ]; then
        part=$((part + 1))
        [ "$part" -lt 8 ] || break
    fi
done

find /usr/include -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.tcc' \) 2>/dev/null | sort | copy_until "$out/source" 8388608
find /usr/bin -maxdepth 1 -type f -size +8k 2>/dev/null | sort | copy_until "$out/binary" 8388608
find /usr/share/doc -name '*.gz' -type f 2>/dev/null | sort | copy_until "$out/compressed" 4194304

for seed in 1 2 3 4; do
    awk -v seed=$seed 'BEGIN { srand(seed); for (i = 0; i < 2097152; i++) printf "%c", int(rand() * 256) }' > "$out/random/random$seed.bin"
done

for g in text source binary compressed random; do
    printf '%-11s %4d files %10d bytes\n' "$g" "$(ls "$out/$g" | wc -l)" "$(cat "$out/$g"/* | wc -c)"
done
