#!/bin/sh
# Big files that the test suite can only model in small: long runs of one
# byte value (up to 4 GiB - 1), runs mixed with random bytes, and random
# bytes of 3.5 GB that shrink to more than 4 GB.  Each file is added with
# hoardex (default options) to an archive of its own; the run must end with
# exit code 0, and 7zz and unzip must extract the entry to the file's bytes
# (compared by SHA-256).  Prints one line per file: size, method, packed
# size (read with Python's zipfile), time of the add, and the readers'
# verdicts.
#
#   bench/long_runs.sh [build-dir] [work-dir]   (defaults build/ and a
#                                                 directory under $TMPDIR)
#
# Needs about 12 GB of free disk in the work directory (the 3.5 GB file, its
# archive, and the spool of its shrunk form, over 4 GB).  Takes minutes.
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
hoardex="$build/hoardex"
[ -x "$hoardex" ] || { echo "no $hoardex: build first" >&2; exit 1; }
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/hoardex-long-XXXXXX")}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

zeros() { head -c "$1" /dev/zero; }
random() { head -c "$1" /dev/urandom; }

make_file() {
    case $1 in
    Z63) truncate -s 63000000 F ;;
    Z100) truncate -s 100000000 F ;;
    Z4G) truncate -s 4294967295 F ;;
    A100) zeros 100000000 | tr '\0' 'A' > F ;;
    R1Z99) random 1000000 > F && truncate -s 100000000 F ;;
    Z99R1) truncate -s 99000000 F && random 1000000 >> F ;;
    R3500M) random 3500000000 > F ;;
    esac
}

printf '%-7s %11s %-7s %11s %8s  %s\n' file bytes method packed seconds readers
for name in ${LONG_RUNS:-Z63 Z100 Z4G A100 R1Z99 Z99R1 R3500M}; do
    rm -rf "$work"/*
    make_file "$name"
    mv F "$name.BIN"
    want=$(sha256sum < "$name.BIN" | cut -d' ' -f1)
    start=$(date +%s.%N)
    status=0
    "$hoardex" -a ARC "$name.BIN" > add.log 2>&1 || status=$?
    end=$(date +%s.%N)
    seconds=$(echo "$start $end" | awk '{ printf "%.1f", $2 - $1 }')
    if [ "$status" -ne 0 ]; then
        printf '%-7s exit code %s: %s\n' "$name" "$status" "$(tail -1 add.log)"
        continue
    fi
    # (The listing's 8-digit columns can't show sizes of 100 MB or more.)
    set -- $(python3 -c 'import sys, zipfile
i = zipfile.ZipFile("ARC.ZIP").infolist()[0]
print(i.file_size, {0: "stored", 1: "shrunk"}.get(i.compress_type, "reduced"), i.compress_size)')
    bytes=$1 method=$2 packed=$3
    seven=$(7zz e -so ARC.ZIP 2>/dev/null | sha256sum | cut -d' ' -f1)
    unz=$(unzip -p ARC.ZIP 2>/dev/null | sha256sum | cut -d' ' -f1)
    verdict="7zz $([ "$seven" = "$want" ] && echo ok || echo WRONG), unzip $([ "$unz" = "$want" ] && echo ok || echo WRONG)"
    printf '%-7s %11s %-7s %11s %8s  %s\n' "$name" "$bytes" "$method" "$packed" "$seconds" "$verdict"
done
